// Scanning one object through the caller's I/O: the order of messages is the contract callers
// rely on: 1041 name, 1043 opened, 1042 size, then 1044 for each part left unread, per finding 1051 /
// 1045 and 1047 or 1046; then its members depth first, each with 1041, 1031, 1043, 1042 and the same.
// Everything is unpacked and matched before the first finding is reported, so that a signature is
// reported once, for the innermost member that holds it.
#include "scanner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include "unpacker.h"

namespace txscan {
namespace {

// Signatures that straddle two reads are still found, because the match state is carried from one
// chunk to the next; the chunk size affects speed and memory, not results.
constexpr size_t kReadChunk = 256 * 1024;
constexpr uint64_t kKeepBytes = 16 << 20;
// With full chunks of 256 KiB the question falls due at every fourth read: 4 * 262144 = 1048576.
constexpr uint64_t kAskEvery = 1024 * 1024;
constexpr uint32_t kSlowTurnMs = 100;
// Bounds the memory of one search: a range is two 64-bit offsets, so a full list takes about 16
// MiB. Going past it makes the removal fail rather than work from a partial list.
constexpr size_t kMaxRanges = 1 << 20;
constexpr int kMaxRemoveRounds = 8;

// Jokes share the type of suspicious findings. Remnants leave the switch for the common return;
// macro signatures would too, but Reportable() turns them away before their type is asked for.
uint16_t InfectionType(SigType type) {
    switch (type) {
    case SigType::Virus:
        return AV_INFTYPE_VIRUS;
    case SigType::Program:
        return AV_INFTYPE_PROGRAM;
    case SigType::Test:
        return AV_INFTYPE_TEST;
    case SigType::Suspicious:
    case SigType::Joke:
        return AV_INFTYPE_SUSPICIOUS;
    case SigType::Remnant:
    case SigType::Macro:
        break;
    }
    return AV_INFTYPE_REMNANT;
}

// The signatures met anywhere below a node.
void CollectBelow(const ObjectNode& node, std::vector<uint32_t>* out) {
    // A signature held by several members is added several times; OwnHits() only tests for
    // presence, so duplicates do no harm.
    for (const auto& child : node.children) {
        for (const Hit& h : child->hits)
            out->push_back(h.signature);
        CollectBelow(*child, out);
    }
}

// Keeps the hits of a node that no descendant shares. A member stored without compression shows
// its bytes in the container as well: if signature 7 is hit in both, the container drops it and
// the member reports it.
std::vector<Hit> OwnHits(const ObjectNode& node) {
    std::vector<uint32_t> below;
    CollectBelow(node, &below);
    std::vector<Hit> own;
    for (const Hit& h : node.hits)
        if (std::find(below.begin(), below.end(), h.signature) == below.end())
            own.push_back(h);
    return own;
}

} // namespace

// Engine, options and caller are held by reference and must outlive the scanner. The result may be
// null, so every update of its counters tests it first.
Scanner::Scanner(const Engine& engine, const CallOptions& options, Caller& caller, AV_SCANRESULT* result)
    : m_engine(engine), m_options(options), m_caller(caller), m_result(result) {}

// The answer 1 stops the scan for good: m_stopped is never reset, and once it is set the caller is
// not asked again. Each call also restarts the byte count that Progress() keeps.
bool Scanner::AskStop() {
    m_bytesSinceAsk = 0;
    if (!m_stopped && m_caller.Send(AVM_STOP_QUESTION, 0, 0) == 1)
        m_stopped = true;
    return m_stopped;
}

// Between two questions this still returns m_stopped, so a stop answered elsewhere ends the loop
// that is counting here.
bool Scanner::Progress(uint64_t bytes) {
    m_bytesSinceAsk += bytes;
    return m_bytesSinceAsk >= kAskEvery ? AskStop() : m_stopped;
}

void Scanner::ListSignatures() {
    for (const LoadedSignature& s : m_engine.Signatures())
        if (m_options.signatureType == 0 || m_options.signatureType == s.fileType)
            m_caller.Send(AVM_SIGNATURE_NAME, 0, reinterpret_cast<uintptr_t>(s.sig.name.c_str()));
}

uint16_t Scanner::Run() {
    // Write access is requested only when a repair or macro deletion may need it. If opening
    // fails, Run() returns before the name message and the closing one.
    ObjectIo io(m_caller);
    if (!io.Open(m_options.repair || m_options.deleteMacros))
        return AVERR_IO;
    ObjectNode root;
    root.path = io.FullName();
    root.size = io.Size();
    m_caller.Send(AVM_OBJECT_NAME, 0, reinterpret_cast<uintptr_t>(root.path.c_str()));
    m_caller.Send(AVM_OBJECT_OPENED, 0, 0);
    m_caller.Send(AVM_OBJECT_SIZE, 0, static_cast<uintptr_t>(root.size));
    if (m_result != nullptr)
        ++m_result->dwObjects;
    // A stop only skips the work inside this block. Control still reaches the closing below, so an
    // object announced as opened is also announced as closed.
    if (!AskStop()) {
        if (root.size == 0)
            m_caller.Send(AVM_NOT_SCANNED, 0, AV_SCANERR_EMPTY);
        // The object's own bytes always, whatever it holds or whatever holds it.  A small object is
        // kept from this one reading for the unpacking; a larger one is read again where needed.
        std::vector<uint8_t> bytes;
        // Mail is unpacked even when archives were not asked for.
        const bool unpack = m_options.archives || LooksLikeMail(io);
        bool keep = unpack && root.size <= std::min<uint64_t>(kKeepBytes, m_engine.Limits().maxBytes);
        ScanRaw(io, root, keep ? &bytes : nullptr);
        if (!m_stopped && unpack) {
            // The unpacker reports its bytes to the same Progress() counter, so the stop question
            // keeps coming at the same pace while members are unpacked.
            Unpacker unpacker(m_engine, m_engine.Limits(), [this](uint64_t n) { return Progress(n); });
            // The kept copy is used only when it is complete. If the object claims 1000 bytes but
            // reading ended at 600, the sizes differ and the unpacker reads through io instead.
            if (keep && bytes.size() == root.size) {
                MemorySource source(bytes.data(), bytes.size());
                unpacker.Unpack(root, source, bytes.data());
            } else {
                unpacker.Unpack(root, io);
            }
        }
        if (!m_stopped) {
            // An object that holds others is never rewritten: that would damage what it holds.
            ReportNode(root, root.decoded ? nullptr : &io);
            if (!m_stopped)
                ReportMembers(root);
        }
    }
    io.Close();
    m_caller.Send(AVM_CLOSED, 0, 0);
    return m_stopped ? AVERR_STOPPED : AVERR_OK;
}

// Run() passes a keep buffer only for objects within its size limit, which also bounds the
// reservation made here.
void Scanner::ScanRaw(ObjectIo& io, ObjectNode& root, std::vector<uint8_t>* keep) {
    HitCollector hits(m_engine);
    std::vector<uint8_t> buf(kReadChunk);
    if (keep != nullptr)
        keep->reserve(static_cast<size_t>(io.Size()));
    for (uint64_t at = 0; at < io.Size();) {
        size_t got = io.ReadSome(at, buf.data(), buf.size());
        if (got == 0) {
            root.AddReason(AV_SCANERR_TRUNCATED); // the object ends before its size
            break;
        }
        hits.Feed(buf.data(), got);
        if (keep != nullptr)
            keep->insert(keep->end(), buf.data(), buf.data() + got);
        at += got;
        // A stop leaves before the hits are merged into the root; Run() reports nothing after a
        // stop, so they are not needed.
        if (Progress(got))
            return;
    }
    // Merged after a truncated read too: what was found in the readable part still counts.
    hits.MergeInto(root);
}

void Scanner::ReportNotScanned(const ObjectNode& node) {
    for (uint16_t reason : node.reasons) {
        m_caller.Send(AVM_NOT_SCANNED, 0, reason);
        if (m_result != nullptr)
            ++m_result->dwNotScanned;
    }
}

// A null io means that nothing in this node can be rewritten, so repairs are declined in Report().
// The stop flag is tested after Report() because a slow signature or its questions can take long
// enough for the caller to give up.
void Scanner::ReportNode(const ObjectNode& node, ObjectIo* io) {
    ReportNotScanned(node);
    Report(OwnHits(node), io);
    if (!m_stopped)
        ReportForeign(node.foreignFindings);
}

// Every return after a stop must pass through all levels of the recursion, hence the test of
// m_stopped after each call that may ask.
void Scanner::ReportMembers(const ObjectNode& node) {
    for (const auto& child : node.children) {
        m_caller.Send(AVM_OBJECT_NAME, 0, reinterpret_cast<uintptr_t>(child->path.c_str()));
        // The name goes out first so that the caller knows which member the question is about. The
        // answer 1 skips the whole subtree, and the member is not counted as an object.
        if (m_caller.Send(AVM_INNER_QUESTION, 0, 0) == 1)
            continue; // neither it nor what it holds
        if (AskStop())
            return;
        m_caller.Send(AVM_OBJECT_OPENED, 0, 0);
        m_caller.Send(AVM_OBJECT_SIZE, 0, static_cast<uintptr_t>(child->size));
        if (m_result != nullptr)
            ++m_result->dwObjects;
        // Members exist only as unpacked data, so there is no io to repair them through.
        ReportNode(*child, nullptr);
        if (m_stopped)
            return;
        ReportMembers(*child);
        if (m_stopped)
            return;
    }
}

// These findings come as bare names without a signature behind them. They are all reported as
// viruses, and since there are no known bytes to remove, a requested repair is answered at once
// with "not repaired".
void Scanner::ReportForeign(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        AV_INFECTION infection{};
        infection.wSize = sizeof infection;
        infection.wType = AV_INFTYPE_VIRUS;
        // Longer names are cut. The structure was zeroed and the last byte is never written, so
        // the name stays terminated.
        std::strncpy(infection.szName, name.c_str(), sizeof infection.szName - 1);
        m_caller.Send(AVM_INFECTED, 0, reinterpret_cast<uintptr_t>(&infection));
        if (m_result != nullptr)
            ++m_result->dwInfected;
        if (m_options.repair)
            m_caller.Send(AVM_NOT_REPAIRED, 0, 0);
    }
}

