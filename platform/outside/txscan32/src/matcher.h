// Multi-pattern search over byte streams: an Aho-Corasick automaton compiled into a full
// transition table, fed chunk by chunk so that matches may span chunks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace txscan {

class Matcher {
  public:
    // Empty patterns are not allowed; the caller bounds their number and length.
    explicit Matcher(const std::vector<std::vector<uint8_t>>& patterns);

    // The search position between chunks.
    struct Cursor {
        uint32_t entry = 0;
        uint64_t offset = 0; // bytes fed so far
    };

    // Calls onMatch(patternIndex, endOffset) for every occurrence ending in this chunk, endOffset
    // being the offset one past its last byte.  onMatch returns false to stop early.
    template <class OnMatch>
    bool Feed(Cursor& cursor, const uint8_t* data, size_t size, OnMatch&& onMatch) const {
        uint32_t e = cursor.entry;
        const uint32_t* table = m_table.data();
        const uint8_t* first = m_first.data();
        size_t i = 0;
        while (i < size) {
            if (e == 0) {
                // At the root most bytes start nothing: skip them eight at a time without
                // walking the automaton.
                while (i + 8 <= size &&
                       !(first[data[i]] | first[data[i + 1]] | first[data[i + 2]] | first[data[i + 3]] |
                         first[data[i + 4]] | first[data[i + 5]] | first[data[i + 6]] | first[data[i + 7]]))
                    i += 8;
                while (i < size && !first[data[i]])
                    ++i;
                if (i == size)
                    break;
            }
            e = table[(e & ~kOutputBit) | data[i]];
            ++i;
            if (e & kOutputBit) {
                uint32_t state = e >> 8;
                for (uint32_t k = m_outputStart[state]; k < m_outputStart[state + 1]; ++k)
                    if (!onMatch(m_outputs[k], cursor.offset + i)) {
                        cursor.entry = e;
                        cursor.offset += i;
                        return false;
                    }
            }
        }
        cursor.entry = e;
        cursor.offset += size;
        return true;
    }

    size_t StateCount() const { return m_outputStart.size() - 1; }

  private:
    // A table entry is (state << 8) | flags: the row of the next state and whether it ends a pattern.
    static constexpr uint32_t kOutputBit = 1;
    std::vector<uint32_t> m_table;       // states * 256
    std::vector<uint32_t> m_outputStart; // per state, into m_outputs; one extra at the end
    std::vector<uint32_t> m_outputs;     // pattern indexes
    std::vector<uint8_t> m_first;        // per byte: 1 when it leaves the root
};

} // namespace txscan
