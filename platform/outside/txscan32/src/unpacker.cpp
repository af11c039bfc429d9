// The unpacking of one object.  Depth counts every layer opened (an archive's member, the content of
// a compressed stream, a decoded attachment).  Each member is unpacked in a stream with a budget of
// its own (bytes, ratio, time); the byte, member and time budgets of the object are shared by all its
// members, whichever part unpacks them.
#include "unpacker.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <zlib.h>
#include "compressedstream.h"
#include "containercheck.h"
#include "htmltext.h"
#include "htmlviews.h"
#include "memberstream.h"
#include "ole2streams.h"
#include "rtfobjects.h"
#include "sevenzipwalk.h"

namespace txscan {
namespace {

// The library names some layers after the temporary files it writes ("clamav-<hex>.tmp") or by a
// hash ("<32 hex>_<n>" for document streams); those are no names of the member.
bool IsOwnName(const char* name) {
    if (name == nullptr || *name == 0)
        return false;
    std::string text(name);
    if (text.rfind("clamav-", 0) == 0 && text.size() > 11 && text.compare(text.size() - 4, 4, ".tmp") == 0)
        return false;
    size_t hex = 0;
    while (hex < text.size() && std::isxdigit(static_cast<unsigned char>(text[hex])))
        ++hex;
    return !(hex == 32 && (text.size() == 32 || text[32] == '_'));
}

std::string MemberPath(const std::string& container, std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    while (!name.empty() && name.front() == '\\')
        name.erase(name.begin());
    return container + "\\" + name;
}

bool IsZipType(const char* type) {
    if (type == nullptr)
        return false;
    return std::strcmp(type, "CL_TYPE_ZIP") == 0 || std::strncmp(type, "CL_TYPE_OOXML", 13) == 0;
}

// The compressed streams and 7z archives we unpack ourselves, wherever the library meets them.
bool IsOwnType(const char* type) {
    return type != nullptr && (std::strcmp(type, "CL_TYPE_GZ") == 0 || std::strcmp(type, "CL_TYPE_BZ") == 0 ||
                               std::strcmp(type, "CL_TYPE_XZ") == 0 || std::strcmp(type, "CL_TYPE_7Z") == 0);
}

// The starts of what the library finds embedded in unrecognised binary data (self-extracting
// archives, installers, documents, disk images); binary data without any of them holds nothing for
// it.
const Matcher& EmbeddedStarts() {
    static const Matcher matcher([] {
        const std::string starts[] = {std::string("PK\x03\x04", 4),
                                      std::string("Rar!\x1a\x07", 6),
                                      std::string("7z\xbc\xaf\x27\x1c", 6),
                                      std::string("MSCF\0\0\0\0", 8),
                                      "%PDF-",
                                      std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8),
                                      "NullsoftInst",
                                      "AU3!EA0",
                                      "\001CD001", // an ISO 9660 volume descriptor
                                      "EFI PART",  // a GPT disk image
                                      "koly"};     // a DMG image's trailer
        std::vector<std::vector<uint8_t>> patterns;
        for (const std::string& s : starts)
            patterns.emplace_back(s.begin(), s.end());
        return patterns;
    }());
    return matcher;
}

bool HoldsEmbeddedStart(const uint8_t* data, size_t size) {
    Matcher::Cursor cursor;
    bool found = false;
    EmbeddedStarts().Feed(cursor, data, size, [&](uint32_t, uint64_t) {
        found = true;
        return false;
    });
    return found;
}

// In the readable start of something cut at a limit, a member that the cut shortens is left unread
// by that limit: it is not damaged.
uint16_t CutShort(uint16_t reason, bool prefix) {
    return prefix && reason == AV_SCANERR_TRUNCATED ? uint16_t{AV_SCANERR_LIMIT} : reason;
}

uint16_t ReasonOf(StreamResult rc) {
    switch (rc) {
    case StreamResult::Truncated:
        return AV_SCANERR_TRUNCATED;
    case StreamResult::Corrupt:
        return AV_SCANERR_CORRUPT;
    case StreamResult::Unsupported:
        return AV_SCANERR_UNSUPPORTED;
    case StreamResult::Ok:
    case StreamResult::Stopped:
        break;
    }
    return 0;
}

uint16_t ReasonOf(SevenZipStep step) {
    switch (step) {
    case SevenZipStep::Encrypted:
        return AV_SCANERR_ENCRYPTED;
    case SevenZipStep::Truncated:
        return AV_SCANERR_TRUNCATED;
    case SevenZipStep::Corrupt:
        return AV_SCANERR_CORRUPT;
    case SevenZipStep::Member:
    case SevenZipStep::End:
        break;
    }
    return 0;
}

uint16_t ReasonOf(SevenZipData rc) {
    switch (rc) {
    case SevenZipData::Encrypted:
        return AV_SCANERR_ENCRYPTED;
    case SevenZipData::Truncated:
        return AV_SCANERR_TRUNCATED;
    case SevenZipData::Corrupt:
        return AV_SCANERR_CORRUPT;
    case SevenZipData::Unsupported:
        return AV_SCANERR_UNSUPPORTED;
    case SevenZipData::Ok:
    case SevenZipData::Stopped:
        break;
    }
    return 0;
}

uint16_t ReasonOf(ZipMemberResult rc) {
    switch (rc) {
    case ZipMemberResult::Encrypted:
        return AV_SCANERR_ENCRYPTED;
    case ZipMemberResult::Unsupported:
        return AV_SCANERR_UNSUPPORTED;
    case ZipMemberResult::Corrupt:
        return AV_SCANERR_CORRUPT;
    case ZipMemberResult::Truncated:
        return AV_SCANERR_TRUNCATED;
    case ZipMemberResult::Ok:
    case ZipMemberResult::Stopped:
        break;
    }
    return 0;
}

} // namespace