// Decides which hits become infection messages. Suspicious ones need either of two options; jokes
// need the suspicious option and no objection to jokes. Macro signatures give no infection
// message: Report() announces macros by the signature's macro flag, not by this type.
bool Scanner::Reportable(const Signature& sig) const {
    switch (sig.type) {
    case SigType::Suspicious:
        return m_options.suspicious || m_options.fileHeuristics;
    case SigType::Joke:
        return m_options.suspicious && !m_options.noJokes;
    case SigType::Macro:
        return false;
    default:
        return true;
    }
}

// Waits in short turns so that a stop is noticed soon. With SlowMs() at 250 it asks at 0, 100 and
// 200 ms and sleeps 100, 100 and then the remaining 50 ms. With 0 it neither asks nor waits.
bool Scanner::Lingers() {
    for (uint32_t waited = 0; waited < m_engine.SlowMs(); waited += kSlowTurnMs) {
        if (AskStop())
            return true;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kSlowTurnMs, m_engine.SlowMs() - waited)));
    }
    return false;
}

// Findings are reported in the order in which their first occurrences end in the object. The hits
// are copied because the caller's list is constant and must not be reordered.
void Scanner::Report(const std::vector<Hit>& hits, ObjectIo* io) {
    const auto& sigs = m_engine.Signatures();
    std::vector<Hit> ordered(hits);
    std::sort(ordered.begin(), ordered.end(),
              [](const Hit& a, const Hit& b) { return a.firstEnd < b.firstEnd; });
    bool writable = io != nullptr && io->Writable();
    // Collected before any finding is reported, since the macro message precedes them all and the
    // deletion after the loop needs the full list.
    std::vector<uint32_t> macros;
    for (const Hit& hit : ordered)
        if (sigs[hit.signature].sig.macro)
            macros.push_back(hit.signature);
    if (!macros.empty())
        m_caller.Send(AVM_MACROS, 0, 0);

    bool repaired = false;
    for (const Hit& hit : ordered) {
        const Signature& sig = sigs[hit.signature].sig;
        // Comes before the test for reportable hits, so a slow signature delays the scan even when
        // the options keep it from being reported.
        if (sig.slow && Lingers())
            return;
        if (!Reportable(sig))
            continue;
        AV_INFECTION infection{};
        infection.wSize = sizeof infection;
        infection.wType = InfectionType(sig.type);
        infection.wVariant = sig.damaged ? AV_VARIANT_DAMAGED : 0;
        std::strncpy(infection.szName, sig.name.c_str(), sizeof infection.szName - 1);
        m_caller.Send(AVM_INFECTED, 0, reinterpret_cast<uintptr_t>(&infection));
        if (m_result != nullptr)
            ++m_result->dwInfected;
        // A damaged finding gets neither the repair question nor a "not repaired" message.
        if (!m_options.repair || sig.damaged)
            continue;
        // The order of the tests matters: the caller is asked only when a repair is possible at
        // all. The answer 1 declines it.
        if (!sig.repairable || !writable || m_caller.Send(AVM_REPAIR_QUESTION, 0, 0) == 1) {
            m_caller.Send(AVM_NOT_REPAIRED, 0, 0);
            continue;
        }
        // An earlier repair in this loop may already have taken these bytes, for example when two
        // signatures overlap. Remove() then finds nothing left and succeeds, so the finding counts
        // as repaired.
        if (Remove(*io, {hit.signature})) {
            repaired = true;
            if (m_result != nullptr)
                ++m_result->dwRepaired;
            m_caller.Send(AVM_REPAIRED, 0, reinterpret_cast<uintptr_t>(&infection));
        } else {
            m_caller.Send(AVM_NOT_REPAIRED, 0, 0);
        }
    }
    if (!macros.empty() && m_options.deleteMacros && writable && Remove(*io, macros)) {
        repaired = true;
        m_caller.Send(AVM_MACROS_DELETED, 0, 0);
    }
    // Sent at most once per call, however many removals succeeded.
    if (repaired)
        m_caller.Send(AVM_SCAN_PASS, 0, 2);
}

