// Damaged containers of every kind the engine opens, made with the system's tools and then cut
// short, given a wrong checksum, stripped of their directory or damaged in their data.  None is ever
// called clean: each is reported as not scanned, and the signature inside is still found where its
// bytes can be read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "container_fixture.h"
#include "zip_builder.h"

using namespace enginetest;

namespace {

// payload.exe: the signature after 4 KiB that do not pack, so that a cut 1/64 into any of these
// archives leaves none of it; zfiller.bin after it: 150 KB that do not pack, so that a cut at 85%
// leaves the payload whole.
const std::string kPayload = "MZ" + RandomBytes(4096, 1) + kArchived + std::string(2000, '\0');
const std::string kFiller = RandomBytes(150000, 2);

using Bytes = std::function<std::string(const std::string&)>;

std::string Cut(const std::string& bytes, size_t keep) {
    return bytes.substr(0, keep);
}
std::string Flip(std::string bytes, size_t at) {
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x55);
    return bytes;
}
uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The kinds, each made from payload.exe and zfiller.bin in a workspace.
struct Kind {
    const char* name;
    std::function<std::string(const Workspace&)> make;
};
std::string Tool(const Workspace& w, const std::vector<std::string>& argv, const std::string& made,
                 const std::string& output = "", const std::string& input = "") {
    return w.Run(argv, output, input) == 0 ? w.Read(made) : std::string();
}
const Kind kKinds[] = {
    {"zip",
     [](const Workspace& w) {
         return Tool(w, {"zip", "-q", "o.zip", "payload.exe", "zfiller.bin"}, "o.zip");
     }},
    {"zip with data descriptors",
     [](const Workspace&) {
         return ziptest::Build({{"payload.exe", kPayload, 8, false, false, true},
                                {"zfiller.bin", kFiller, 8, false, false, true}});
     }},
    {"gzip",
     [](const Workspace& w) {
         return Tool(w, {"gzip", "-c", "both.bin"}, "o.gz", "o.gz");
     }},
    {"bzip2",
     [](const Workspace& w) {
         return Tool(w, {"bzip2", "-1", "-c", "both.bin"}, "o.bz2", "o.bz2");
     }},
    {"xz",
     [](const Workspace& w) {
         return Tool(w, {"xz", "-c", "both.bin"}, "o.xz", "o.xz");
     }},
    {"tar",
     [](const Workspace& w) {
         return Tool(w, {"tar", "cf", "o.tar", "payload.exe", "zfiller.bin"}, "o.tar");
     }},
    {"tar.gz",
     [](const Workspace& w) {
         return Tool(w, {"tar", "czf", "o.tgz", "payload.exe", "zfiller.bin"}, "o.tgz");
     }},
    {"7z",
     [](const Workspace& w) {
         return Tool(w, {"7z", "a", "-bd", "-y", "o.7z", "payload.exe", "zfiller.bin"}, "o.7z");
     }},
    {"cab",
     [](const Workspace& w) {
         return Tool(w, {"gcab", "-c", "-z", "o.cab", "payload.exe", "zfiller.bin"}, "o.cab");
     }},
    {"arj",
     [](const Workspace& w) {
         return Tool(w, {"arj", "a", "-y", "o.arj", "payload.exe", "zfiller.bin"}, "o.arj");
     }},
    {"cpio with checksums",
     [](const Workspace& w) {
         return Tool(w, {"cpio", "-o", "-H", "crc"}, "o.cpio", "o.cpio", "list");
     }},
    {"cpio (newc)",
     [](const Workspace& w) {
         return Tool(w, {"cpio", "-o", "-H", "newc"}, "o.cpio", "o.cpio", "list");
     }},
    {"cpio (odc)",
     [](const Workspace& w) {
         return Tool(w, {"cpio", "-o", "-H", "odc"}, "o.cpio", "o.cpio", "list");
     }},
    {"cpio (binary)",
     [](const Workspace& w) {
         return Tool(w, {"cpio", "-o", "-H", "bin"}, "o.cpio", "o.cpio", "list");
     }},
    {"iso image",
     [](const Workspace& w) {
         return Tool(w, {"genisoimage", "-quiet", "-o", "o.iso", "payload.exe", "zfiller.bin"}, "o.iso");
     }},
};

struct Damage {
    const char* kind;
    const char* what;
    Bytes damage;
    bool found; // whether the signature's bytes can still be read
};

// The offset of the n-th (0-based) occurrence of a marker.
size_t Nth(const std::string& bytes, const std::string& marker, int n) {
    size_t at = bytes.find(marker);
    while (n-- > 0 && at != std::string::npos)
        at = bytes.find(marker, at + 1);
    return at;
}