// One run of the decomposition library over a node's bytes: its layers become members of the tree.
// Layers without a name of their own (a compressed stream's content, a normalised text) are the
// content of the layer above and count as part of it.
class Unpacker::LayerRun : public LayerVisitor {
  public:
    // `prefix`: the bytes are the readable start of a member cut at a limit, which its node reports.
    LayerRun(Unpacker& unpacker, ObjectNode& root, uint32_t depth, bool prefix)
        : m_unpacker(unpacker), m_root(root), m_depth(depth), m_prefix(prefix) {}

    bool OnLayer(uint32_t level, const char* type, const char* name, const uint8_t* data, size_t size,
                 bool normalised) override {
        if (level == 0 || m_frames.empty()) {
            m_frames.push_back({&m_root,
                                {},
                                m_prefix ? uint16_t{0} : ArchiveReason(type),
                                0,
                                CheckedMembers(type, data, size)});
            m_frames.back().streams = StreamsOf(type, data, size);
            if (!m_prefix)
                CheckStructure(m_root, type, data, size);
            MatchHtml(m_root, type, data, size);
            TakeRtfObjects(m_root, type, data, size, m_depth);
            return !LeftToUs(type, data, size);
        }
        while (m_frames.size() > level) // a layer whose end was never signalled
            Pop(nullptr);
        ++m_frames.back().layers;
        ObjectNode& parent = *m_frames.back().node;
        if (!m_unpacker.MayOpen(parent, m_depth + level - 1)) {
            m_frames.push_back({&parent, {}});
            return false;
        }
        ObjectNode* node = &parent;
        const std::string member =
            IsOwnName(name) && !normalised ? std::string(name) : StreamName(m_frames.back(), data, size);
        if (!member.empty())
            node = NamedChild(parent, MemberPath(parent.path, member), size);
        else
            parent.decoded = true;
        if (data == nullptr) {
            m_frames.push_back({node, {}, ArchiveReason(type), 0});
            node->AddReason(AV_SCANERR_CORRUPT);
            return false;
        }
        if (node != &parent)
            CheckMember(m_frames.back(), *node, name, data, size);
        m_frames.push_back({node, {}, ArchiveReason(type), 0, CheckedMembers(type, data, size)});
        m_frames.back().streams = StreamsOf(type, data, size);
        m_unpacker.MatchMember(*node, data, size);
        if (IsOwnType(type)) {
            // Ours to unpack, after this run, each member within its budget.
            m_pending.push_back({node, std::vector<uint8_t>(data, data + size), m_depth + level});
            return false;
        }
        CheckStructure(*node, type, data, size);
        MatchHtml(*node, type, data, size);
        TakeRtfObjects(*node, type, data, size, m_depth + level);
        if (m_unpacker.m_stopped || m_unpacker.m_exhausted)
            return false;
        if (LeftToUs(type, data, size))
            return false;
        if (IsZipType(type) && node != &parent) {
            std::vector<ZipMember> members;
            MemorySource source(data, size);
            if (ReadZipDirectory(source, &members) == ZipDirectory::Ok) {
                // Ours to walk, after this run: the library's own walk loses the members' folders.
                m_pending.push_back({node, std::vector<uint8_t>(data, data + size), m_depth + level});
                return false;
            }
        }
        return true;
    }

