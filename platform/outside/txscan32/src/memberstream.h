// One member as it is unpacked: its bytes go to the matcher a chunk at a time (a signature across two
// chunks is met all the same) and, when asked, to a spool for what is unpacked from them in turn,
// within the member's own budget (bytes, ratio, time) and what is left of the object's.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include "engine.h"
#include "objecttree.h"
#include "spool.h"

namespace txscan {

struct MemberBudget {
    uint64_t maxBytes = 0;    // the smaller of the member's limit and what the object has left
    bool objectBound = false; // maxBytes is what the object has left
    uint32_t maxRatio = 0;    // 0: none
    std::chrono::steady_clock::time_point memberDeadline, objectDeadline;
};

// Why a member's stream ended before the member did.
enum class MemberCut { None, Member, Object, Stopped };

class MemberStream {
  public:
    // `progress` is told of every stretch matched and answers true when the caller stops the scan.
    MemberStream(const Engine& engine, const MemberBudget& budget,
                 const std::function<bool(uint64_t)>& progress, bool keep = true);

    // Takes the next bytes; `packedRead`: the member's packed bytes read so far.  False: stop.
    bool Take(const uint8_t* data, size_t size, uint64_t packedRead);
    MemberCut Cut() const { return m_cut; }
    uint64_t Bytes() const { return m_bytes; }
    void MergeInto(ObjectNode& node) const { m_hits.MergeInto(node); }
    // What was taken, when kept.
    Spool& Content() { return m_spool; }

  private:
    bool Stop(MemberCut cut) {
        m_cut = cut;
        return false;
    }

    const MemberBudget m_budget;
    const std::function<bool(uint64_t)>& m_progress;
    const bool m_keep;
    HitCollector m_hits;
    Spool m_spool;
    uint64_t m_bytes = 0;
    MemberCut m_cut = MemberCut::None;
};

} // namespace txscan
