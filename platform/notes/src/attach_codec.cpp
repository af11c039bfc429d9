// Attachment compression: Huffman codes built from the byte counts, the runtime's LZ1 form, and the
// checked decoders of both.
#include "attach_codec.h"
#include "notesrt/nsferr.h"
#include "notesrt/ods.h"
#include <algorithm>
#include <array>
#include <cstdint>
#include <queue>
#include <vector>

namespace notesrt::attach {

namespace {

// Turns attachment bytes into their stored form and back. Compress and Decompress choose between a
// plain copy, Huffman coding, LZ1, and LZ1 applied over a Huffman stream. The Huffman encoder
// builds a tree from the byte counts and writes it as a table before the coded bits; the decoder
// walks that table directly without rebuilding the tree. Both decoders check lengths and
// references as they go, so damaged input gives an error and not an access out of bounds.
constexpr unsigned kEndSymbol = 256;
constexpr unsigned kSymbols = 257;
constexpr size_t kHeader = 6;          // checksum and table length
constexpr uint16_t kNodeFlag = 0x8000; // a table entry of 0x8000 or more refers to an internal node
// A tree with 257 leaves has 256 inner nodes, each a pair of two-byte entries, which makes 1024
// bytes at most.
constexpr size_t kMaxTable = 2 * 2 * (kSymbols - 1);
// In the most lopsided tree of 257 symbols the longest path has 256 steps.
constexpr size_t kMaxCode = 256;

constexpr size_t kWindow = 4096;
constexpr size_t kMinMatch = 3;
// The length has four bits in a token, so 3 to 18 bytes can be expressed.
constexpr size_t kMaxMatch = kMinMatch + 15;
constexpr size_t kHashSize = 1 << 13;

// Words are written low byte first on any host, and GetWord reads them the same way.
void PutWord(std::string* out, uint16_t value) {
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>(value >> 8));
}

// The sum wraps modulo 2^32, which does no harm because encoder and decoder wrap alike.
uint32_t Sum(std::string_view bytes) {
    uint32_t sum = 0;
    for (unsigned char c : bytes) {
        sum += c;
    }
    return sum;
}

// The caller must have made sure that both at and at + 1 lie inside the view.
uint16_t GetWord(std::string_view s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1])
                                                                         << 8);
}

// A tree of the Huffman code: leaves are symbols, inner nodes have the child of bit 1 first.
struct CodeTree {
    // Children are indices into nodes, so they stay valid when the vector grows. A node has either
    // both children or none, which is why IsLeaf needs to look at one only.
    struct Node {
        int child[2] = {-1, -1}; // [0] on bit 1, [1] on bit 0
        unsigned symbol = 0;
    };
    std::vector<Node> nodes;
    int root = -1;

    bool IsLeaf(int n) const { return nodes[static_cast<size_t>(n)].child[0] < 0; }
};

// Joins the two lightest nodes until one is left. For "aab" the weights are a 2, b 1 and end 1: b
// and the end symbol are joined first, then a with that pair, giving the codes a = 0, b = 10, end
// = 11.
CodeTree BuildCode(std::string_view bytes) {
    std::array<uint64_t, kSymbols> counts{};
    for (unsigned char c : bytes) {
        ++counts[c];
    }
    // The end symbol occurs once in each stream. It also guarantees a leaf for empty input.
    counts[kEndSymbol] = 1;
    CodeTree tree;
    using Entry = std::pair<uint64_t, int>; // weight, node; ties taken by node number for one result
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (unsigned s = 0; s < kSymbols; ++s) {
        if (counts[s] != 0) {
            CodeTree::Node leaf;
            leaf.symbol = s;
            tree.nodes.push_back(leaf);
            queue.emplace(counts[s], static_cast<int>(tree.nodes.size() - 1));
        }
    }
    // This happens only for empty input, where the end symbol stands alone. The filler has weight
    // 0, so it is taken first and lands on bit 0, leaving the end symbol the code 1.
    if (queue.size() == 1) { // the root needs two children: an unused byte value fills the other
        CodeTree::Node leaf;
        tree.nodes.push_back(leaf);
        queue.emplace(0, static_cast<int>(tree.nodes.size() - 1));
    }
    while (queue.size() > 1) {
        auto [w1, a] = queue.top();
        queue.pop();
        auto [w2, b] = queue.top();
        queue.pop();
        CodeTree::Node inner;
        inner.child[0] = b; // the heavier child on bit 1
        inner.child[1] = a;
        tree.nodes.push_back(inner);
        queue.emplace(w1 + w2, static_cast<int>(tree.nodes.size() - 1));
    }
    tree.root = queue.top().second;
    return tree;
}