    void OnLayerDone(const char* finding) override { Pop(finding); }

    std::vector<PendingBytes>& Pending() { return m_pending; }

  private:
    // The library may reach one member twice (an archive it extracts and also finds embedded in the
    // bytes around it): a member of the same path and size is the one already there.
    static ObjectNode* NamedChild(ObjectNode& parent, std::string path, uint64_t size) {
        for (const auto& child : parent.children)
            if (child->path == path && child->size == size)
                return child.get();
        return parent.AddChild(std::move(path), size);
    }

    // Plain text, and binary data without the start of anything embedded, hold nothing for the
    // library to unpack; its own scan of them would serve only its signatures, so it is skipped
    // unless outside databases are loaded.
    bool LeftToUs(const char* type, const uint8_t* data, size_t size) const {
        if (type == nullptr || m_unpacker.m_engine.Decomposer()->SignatureCount() != 0)
            return false;
        if (std::strncmp(type, "CL_TYPE_TEXT_", 13) == 0)
            return true;
        return std::strcmp(type, "CL_TYPE_BINARY_DATA") == 0 && data != nullptr &&
               !HoldsEmbeddedStart(data, size);
    }

    // The library decodes an RTF document's embedded objects for its own signatures only: ours meet
    // them here, and what they hold is unpacked after this run.
    void TakeRtfObjects(ObjectNode& node, const char* type, const uint8_t* data, size_t size,
                        uint32_t depth) {
        if (data == nullptr || type == nullptr || std::strcmp(type, "CL_TYPE_RTF") != 0)
            return;
        bool cut = false;
        for (std::string& object : DecodeRtfObjects(data, size, m_unpacker.BytesLeft(), &cut)) {
            node.decoded = true;
            m_unpacker.MatchMember(node, reinterpret_cast<const uint8_t*>(object.data()), object.size());
            m_pending.push_back({&node, std::vector<uint8_t>(object.begin(), object.end()), depth + 1});
        }
        if (cut)
            node.AddReason(AV_SCANERR_LIMIT);
    }

    // The library normalises HTML for its own signatures only: ours meet the decoded views here.
    void MatchHtml(ObjectNode& node, const char* type, const uint8_t* data, size_t size) {
        if (data == nullptr || type == nullptr || !IsHtml(type, data, size))
            return;
        const size_t before = node.hits.size();
        for (const std::string& view : HtmlViews(data, size))
            m_unpacker.MatchMember(node, reinterpret_cast<const uint8_t*>(view.data()), view.size());
        if (node.hits.size() != before)
            node.decoded = true; // found in the text only: not to be repaired in the bytes
    }

