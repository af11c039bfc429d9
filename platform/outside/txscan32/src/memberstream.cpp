/*
 * Matches a member's unpacked bytes in pieces of at most 256 KB, spools them when asked and ends
 * the stream at the first limit met. Take is called for each new stretch until it answers false;
 * from then on the reason stays in Cut and further calls take nothing. Hits found before the cut
 * can still be merged into a node.
 */
#include "memberstream.h"

#include <algorithm>

namespace txscan {
namespace {

constexpr size_t kFeedChunk = 256 * 1024;

} // namespace

MemberStream::MemberStream(const Engine& engine, const MemberBudget& budget,
                           const std::function<bool(uint64_t)>& progress, bool keep)
    : m_budget(budget), m_progress(progress), m_keep(keep), m_hits(engine) {}

bool MemberStream::Take(const uint8_t* data, size_t size, uint64_t packedRead) {
    if (m_cut != MemberCut::None)
        return false;
    // With 100 bytes left and 250 offered, the first 100 are still matched and kept before the
    // stream is cut. As no more than the rest is taken, the subtraction cannot go below zero.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, m_budget.maxBytes - m_bytes));
    for (size_t at = 0; at < take;) {
        size_t n = std::min(kFeedChunk, take - at);
        m_hits.Feed(data + at, n);
        if (m_progress(n))
            return Stop(MemberCut::Stopped);
        at += n;
    }
    // A member whose bytes cannot all be kept is not unpacked further in full: a limit of its own.
    if (m_keep && take > 0 && !m_spool.Append(data, take))
        return Stop(MemberCut::Member);
    m_bytes += take;
    if (take < size)
        return Stop(m_budget.objectBound ? MemberCut::Object : MemberCut::Member);
    // The floor of 1 avoids a division by zero when no packed byte has been counted yet.
    if (m_budget.maxRatio != 0 && m_bytes >= kRatioFloor &&
        m_bytes / std::max<uint64_t>(packedRead, 1) >= m_budget.maxRatio)
        return Stop(MemberCut::Member);
    const auto now = std::chrono::steady_clock::now();
    if (now > m_budget.objectDeadline)
        return Stop(MemberCut::Object);
    if (now > m_budget.memberDeadline)
        return Stop(MemberCut::Member);
    return true;
}

} // namespace txscan