// Lists the occurrences as half-open ranges, sorted by start: a signature of 4 bytes with end 10
// gives {6, 10}, and byte 10 is the first one kept. Returns false when a read yields nothing or
// there are too many ranges; the list is then incomplete and must not be used.
bool Scanner::FindRanges(ObjectIo& io, const std::vector<uint32_t>& signatures,
                         std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
    ranges->clear();
    const auto& sigs = m_engine.Signatures();
    Matcher::Cursor cursor;
    std::vector<uint8_t> buf(kReadChunk);
    bool ok = true;
    for (uint64_t at = 0; at < io.Size() && ok;) {
        size_t got = io.ReadSome(at, buf.data(), buf.size());
        if (got == 0)
            return false;
        m_engine.Automaton().Feed(cursor, buf.data(), got, [&](uint32_t sig, uint64_t end) {
            // The automaton matches all signatures of the engine, so the others have to be
            // filtered out here.
            if (std::find(signatures.begin(), signatures.end(), sig) != signatures.end()) {
                if (ranges->size() >= kMaxRanges) {
                    ok = false;
                    return false;
                }
                ranges->push_back({end - sigs[sig].sig.bytes.size(), end});
            }
            return true;
        });
        at += got;
    }
    std::sort(ranges->begin(), ranges->end());
    return ok;
}