    // HTML, or a UTF-16 text that is HTML once decoded (the library takes it for text).
    static bool IsHtml(const char* type, const uint8_t* data, size_t size) {
        if (std::strcmp(type, "CL_TYPE_HTML") == 0 || std::strcmp(type, "CL_TYPE_HTML_UTF16") == 0)
            return true;
        std::string text;
        if (std::strncmp(type, "CL_TYPE_TEXT_UTF16", 18) != 0 ||
            !Utf16WithMarkToUtf8(data, std::min<size_t>(size, 4096), &text))
            return false;
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return text.find("<html") != std::string::npos || text.find("<body") != std::string::npos ||
               text.find("<script") != std::string::npos;
    }

    struct Frame {
        ObjectNode* node;
        std::vector<std::string> seen; // findings already placed in this layer or below it
        uint16_t emptyReason = 0;      // an archive's: reported when nothing came out of it
        uint32_t layers = 0;           // layers that came out of it
        std::vector<ExpectedMember> members =
            {};                               // what its headers declare, for the library's unchecked walks
        size_t membersOut = 0;                // of those, how many came out
        std::vector<Ole2Stream> streams = {}; // a compound file's, each named once it came out
    };

    static std::vector<Ole2Stream> StreamsOf(const char* type, const uint8_t* data, size_t size) {
        if (type == nullptr || std::strcmp(type, "CL_TYPE_MSOLE2") != 0)
            return {};
        return ReadOle2Streams(data, size);
    }

    // The library names a compound file's streams by a hash: each is the stream of its size and
    // CRC-32 that has not come out yet.
    static std::string StreamName(Frame& file, const uint8_t* data, size_t size) {
        if (file.streams.empty() || data == nullptr)
            return {};
        const uint32_t crc = static_cast<uint32_t>(crc32_z(0, data, size));
        for (auto it = file.streams.begin(); it != file.streams.end(); ++it)
            if (it->size == size && it->crc == crc) {
                std::string path = std::move(it->path);
                file.streams.erase(it);
                return path;
            }
        return {};
    }

    // A member that the library hands over from an archive whose headers give its CRC-32: damaged
    // data comes out of it without a word.
    static void CheckMember(Frame& archive, ObjectNode& node, const char* name, const uint8_t* data,
                            size_t size) {
        for (const ExpectedMember& m : archive.members)
            if (m.size == size && m.name == name) {
                ++archive.membersOut;
                if (crc32(0, data, static_cast<uInt>(size)) != m.crc)
                    node.AddReason(AV_SCANERR_CORRUPT);
                return;
            }
    }

    // The library takes what it can from a cut or damaged archive without a word: its structure is
    // checked here.
    static void CheckStructure(ObjectNode& node, const char* type, const uint8_t* data, size_t size) {
        if (uint16_t reason = ContainerReason(type, data, size))
            node.AddReason(reason);
    }

    // An archive out of which the library brought nothing was not read: this library is built without
    // RAR, and a damaged one gives nothing either.
    static uint16_t ArchiveReason(const char* type) {
        if (type == nullptr)
            return 0;
        std::string t(type);
        if (t == "CL_TYPE_RAR")
            return AV_SCANERR_UNSUPPORTED;
        static const char* const kArchives[] = {"CL_TYPE_ARJ",     "CL_TYPE_MSCAB",   "CL_TYPE_POSIX_TAR",
                                                "CL_TYPE_OLD_TAR", "CL_TYPE_ISO9660", "CL_TYPE_UUENCODED",
                                                "CL_TYPE_BINHEX",  "CL_TYPE_TNEF"};
        for (const char* archive : kArchives)
            if (t == archive)
                return AV_SCANERR_CORRUPT;
        return t.rfind("CL_TYPE_CPIO", 0) == 0 ? AV_SCANERR_CORRUPT : 0;
    }

