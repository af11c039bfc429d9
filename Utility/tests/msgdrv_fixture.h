// Test fixtures of messages.drv: built from a small catalogue by the msgdrvc tool, and edited at the
// level of plain bytes (descrambled, changed, scrambled again with a fresh checksum) to make
// damaged files that still pass the checksum.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "CVH_UT_MsgFileFormat.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace msgfixture {

using Bytes = std::vector<uint8_t>;

using TempDir = testsupport::TempDir;

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs msgdrvc on the catalogue text; the file is written to `output`.  FALSE when the tool fails.
inline bool BuildDrv(const TempDir& dir, const std::string& catalogue, const std::string& output) {
    std::string source = dir.Path("catalogue.txt");
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out << catalogue;
    }
    std::string tool = std::string(TALVEX_BIN_DIR) + "/msgdrvc";
    if (access(tool.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "the fixture tool is not built: " << tool;
        return false;
    }
    testsupport::ChildProcess child(tool, {source, output}, testsupport::SharedStreams());
    return child.Wait() == 0;
}

inline uint16_t Word(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

inline uint32_t Dword(const Bytes& b, size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
           (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

inline void PutWord(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

inline void PutDword(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}

inline void XorKey(Bytes& b) {
    if (b.size() < MSGFILE_PLAIN_SIZE) {
        return;
    }
    BYTE key[MSGFILE_KEY_SIZE];
    MsgFileDeriveKey(Word(b, MSGFILE_SEED_OFFSET), key);
    for (size_t p = MSGFILE_PLAIN_SIZE; p < b.size(); ++p) {
        b[p] ^= key[p % MSGFILE_KEY_SIZE];
    }
}

// The stored file as plain bytes (the seed word stays as stored).
inline Bytes Descramble(Bytes stored) {
    XorKey(stored);
    return stored;
}

// Plain bytes as a stored file whose checksum matches.
inline Bytes Scramble(Bytes plain) {
    if (plain.size() < MSGFILE_PLAIN_SIZE) {
        return plain;
    }
    uint16_t sum = 0;
    for (size_t p = MSGFILE_PLAIN_SIZE; p < plain.size(); ++p) {
        sum = static_cast<uint16_t>(sum + plain[p]);
    }
    PutWord(plain, MSGFILE_SEED_OFFSET, sum);
    XorKey(plain);
    return plain;
}

// Offset of the directory record of a program code in plain bytes.
inline size_t DirectoryRecord(const Bytes& plain, uint16_t code) {
    for (size_t at = Dword(plain, MSGFILE_DIRECTORY_PTR);; at += sizeof(MSGFILE_DIRENTRY)) {
        uint16_t c = Word(plain, at);
        if (c == code) {
            return at;
        }
        if (c == MSGFILE_END_OF_DIRECTORY) {
            throw std::runtime_error("no directory record");
        }
    }
}

inline uint32_t SectionOffset(const Bytes& plain, uint16_t code) {
    return Dword(plain, DirectoryRecord(plain, code) + 2);
}

} // namespace msgfixture