// The table in reading order (the root's pair, then the pair of node 0, node 1, ...) and each
// symbol's code as bits from the root.
void SerializeCode(const CodeTree& tree, std::string* table, std::array<std::vector<bool>, kSymbols>* codes) {
    // This list grows while it is walked, which gives a breadth-first order: a node's place in it
    // is also the place of its pair in the table.
    std::vector<std::pair<int, std::vector<bool>>> order{{tree.root, {}}};
    for (size_t i = 0; i < order.size(); ++i) {
        // A copy is needed, since emplace_back below may move the elements of order.
        auto [node, path] = order[i];
        for (int side = 0; side < 2; ++side) {
            int child = tree.nodes[static_cast<size_t>(node)].child[side];
            std::vector<bool> childPath = path;
            childPath.push_back(side == 0);
            if (tree.IsLeaf(child)) {
                (*codes)[tree.nodes[static_cast<size_t>(child)].symbol] = childPath;
                PutWord(table, static_cast<uint16_t>(tree.nodes[static_cast<size_t>(child)].symbol));
            } else {
                // The root is at place 0 and has no number, so the next inner node gets
                // order.size() - 1. The first is node 0, written as ~0 = 0xFFFF, and its pair is
                // the second one in the table.
                PutWord(table, static_cast<uint16_t>(~(order.size() - 1) & 0xFFFF));
                order.emplace_back(child, std::move(childPath));
            }
        }
    }
}

// The table read back into pairs; false when it breaks the reading order.
bool ReadTable(std::string_view table, std::vector<std::array<uint16_t, 2>>* pairs) {
    if (table.size() % 4 != 0 || table.empty()) {
        return false;
    }
    size_t count = table.size() / 4; // the root and each inner node once
    pairs->assign(count, {});
    // Counts the inner nodes referred to so far, which is also the number the next reference must
    // have.
    size_t referred = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > referred) {
            return false; // the pair of a node not yet referred to
        }
        for (size_t side = 0; side < 2; ++side) {
            uint16_t entry = GetWord(table, 4 * i + 2 * side);
            if (entry >= kNodeFlag) {
                size_t node = static_cast<uint16_t>(~entry);
                // Each reference has to point to the next pair in line, so the table can hold no
                // loops and no shared nodes, and a walk through it always moves forward.
                if (node != referred || node + 1 >= count) {
                    return false; // out of order, twice, or without a pair of its own
                }
                ++referred;
                // The entry is rewritten as flag plus pair index, so the decoder can jump without
                // converting: 0xFFFF, node 0, becomes 0x8001, pair 1.
                entry = static_cast<uint16_t>(kNodeFlag | (node + 1));
            } else if (entry > kEndSymbol) {
                return false;
            }
            (*pairs)[i][side] = entry;
        }
    }
    // The root has no reference, hence the 1. A pair left without a reference makes the table
    // invalid.
    return referred + 1 == count;
}

} // namespace