    // A finding is placed on the deepest layer that reports it; the layers above repeat it.
    void Pop(const char* finding) {
        if (m_frames.empty())
            return;
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        if (frame.emptyReason != 0 && frame.layers == 0 && frame.node->reasons.empty() &&
            (finding == nullptr || *finding == 0) && frame.seen.empty() && !m_unpacker.m_stopped)
            frame.node->AddReason(m_unpacker.m_exhausted ? uint16_t{AV_SCANERR_LIMIT} : frame.emptyReason);
        // A member its headers declare that never came out was not read.
        if (frame.membersOut < frame.members.size() && frame.layers != 0 && !m_unpacker.m_stopped)
            frame.node->AddReason(m_unpacker.m_exhausted ? uint16_t{AV_SCANERR_LIMIT}
                                                         : uint16_t{AV_SCANERR_CORRUPT});
        if (finding != nullptr && *finding != 0 &&
            std::find(frame.seen.begin(), frame.seen.end(), finding) == frame.seen.end()) {
            std::string name(finding);
            frame.seen.push_back(name);
            if (uint16_t reason = ReasonOfFinding(name))
                frame.node->AddReason(reason);
            else if (!IsInformationOnly(name))
                frame.node->AddForeign(name);
        }
        if (!m_frames.empty())
            for (std::string& name : frame.seen)
                m_frames.back().seen.push_back(std::move(name));
    }

    Unpacker& m_unpacker;
    ObjectNode& m_root;
    uint32_t m_depth;
    bool m_prefix;
    std::vector<Frame> m_frames;
    std::vector<PendingBytes> m_pending;
};

// Members of a zip whose method our walker lacks: the library unpacks the archive, and each member
// it hands over is matched to one of them by name (it gives the last path component) and size.
class Unpacker::ZipRescue : public LayerVisitor {
  public:
    explicit ZipRescue(std::vector<Unreadable>& wanted) : m_wanted(wanted) {}

    bool OnLayer(uint32_t level, const char*, const char* name, const uint8_t* data, size_t size,
                 bool) override {
        if (level == 0)
            return true;
        if (level == 1 && name != nullptr && data != nullptr)
            for (Unreadable& w : m_wanted)
                if (!w.found && w.size == size && w.name == name) {
                    w.bytes.assign(data, data + size);
                    w.found = true;
                    break;
                }
        return false; // what they hold is ours to unpack
    }
    void OnLayerDone(const char*) override {}

  private:
    std::vector<Unreadable>& m_wanted;
};

Unpacker::Unpacker(const Engine& engine, const UnpackLimits& limits, std::function<bool(uint64_t)> progress)
    : m_engine(engine), m_limits(limits), m_progress(std::move(progress)),
      m_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(limits.maxSeconds)) {}

void Unpacker::Unpack(ObjectNode& root, ByteSource& object, const uint8_t* memory) {
    if (object.Size() == 0)
        return;
    if (object.Size() > m_limits.maxBytes) {
        // Too large to unpack: its bytes are matched all the same; a container says so.
        if (LooksLikeContainer(object))
            root.AddReason(AV_SCANERR_LIMIT);
        return;
    }
    UnpackBytes(root, object, memory, 0, false);
}

bool Unpacker::OutOfTime() {
    return m_limits.maxSeconds != 0 && std::chrono::steady_clock::now() > m_deadline;
}

bool Unpacker::MayOpen(ObjectNode& container, uint32_t depth) {
    if (m_stopped)
        return false;
    if (m_exhausted) {
        container.AddReason(AV_SCANERR_LIMIT);
        return false;
    }
    if (depth + 1 > m_limits.maxDepth) {
        container.AddReason(AV_SCANERR_TOO_DEEP);
        return false;
    }
    if (m_members >= m_limits.maxMembers || BytesLeft() == 0 || OutOfTime()) {
        m_exhausted = true;
        container.AddReason(AV_SCANERR_LIMIT);
        return false;
    }
    ++m_members;
    return true;
}

