// Scanning one object through the caller's I/O: the order of messages is the contract callers
// rely on: 1041 name, 1043 opened, 1042 size, then per finding 1051 / 1045 and 1047 or 1046.
#include "scanner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace txscan {
namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr uint64_t kAskEvery = 1024 * 1024;
constexpr int kSlowTurns = 900; // 90 s of 100 ms
constexpr size_t kMaxRanges = 1 << 20;
constexpr int kMaxRemoveRounds = 8;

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

} // namespace

// Keeps the first end offset of each signature met, in the order met.
class Scanner::HitCollector {
  public:
    explicit HitCollector(const Engine& engine)
        : m_engine(engine), m_seen(engine.Signatures().size(), false) {}
    void Feed(const uint8_t* data, size_t size) {
        m_engine.Automaton().Feed(m_cursor, data, size, [this](uint32_t sig, uint64_t end) {
            if (!m_seen[sig]) {
                m_seen[sig] = true;
                m_hits.push_back({sig, end});
            }
            return true;
        });
    }
    const std::vector<Hit>& Hits() const { return m_hits; }

  private:
    const Engine& m_engine;
    Matcher::Cursor m_cursor;
    std::vector<bool> m_seen;
    std::vector<Hit> m_hits;
};

Scanner::Scanner(const Engine& engine, const CallOptions& options, Caller& caller, AV_SCANRESULT* result)
    : m_engine(engine), m_options(options), m_caller(caller), m_result(result) {}

bool Scanner::AskStop() {
    m_bytesSinceAsk = 0;
    if (!m_stopped && m_caller.Send(AVM_STOP_QUESTION, 0, 0) == 1)
        m_stopped = true;
    return m_stopped;
}

void Scanner::ListSignatures() {
    for (const LoadedSignature& s : m_engine.Signatures())
        if (m_options.signatureType == 0 || m_options.signatureType == s.fileType)
            m_caller.Send(AVM_SIGNATURE_NAME, 0, reinterpret_cast<uintptr_t>(s.sig.name.c_str()));
}

uint16_t Scanner::Run() {
    ObjectIo io(m_caller);
    if (!io.Open(m_options.repair || m_options.deleteMacros))
        return AVERR_IO;
    std::string name = io.FullName();
    m_caller.Send(AVM_OBJECT_NAME, 0, reinterpret_cast<uintptr_t>(name.c_str()));
    m_caller.Send(AVM_OBJECT_OPENED, 0, 0);
    m_caller.Send(AVM_OBJECT_SIZE, 0, static_cast<uintptr_t>(io.Size()));
    if (m_result != nullptr)
        ++m_result->dwObjects;
    if (!AskStop()) {
        std::vector<ZipMember> members;
        ZipDirectory dir = m_options.archives ? ReadZipDirectory(io, &members) : ZipDirectory::NotZip;
        if (io.Size() == 0)
            m_caller.Send(AVM_NOT_SCANNED, 0, AV_SCANERR_EMPTY);
        else if (dir == ZipDirectory::Ok)
            ScanArchive(io, name, members);
        else {
            if (dir == ZipDirectory::Corrupt)
                m_caller.Send(AVM_NOT_SCANNED, 0, AV_SCANERR_CORRUPT);
            ScanRaw(io);
        }
    }
    io.Close();
    m_caller.Send(AVM_CLOSED, 0, 0);
    return m_stopped ? AVERR_STOPPED : AVERR_OK;
}

void Scanner::ScanRaw(ObjectIo& io) {
    HitCollector hits(m_engine);
    std::vector<uint8_t> buf(kReadChunk);
    for (uint64_t at = 0; at < io.Size();) {
        size_t got = io.ReadSome(at, buf.data(), buf.size());
        if (got == 0)
            break;
        hits.Feed(buf.data(), got);
        at += got;
        m_bytesSinceAsk += got;
        if (m_bytesSinceAsk >= kAskEvery && AskStop())
            return;
    }
    Report(hits.Hits(), &io);
}