// Writes the checksum, the table length, the table and then the bits, first bit highest in each
// byte. Empty input gives 11 bytes: 6 of header, 4 of table and the single byte 0x80.
std::string HuffEncode(std::string_view bytes) {
    CodeTree tree = BuildCode(bytes);
    std::string table;
    std::array<std::vector<bool>, kSymbols> codes;
    SerializeCode(tree, &table, &codes);
    std::string out;
    uint32_t sum = Sum(bytes);
    PutWord(&out, static_cast<uint16_t>(sum & 0xFFFF));
    PutWord(&out, static_cast<uint16_t>(sum >> 16));
    PutWord(&out, static_cast<uint16_t>(table.size()));
    out += table;
    unsigned char current = 0;
    int filled = 0;
    auto put = [&](const std::vector<bool>& code) {
        for (bool bit : code) {
            current = static_cast<unsigned char>(current << 1 | (bit ? 1 : 0));
            if (++filled == 8) {
                out.push_back(static_cast<char>(current));
                current = 0;
                filled = 0;
            }
        }
    };
    for (unsigned char c : bytes) {
        put(codes[c]);
    }
    put(codes[kEndSymbol]);
    // The last byte is filled up with zero bits on the right. For "aab" the bits 001011 become
    // 00101100, or 0x2C.
    if (filled > 0) {
        out.push_back(static_cast<char>(current << (8 - filled)));
    }
    return out;
}

// Succeeds only when the end symbol is met after exactly size bytes and their sum matches the
// header. On failure out may hold a partial result.
bool HuffDecode(std::string_view stream, size_t size, std::string* out) {
    if (stream.size() < kHeader) {
        return false;
    }
    uint32_t checksum = GetWord(stream, 0) | static_cast<uint32_t>(GetWord(stream, 2)) << 16;
    size_t tableLength = GetWord(stream, 4);
    // The header length was checked above, so the subtraction cannot wrap.
    if (tableLength > kMaxTable || stream.size() - kHeader < tableLength) {
        return false;
    }
    std::vector<std::array<uint16_t, 2>> pairs;
    if (!ReadTable(stream.substr(kHeader, tableLength), &pairs)) {
        return false;
    }
    out->clear();
    out->reserve(size);
    std::string_view bits = stream.substr(kHeader + tableLength);
    size_t node = 0;
    size_t depth = 0;
    for (size_t i = 0; i < bits.size() * 8; ++i) {
        int bit = (static_cast<unsigned char>(bits[i / 8]) >> (7 - i % 8)) & 1;
        // Bit 1 picks the first entry of a pair, matching child[0] in the encoder's tree.
        uint16_t entry = pairs[node][bit != 0 ? 0 : 1];
        if (entry >= kNodeFlag) {
            node = entry & ~kNodeFlag;
            if (++depth >= kMaxCode) {
                return false;
            }
            continue;
        }
        if (entry == kEndSymbol) {
            // Bits after the end symbol are padding and are not looked at.
            return out->size() == size && Sum(*out) == checksum;
        }
        // A further byte would exceed the announced size, so a damaged stream cannot make the
        // output grow beyond it.
        if (out->size() == size) {
            return false;
        }
        out->push_back(static_cast<char>(entry));
        node = 0;
        depth = 0;
    }
    return false; // no end symbol
}

// Writes groups of up to eight items behind a control byte whose bit n tells whether item n is a
// two-byte reference or a literal. "aaaa" becomes 02 61 00 00: a literal, then a reference with
// distance 1 and length 3.
std::string Lz1Encode(std::string_view bytes) {
    std::string out;
    // Holds the latest position for each hash of three bytes, with SIZE_MAX for none.
    std::vector<size_t> last(kHashSize, SIZE_MAX);
    auto hash = [&](size_t at) {
        uint32_t v = static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
                     static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16;
        // The top 13 bits of the product index the table, so the shift has to agree with
        // kHashSize.
        return (v * 2654435761u) >> (32 - 13);
    };
    size_t at = 0;
    while (at < bytes.size()) {
        // The place is kept as an index because out may move its buffer while the items of the
        // group are added.
        size_t control = out.size();
        out.push_back('\0');
        for (int item = 0; item < 8 && at < bytes.size(); ++item) {
            size_t length = 0;
            size_t distance = 0;
            if (bytes.size() - at >= kMinMatch) {
                size_t h = hash(at);
                size_t candidate = last[h];
                last[h] = at;
                if (candidate != SIZE_MAX && at - candidate <= kWindow) {
                    size_t limit = std::min(kMaxMatch, bytes.size() - at);
                    // Different bytes can share a hash, so the candidate is compared byte by byte;
                    // a match shorter than three ends up as a literal.
                    while (length < limit && bytes[candidate + length] == bytes[at + length]) {
                        ++length;
                    }
                    distance = at - candidate;
                }
            }
            if (length >= kMinMatch) {
                out[control] = static_cast<char>(out[control] | 1 << item);
                // The low twelve bits hold the distance less 1 and the high four the length less
                // 3, so distance 4096 with length 18 is 0xFFFF.
                PutWord(&out, static_cast<uint16_t>((distance - 1) | (length - kMinMatch) << 12));
                // Positions inside the match are entered too, so later data can refer to them. The
                // bound keeps the three bytes that hash reads inside the input.
                for (size_t k = 1; k < length && at + k + kMinMatch <= bytes.size(); ++k) {
                    last[hash(at + k)] = at + k;
                }
                at += length;
            } else {
                out.push_back(bytes[at]);
                ++at;
            }
        }
    }
    return out;
}