MemberBudget Unpacker::Budget() const {
    using std::chrono::steady_clock;
    MemberBudget budget;
    budget.maxBytes = std::min(m_limits.maxMemberBytes, BytesLeft());
    budget.objectBound = BytesLeft() <= m_limits.maxMemberBytes;
    budget.maxRatio = m_limits.maxRatio;
    budget.objectDeadline = m_limits.maxSeconds != 0 ? m_deadline : steady_clock::time_point::max();
    budget.memberDeadline = m_limits.maxMemberSeconds != 0
                                ? steady_clock::now() + std::chrono::seconds(m_limits.maxMemberSeconds)
                                : steady_clock::time_point::max();
    return budget;
}

bool Unpacker::Settle(ObjectNode& node, const MemberStream& stream) {
    stream.MergeInto(node);
    m_bytes += stream.Bytes();
    switch (stream.Cut()) {
    case MemberCut::None:
        return true;
    case MemberCut::Object:
        m_exhausted = true;
        [[fallthrough]];
    case MemberCut::Member:
        node.AddReason(AV_SCANERR_LIMIT);
        return true;
    case MemberCut::Stopped:
        m_stopped = true;
        break;
    }
    return false;
}

void Unpacker::MatchMember(ObjectNode& node, const uint8_t* data, size_t size) {
    MemberStream stream(m_engine, Budget(), m_progress, false);
    stream.Take(data, size, size);
    Settle(node, stream);
}

void Unpacker::UnpackBytes(ObjectNode& node, ByteSource& source, const uint8_t* memory, uint32_t depth,
                           bool prefix) {
    std::vector<ZipMember> members;
    switch (ReadZipDirectory(source, &members)) {
    case ZipDirectory::Ok:
        UnpackZip(node, source, members, depth);
        return;
    case ZipDirectory::Corrupt:
        if (!prefix)
            node.AddReason(AV_SCANERR_CORRUPT);
        break;
    case ZipDirectory::NotZip:
        break;
    }
    ZipMember first;
    if (ReadLocalMember(source, 0, &first)) {
        // No directory to go by (cut, damaged or missing): the members its local headers give.
        if (!prefix)
            node.AddReason(AV_SCANERR_CORRUPT);
        UnpackZipLocal(node, source, depth, prefix);
        return;
    }
    if (StartsWithLocalHeader(source)) {
        if (!prefix)
            node.AddReason(AV_SCANERR_TRUNCATED); // not even its first header is whole
        return;
    }
    if (StreamKind kind = StreamKindOf(source); kind != StreamKind::None) {
        UnpackStream(node, source, kind, depth, prefix);
        return;
    }
    if (IsSevenZip(source)) {
        UnpackSevenZip(node, source, depth, prefix);
        return;
    }
    UnpackLayers(node, source, memory, depth, prefix);
}

void Unpacker::UnpackInner(ObjectNode& node, MemberStream& stream, uint32_t depth, bool whole) {
    if (m_stopped || stream.Bytes() == 0)
        return;
    Spool& content = stream.Content();
    UnpackBytes(node, content.Source(), content.Memory(), depth, !whole || stream.Cut() != MemberCut::None);
}

void Unpacker::UnpackStream(ObjectNode& node, ByteSource& source, StreamKind kind, uint32_t depth,
                            bool prefix) {
    if (!MayOpen(node, depth))
        return;
    node.decoded = true;
    // The content is the object itself, decoded; a gzip stream that stores its file's name holds
    // that file, as an archive holds a member.
    ObjectNode* content = &node;
    if (kind == StreamKind::Gzip)
        if (std::string name = GzipStoredName(source); !name.empty())
            content = node.AddChild(MemberPath(node.path, name), 0);
    MemberStream stream(m_engine, Budget(), m_progress);
    StreamResult rc = DecodeStream(
        source, kind, [&](const uint8_t* d, size_t n, uint64_t packed) { return stream.Take(d, n, packed); });
    if (content != &node)
        content->size = stream.Bytes();
    if (!Settle(*content, stream))
        return;
    if (uint16_t reason = ReasonOf(rc); reason != 0 && !(prefix && rc == StreamResult::Truncated))
        content->AddReason(reason);
    UnpackInner(*content, stream, depth + 1, rc == StreamResult::Ok);
}