void Scanner::ScanArchive(ObjectIo& io, const std::string& name, const std::vector<ZipMember>& members) {
    for (const ZipMember& member : members) {
        if (member.name.empty() || member.name.back() == '/')
            continue;
        std::string path = name + "\\" + member.name;
        std::replace(path.begin() + static_cast<std::ptrdiff_t>(name.size()), path.end(), '/', '\\');
        m_caller.Send(AVM_OBJECT_NAME, 0, reinterpret_cast<uintptr_t>(path.c_str()));
        if (m_caller.Send(AVM_INNER_QUESTION, 0, 0) == 1)
            continue;
        if (AskStop())
            return;
        m_caller.Send(AVM_OBJECT_OPENED, 0, 0);
        m_caller.Send(AVM_OBJECT_SIZE, 0, member.size);
        if (m_result != nullptr)
            ++m_result->dwObjects;
        HitCollector hits(m_engine);
        ZipMemberResult rc = StreamZipMember(io, member, [&](const uint8_t* data, size_t size) {
            hits.Feed(data, size);
            m_bytesSinceAsk += size;
            return m_bytesSinceAsk < kAskEvery || !AskStop();
        });
        uint16_t reason = 0;
        switch (rc) {
        case ZipMemberResult::Ok:
        case ZipMemberResult::Stopped:
            break;
        case ZipMemberResult::Encrypted:
            reason = AV_SCANERR_ENCRYPTED;
            break;
        case ZipMemberResult::Unsupported:
            reason = AV_SCANERR_UNSUPPORTED;
            break;
        case ZipMemberResult::Corrupt:
            reason = AV_SCANERR_CORRUPT;
            break;
        case ZipMemberResult::Truncated:
            reason = AV_SCANERR_TRUNCATED;
            break;
        }
        if (m_stopped)
            return;
        if (reason != 0) {
            m_caller.Send(AVM_NOT_SCANNED, 0, reason);
            if (m_result != nullptr)
                ++m_result->dwNotScanned;
        }
        Report(hits.Hits(), nullptr);
        if (m_stopped)
            return;
    }
}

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

bool Scanner::Lingers() {
    for (int turn = 0; turn < kSlowTurns; ++turn) {
        if (AskStop())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void Scanner::Report(const std::vector<Hit>& hits, ObjectIo* io) {
    const auto& sigs = m_engine.Signatures();
    std::vector<Hit> ordered(hits);
    std::sort(ordered.begin(), ordered.end(),
              [](const Hit& a, const Hit& b) { return a.firstEnd < b.firstEnd; });
    bool writable = io != nullptr && io->Writable();
    std::vector<uint32_t> macros;
    for (const Hit& hit : ordered)
        if (sigs[hit.signature].sig.macro)
            macros.push_back(hit.signature);
    if (!macros.empty())
        m_caller.Send(AVM_MACROS, 0, 0);

    bool repaired = false;
    for (const Hit& hit : ordered) {
        const Signature& sig = sigs[hit.signature].sig;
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
        if (!m_options.repair || sig.damaged)
            continue;
        if (!sig.repairable || !writable || m_caller.Send(AVM_REPAIR_QUESTION, 0, 0) == 1) {
            m_caller.Send(AVM_NOT_REPAIRED, 0, 0);
            continue;
        }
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
    if (repaired)
        m_caller.Send(AVM_SCAN_PASS, 0, 2);
}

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
    uint64_t write = merged.front().first;
    for (size_t i = 0; i < merged.size(); ++i) {
        uint64_t from = merged[i].second;
        uint64_t to = i + 1 < merged.size() ? merged[i + 1].first : size;
        while (from < to) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, buf.size()));
            if (!io.ReadAt(from, buf.data(), n) || !io.WriteAt(write, buf.data(), n))
                return false;
            from += n;
            write += n;
        }
    }
    return io.SetSize(write);
}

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
    return FindRanges(io, signatures, &ranges) && ranges.empty();
}

} // namespace txscan