// The output never exceeds limit, but it may be shorter, so a caller that knows the exact size has
// to compare it.
bool Lz1Decode(std::string_view stream, size_t limit, std::string* out) {
    out->clear();
    size_t at = 0;
    while (at < stream.size()) {
        unsigned control = static_cast<unsigned char>(stream[at++]);
        for (int item = 0; item < 8 && at < stream.size(); ++item) {
            if ((control & (1u << item)) == 0) {
                if (out->size() == limit) {
                    return false;
                }
                out->push_back(stream[at++]);
                continue;
            }
            if (stream.size() - at < 2) {
                return false;
            }
            uint16_t token = GetWord(stream, at);
            at += 2;
            size_t distance = (token & 0x0FFF) + 1;
            size_t length = (token >> 12) + kMinMatch;
            // A reference may not reach back before the start of the output. The second test
            // cannot wrap, since out never grows past limit.
            if (distance > out->size() || limit - out->size() < length) {
                return false;
            }
            size_t from = out->size() - distance;
            // Copies one byte at a time because source and target may overlap: with distance 1 and
            // length 3, each byte just written is the next one read.
            for (size_t k = 0; k < length; ++k) {
                out->push_back((*out)[from + k]);
            }
        }
    }
    return true;
}

STATUS Compress(WORD kind, std::string_view bytes, std::string* stored) {
    switch (kind) {
    case COMPRESS_NONE:
        stored->assign(bytes);
        return NOERROR;
    case COMPRESS_HUFF:
        *stored = HuffEncode(bytes);
        return NOERROR;
    case COMPRESS_LZ1:
        *stored = Lz1Encode(bytes);
        return NOERROR;
    // Huffman runs first and LZ1 packs its whole stream, header included, so Decompress has to
    // undo LZ1 first.
    case COMPRESS_HUFF_LZ1:
        *stored = Lz1Encode(HuffEncode(bytes));
        return NOERROR;
    default:
        return ERR_OBJECT_ENCODING;
    }
}

STATUS Decompress(WORD kind, std::string_view stored, size_t fileSize, std::string* bytes) {
    bool ok = false;
    switch (kind) {
    case COMPRESS_NONE:
        ok = stored.size() == fileSize;
        if (ok) {
            bytes->assign(stored);
        }
        break;
    case COMPRESS_HUFF:
        ok = HuffDecode(stored, fileSize, bytes);
        break;
    case COMPRESS_LZ1:
        ok = Lz1Decode(stored, fileSize, bytes) && bytes->size() == fileSize;
        break;
    case COMPRESS_HUFF_LZ1: {
        // The Huffman stream is at most its header, the largest table and 256 bits a symbol long.
        size_t bound = kHeader + kMaxTable + (kMaxCode * (fileSize + 1) + 7) / 8;
        std::string huff;
        // The bound only limits the intermediate stream; the exact size of the result is checked
        // by HuffDecode.
        ok = Lz1Decode(stored, bound, &huff) && HuffDecode(huff, fileSize, bytes);
        break;
    }
    default:
        break;
    }
    // The decoders may stop halfway, so the partial output is removed and callers get no bytes
    // together with an error.
    if (!ok) {
        bytes->clear();
    }
    return ok ? NOERROR : ERR_OBJECT_ENCODING;
}

} // namespace notesrt::attach