void Unpacker::UnpackSevenZip(ObjectNode& node, ByteSource& source, uint32_t depth, bool prefix) {
    SevenZipWalk walk(source);
    std::string name;
    uint64_t size = 0;
    bool file = false;
    for (;;) {
        SevenZipStep step = walk.Next(&name, &size, &file);
        if (step == SevenZipStep::End)
            return;
        if (step != SevenZipStep::Member) {
            // The rest of the archive is unread; a cut prefix says so already.
            if (!(prefix && step == SevenZipStep::Truncated))
                node.AddReason(ReasonOf(step));
            return;
        }
        if (!file)
            continue;
        if (!MayOpen(node, depth))
            return;
        ObjectNode* child = node.AddChild(MemberPath(node.path, name), size);
        MemberStream stream(m_engine, Budget(), m_progress);
        SevenZipData rc =
            walk.Read([&](const uint8_t* d, size_t n, uint64_t packed) { return stream.Take(d, n, packed); });
        if (!Settle(*child, stream))
            return;
        if (stream.Cut() != MemberCut::None) {
            // The members after it are read still: its rest is passed over, within the object's time.
            bool stop = false;
            rc = walk.Pass([&](uint64_t n) { return !(stop = m_progress(n)) && !OutOfTime(); });
            if (rc == SevenZipData::Stopped) {
                m_stopped = stop;
                m_exhausted = !stop;
                node.AddReason(AV_SCANERR_LIMIT);
                return;
            }
        }
        if (uint16_t reason = ReasonOf(rc))
            child->AddReason(CutShort(reason, prefix));
        UnpackInner(*child, stream, depth + 1, rc == SevenZipData::Ok);
        if (m_stopped)
            return;
    }
}

void Unpacker::UnpackLayers(ObjectNode& node, ByteSource& source, const uint8_t* memory, uint32_t depth,
                            bool prefix) {
    const ClamEngine* clam = m_engine.Decomposer();
    if (clam == nullptr || m_stopped)
        return;
    LayerRun run(*this, node, depth, prefix);
    bool started = memory != nullptr ? clam->Decompose(memory, static_cast<size_t>(source.Size()), run)
                                     : clam->Decompose(source, run);
    if (!started && !prefix)
        node.AddReason(AV_SCANERR_CORRUPT);
    for (PendingBytes& pending : run.Pending()) {
        MemorySource inner(pending.bytes.data(), pending.bytes.size());
        UnpackBytes(*pending.node, inner, pending.bytes.data(), pending.depth, false);
    }
}

// One member of a zip: streamed into its node within its budget, then what it holds.  False when
// the scan was stopped.
bool Unpacker::UnpackZipMember(ObjectNode& node, ByteSource& source, const ZipMember& member, uint32_t depth,
                               bool prefix, std::vector<Unreadable>* unsupported, uint64_t* dataEnd) {
    ObjectNode* child = node.AddChild(MemberPath(node.path, member.name), member.size);
    MemberStream stream(m_engine, Budget(), m_progress);
    ZipMemberResult rc = StreamZipMember(
        source, member,
        [&](const uint8_t* d, size_t n, uint64_t packed) { return stream.Take(d, n, packed); }, dataEnd);
    if (!Settle(*child, stream))
        return false;
    if (rc == ZipMemberResult::Unsupported && member.size <= Budget().maxBytes) {
        std::string base = member.name.substr(member.name.find_last_of('/') + 1);
        unsupported->push_back({child, base, member.size, {}});
        return true;
    }
    if (uint16_t reason = ReasonOf(rc))
        child->AddReason(CutShort(reason, prefix));
    UnpackInner(*child, stream, depth + 1, rc == ZipMemberResult::Ok);
    return !m_stopped;
}