// Each kind cut in its last member and in its first; then what each kind has to be damaged in.
std::vector<Damage> Damages() {
    std::vector<Damage> out;
    for (const Kind& k : kKinds) {
        // Nothing of a 7z archive is read without its header, which is at its end.
        out.push_back({k.name, "cut in its last member",
                       [](const std::string& b) { return Cut(b, b.size() * 85 / 100); },
                       std::strcmp(k.name, "7z") != 0});
        // The start of an ISO image is an empty system area, and the start of a tar header a name:
        // cut there, neither is any container at all.
        const bool marked = std::strcmp(k.name, "iso image") != 0 && std::strcmp(k.name, "tar") != 0;
        if (std::strcmp(k.name, "iso image") != 0)
            out.push_back({k.name, "cut in its first member",
                           [](const std::string& b) { return Cut(b, b.size() / 64); }, false});
        if (marked)
            out.push_back(
                {k.name, "cut in its first header", [](const std::string& b) { return Cut(b, 20); }, false});
    }
    const std::string central("PK\x01\x02", 4);
    auto withoutDirectory = [central](const std::string& b) { return Cut(b, b.find(central)); };
    auto middle = [](const std::string& b) { return Flip(b, b.size() * 3 / 4); };
    std::vector<Damage> specific = {
        {"zip", "directory missing", withoutDirectory, true},
        {"zip with data descriptors", "directory missing", withoutDirectory, true},
        {"zip", "wrong CRC in the directory",
         [central](const std::string& b) { return Flip(b, b.find(central) + 16); }, true},
        {"zip with data descriptors", "wrong CRC in a descriptor, directory missing",
         [withoutDirectory](const std::string& b) {
             return withoutDirectory(Flip(b, Nth(b, std::string("PK\x07\x08", 4), 1) + 4));
         },
         true},
        {"gzip", "wrong CRC in the trailer", [](const std::string& b) { return Flip(b, b.size() - 8); },
         true},
        {"gzip", "damaged data", middle, true},
        {"tar.gz", "wrong CRC in the trailer", [](const std::string& b) { return Flip(b, b.size() - 8); },
         true},
        // The first block's CRC, right after its magic: the block comes out, then the check fails.
        {"bzip2", "wrong block CRC", [](const std::string& b) { return Flip(b, 10); }, true},
        {"bzip2", "damaged data", middle, true},
        // The block's check stands just before the index, which the footer's backward size finds.
        {"xz", "wrong check",
         [](const std::string& b) { return Flip(b, b.size() - 12 - (Le32(b, b.size() - 8) + 1) * 4 - 1); },
         true},
        {"xz", "damaged data", middle, true},
        {"tar", "wrong header checksum",
         [](const std::string& b) { return Flip(b, 512 + (kPayload.size() + 511) / 512 * 512 + 148 + 3); },
         true},
        {"7z", "damaged data", middle, true},
        {"cab", "damaged data", middle, true},
        {"arj", "damaged data", middle, true},
        {"cpio with checksums", "wrong checksum",
         [](const std::string& b) { return Flip(b, Nth(b, "070702", 1) + 102 + 7); }, true},
        // The first member's data is of odd length: the archive ends where its pad byte would be.
        {"cpio (binary)", "cut before a member's pad byte",
         [](const std::string& b) {
             return Cut(b, 26 + std::string("payload.exe").size() + 1 + kPayload.size());
         },
         true},
    };
    out.insert(out.end(), specific.begin(), specific.end());
    return out;
}

TEST_F(ContainerTest, DamagedContainersAreNotScannedAndWhatCanBeReadIsFound) {
    Workspace w;
    w.Write("payload.exe", kPayload);
    w.Write("zfiller.bin", kFiller);
    w.Write("both.bin", kPayload + kFiller);
    w.Write("list", "payload.exe\nzfiller.bin\n");
    std::map<std::string, std::string> made;
    for (const Kind& k : kKinds) {
        made[k.name] = k.make(w);
        ASSERT_GT(made[k.name].size(), kFiller.size() / 2) << k.name << ": the tool made nothing";
        // Whole, each gives its finding and nothing unread.
        Scan whole = ScanBytes(made[k.name], "C:\\obj");
        EXPECT_EQ(whole.findings.size(), 1u) << k.name;
        EXPECT_TRUE(whole.notScanned.empty()) << k.name << ": " << whole.notScanned.size() << " not scanned";
    }
    for (const Damage& d : Damages()) {
        const std::string bytes = d.damage(made.at(d.kind));
        EXPECT_NE(bytes, made.at(d.kind)) << d.kind << ", " << d.what;
        Scan scan = ScanBytes(bytes, "C:\\obj");
        EXPECT_EQ(scan.status, AVERR_OK) << d.kind << ", " << d.what;
        EXPECT_FALSE(scan.notScanned.empty()) << d.kind << ", " << d.what << ": called clean";
        EXPECT_EQ(scan.result.dwNotScanned, scan.notScanned.size()) << d.kind << ", " << d.what;
        EXPECT_EQ(scan.findings.size(), d.found ? 1u : 0u) << d.kind << ", " << d.what;
        for (const Finding& f : scan.findings)
            EXPECT_EQ(f.name, "Talvex.Archived") << d.kind << ", " << d.what;
    }
}

} // namespace
