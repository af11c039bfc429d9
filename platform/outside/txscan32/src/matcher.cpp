// Builds the Aho-Corasick automaton: a trie, failure links in breadth-first order, then the full
// transition table with each state's outputs (its own and those along its failure links).
#include "matcher.h"

#include <array>
#include <queue>

namespace txscan {

// Trie rows hold -1 for no child, and state 0 is the root. The index of each pattern is stored at
// the state where its last byte ends, so equal patterns share one state and are both reported.
Matcher::Matcher(const std::vector<std::vector<uint8_t>>& patterns) {
    std::vector<std::array<int32_t, 256>> trie(1);
    trie[0].fill(-1);
    std::vector<std::vector<uint32_t>> own(1);
    for (uint32_t p = 0; p < patterns.size(); ++p) {
        int32_t s = 0;
        for (uint8_t b : patterns[p]) {
            if (trie[s][b] < 0) {
                trie[s][b] = static_cast<int32_t>(trie.size());
                trie.emplace_back();
                trie.back().fill(-1);
                own.emplace_back();
            }
            s = trie[s][b];
        }
        own[s].push_back(p);
    }

    size_t n = trie.size();
    std::vector<uint32_t> fail(n, 0);
    std::vector<std::vector<uint32_t>> out(n);
    std::vector<uint32_t> next(n * 256, 0);
    std::queue<uint32_t> order;
    out[0] = own[0];
    // Bytes that start no pattern keep 0 in the root's row, so the search stays at the root. The
    // root's children keep failure link 0.
    for (int b = 0; b < 256; ++b) {
        if (trie[0][b] >= 0) {
            uint32_t child = static_cast<uint32_t>(trie[0][b]);
            next[b] = child;
            order.push(child);
        }
    }
    while (!order.empty()) {
        uint32_t s = order.front();
        order.pop();
        out[s] = own[s];
        // The failure state is nearer the root and so left the queue earlier: its output list is
        // already complete. With "he" as 0 and "she" as 1, the state for "she" gets 1, then 0.
        out[s].insert(out[s].end(), out[fail[s]].begin(), out[fail[s]].end());
        for (int b = 0; b < 256; ++b) {
            if (trie[s][b] >= 0) {
                uint32_t child = static_cast<uint32_t>(trie[s][b]);
                // This reads the finished row of a shallower state, which is why the queue must
                // run in breadth-first order.
                fail[child] = next[static_cast<size_t>(fail[s]) * 256 + b];
                next[static_cast<size_t>(s) * 256 + b] = child;
                order.push(child);
            } else {
                next[static_cast<size_t>(s) * 256 + b] = next[static_cast<size_t>(fail[s]) * 256 + b];
            }
        }
    }

    // The lists are laid end to end: state s owns m_outputs from m_outputStart[s] up to
    // m_outputStart[s + 1], and the extra last entry closes the last state.
    m_outputStart.reserve(n + 1);
    for (size_t s = 0; s < n; ++s) {
        m_outputStart.push_back(static_cast<uint32_t>(m_outputs.size()));
        m_outputs.insert(m_outputs.end(), out[s].begin(), out[s].end());
    }
    m_outputStart.push_back(static_cast<uint32_t>(m_outputs.size()));
    m_first.assign(256, 0);
    for (int b = 0; b < 256; ++b)
        m_first[b] = next[b] != 0 ? 1 : 0;
    m_table.resize(n * 256);
    for (size_t i = 0; i < n * 256; ++i) {
        // State 5 with outputs becomes 5 * 256 + 1 = 1281. The low byte is free for the flag
        // because a row has 256 entries.
        uint32_t target = next[i];
        m_table[i] = (target << 8) | (out[target].empty() ? 0 : kOutputBit);
    }
}

} // namespace txscan