void Unpacker::UnpackZip(ObjectNode& node, ByteSource& source, const std::vector<ZipMember>& members,
                         uint32_t depth) {
    std::vector<Unreadable> unsupported;
    for (const ZipMember& member : members) {
        if (member.name.empty() || member.name.back() == '/')
            continue;
        if (!MayOpen(node, depth) ||
            !UnpackZipMember(node, source, member, depth, false, &unsupported, nullptr))
            return;
    }
    RescueMembers(source, unsupported, depth);
}

void Unpacker::UnpackZipLocal(ObjectNode& node, ByteSource& source, uint32_t depth, bool prefix) {
    std::vector<Unreadable> unsupported;
    ZipMember member;
    for (uint64_t at = 0; ReadLocalMember(source, at, &member);) {
        uint64_t end = 0;
        if (member.name.empty() || member.name.back() == '/') {
            // A folder holds nothing, but its data (if any) must be passed to reach the next header.
            if (StreamZipMember(
                    source, member, [](const uint8_t*, size_t, uint64_t) { return true; }, &end) !=
                ZipMemberResult::Ok)
                break;
        } else if (!MayOpen(node, depth) ||
                   !UnpackZipMember(node, source, member, depth, prefix, &unsupported, &end)) {
            return;
        }
        if (end <= at)
            break; // the member did not end where the next one could start: the rest is unread
        at = end;
    }
    RescueMembers(source, unsupported, depth);
}

void Unpacker::RescueMembers(ByteSource& zip, std::vector<Unreadable>& wanted, uint32_t depth) {
    const ClamEngine* clam = m_engine.Decomposer();
    if (!wanted.empty() && clam != nullptr && !m_stopped) {
        ZipRescue rescue(wanted);
        clam->Decompose(zip, rescue);
    }
    for (Unreadable& w : wanted) {
        if (!w.found) {
            w.node->AddReason(AV_SCANERR_UNSUPPORTED);
            continue;
        }
        MatchMember(*w.node, w.bytes.data(), w.bytes.size());
        if (m_stopped)
            return;
        MemorySource inner(w.bytes.data(), w.bytes.size());
        UnpackBytes(*w.node, inner, w.bytes.data(), depth + 1, false);
    }
}

bool LooksLikeContainer(ByteSource& source) {
    uint8_t head[512] = {};
    size_t n = static_cast<size_t>(std::min<uint64_t>(source.Size(), sizeof head));
    if (!source.ReadAt(0, head, n))
        return true; // unreadable: never taken for plain bytes
    auto starts = [&](const char* magic, size_t len, size_t at = 0) {
        return n >= at + len && std::memcmp(head + at, magic, len) == 0;
    };
    return starts("PK\x03\x04", 4) || starts("\x1f\x8b", 2) || starts("BZh", 3) ||
           starts("\xfd"
                  "7zXZ\0",
                  6) ||
           starts("7z\xbc\xaf\x27\x1c", 6) || starts("Rar!", 4) || starts("MSCF", 4) ||
           starts("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) || starts("%PDF", 4) || starts("ustar", 5, 257) ||
           starts("\x60\xea", 2) || starts("{\\rtf", 5) || starts("MZ", 2) || starts("From ", 5) ||
           starts("Received:", 9) || starts("MIME-Version:", 13) || starts("070701", 6) ||
           starts("070707", 6) || starts("(This file", 10);
}

bool LooksLikeMail(ByteSource& source) {
    char head[64] = {};
    size_t n = static_cast<size_t>(std::min<uint64_t>(source.Size(), sizeof head));
    if (!source.ReadAt(0, reinterpret_cast<uint8_t*>(head), n))
        return false;
    static const char* const kStarts[] = {
        "From ",         "Received:", "Return-Path:", "MIME-Version:", "Subject:",
        "Content-Type:", "Date:",     "From:",        "Message-ID:",   "To:"};
    for (const char* start : kStarts) {
        size_t len = std::strlen(start);
        if (n >= len && strncasecmp(head, start, len) == 0)
            return true;
    }
    return false;
}

} // namespace txscan