// Needs a non-empty list sorted by start. In an object of 20 bytes, {2,6}, {4,8} and {12,14} merge
// to {2,8} and {12,14}; bytes 8 to 11 move to 2, bytes 14 to 19 move to 6, and the new size is 12.
bool Scanner::Compact(ObjectIo& io, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    // Merge overlapping ranges, then move every kept byte forward over the removed ones.
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    std::vector<uint8_t> buf(kReadChunk);
    uint64_t size = io.Size();
    // Bytes before the first range stay where they are and are not rewritten.
    uint64_t write = merged.front().first;
    for (size_t i = 0; i < merged.size(); ++i) {
        uint64_t from = merged[i].second;
        uint64_t to = i + 1 < merged.size() ? merged[i + 1].first : size;
        while (from < to) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, buf.size()));
            // The write position is always below the read position, so copying forward never
            // overwrites a byte that is still to be read.
            if (!io.ReadAt(from, buf.data(), n) || !io.WriteAt(write, buf.data(), n))
                return false;
            from += n;
            write += n;
        }
    }
    return io.SetSize(write);
}

// Closing a gap can form a new occurrence: taking "ab" out of "aabb" leaves "ab" again. The second
// round removes that, and the third finds nothing and returns true.
bool Scanner::Remove(ObjectIo& io, const std::vector<uint32_t>& signatures) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (int round = 0; round < kMaxRemoveRounds; ++round) {
        if (!FindRanges(io, signatures, &ranges))
            return false;
        if (ranges.empty())
            return true;
        if (!Compact(io, ranges))
            return false;
    }
    // The last round may have ended with a removal, so one more search decides whether anything is
    // left.
    return FindRanges(io, signatures, &ranges) && ranges.empty();
}

} // namespace txscan
