// Unpacks an object into the tree of its members: zip archives by our own walker (exact member
// paths, every member checked against its CRC), compressed streams by our own decoders and 7z
// archives through libarchive, each member in a stream within a budget of its own; everything else
// by the decomposition library.  Each member's bytes go through our matcher; limits, damage and
// encryption become not-scanned reasons.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "clamengine.h"
#include "compressedstream.h"
#include "engine.h"
#include "memberstream.h"
#include "objecttree.h"
#include "zipwalk.h"

namespace txscan {

class Unpacker {
  public:
    // `progress` is told of every stretch of bytes matched; it returns true when the caller stops.
    Unpacker(const Engine& engine, const UnpackLimits& limits, std::function<bool(uint64_t)> progress);

    // Unpacks the object (whose own bytes the caller matches) into root's children; `memory`, when
    // not null, holds all its bytes.
    void Unpack(ObjectNode& root, ByteSource& object, const uint8_t* memory = nullptr);
    bool Stopped() const { return m_stopped; }

  private:
    class LayerRun;
    class ZipRescue;
    // Bytes to unpack after a run of the library: a zip archive it met, an object it decoded.
    struct PendingBytes {
        ObjectNode* node;
        std::vector<uint8_t> bytes;
        uint32_t depth;
    };

    // Unpacks the bytes of a node at `depth` (memory is null when only the source has them).
    // `prefix`: the bytes are the readable start of a member cut at a limit, which its node reports
    // already; its own cut end is not reported again.
    void UnpackBytes(ObjectNode& node, ByteSource& source, const uint8_t* memory, uint32_t depth,
                     bool prefix);
    // What a member's stream kept, unpacked in turn; when the member did not come out whole (which
    // its node reports), as the start of something whose end is missing.
    void UnpackInner(ObjectNode& node, MemberStream& stream, uint32_t depth, bool whole);
    void UnpackStream(ObjectNode& node, ByteSource& source, StreamKind kind, uint32_t depth, bool prefix);
    void UnpackZip(ObjectNode& node, ByteSource& source, const std::vector<ZipMember>& members,
                   uint32_t depth);
    void UnpackSevenZip(ObjectNode& node, ByteSource& source, uint32_t depth, bool prefix);
    // A zip without a readable directory, member by member from its local headers.
    void UnpackZipLocal(ObjectNode& node, ByteSource& source, uint32_t depth, bool prefix);
    // Members whose method the walker lacks, from the library's own walk of the archive.
    struct Unreadable {
        ObjectNode* node;
        std::string name; // the last component of its path
        uint64_t size;
        std::vector<uint8_t> bytes;
        bool found = false;
    };
    bool UnpackZipMember(ObjectNode& node, ByteSource& source, const ZipMember& member, uint32_t depth,
                         bool prefix, std::vector<Unreadable>* unsupported, uint64_t* dataEnd);
    void RescueMembers(ByteSource& zip, std::vector<Unreadable>& wanted, uint32_t depth);
    void UnpackLayers(ObjectNode& node, ByteSource& source, const uint8_t* memory, uint32_t depth,
                      bool prefix);
    // Whether one more member may be opened below `container` at `depth`; records why not.
    bool MayOpen(ObjectNode& container, uint32_t depth);
    // The budget of the next member: its own limits within what the object has left.
    MemberBudget Budget() const;
    // A member's stream settled into its node: findings, bytes counted, a cut as a reason.  False
    // when the scan was stopped.
    bool Settle(ObjectNode& node, const MemberStream& stream);
    // Matches the bytes of a member (at most what the budgets allow) into the node.
    void MatchMember(ObjectNode& node, const uint8_t* data, size_t size);
    bool OutOfTime();
    uint64_t BytesLeft() const { return m_limits.maxBytes - std::min(m_limits.maxBytes, m_bytes); }

    const Engine& m_engine;
    const UnpackLimits& m_limits;
    std::function<bool(uint64_t)> m_progress;
    std::chrono::steady_clock::time_point m_deadline;
    uint64_t m_bytes = 0;
    uint32_t m_members = 0;
    bool m_stopped = false;
    bool m_exhausted = false; // a limit was met: nothing more is opened
};

// Whether the first bytes of an object are those of a container or encoding the engine can open
// (for objects too large to be unpacked: they are then reported as not scanned).
bool LooksLikeContainer(ByteSource& source);

// Whether an object starts as a mail message or a MIME entity does: its bodies are decoded even
// when containers are not to be opened, since an encoded body hides its bytes from the matcher.
bool LooksLikeMail(ByteSource& source);

} // namespace txscan
