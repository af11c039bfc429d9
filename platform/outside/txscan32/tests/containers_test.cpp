// The engine inside containers and encodings: objects made here with the system's own archivers,
// compressors and encoders (or small builders of ours where no tool makes one) carry a signature
// inside; the finding comes with the member's path, limits and damage give a not-scanned report,
// and nothing the engine could not read is ever called clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "binhex_builder.h"
#include "container_fixture.h"
#include "ole2_builder.h"
#include "zip_builder.h"

using namespace enginetest;

namespace {

using Names = std::vector<std::string>;

// The signature stands between two long runs of one letter. The runs pack to almost nothing, and
// deflating takes the signature out of the raw bytes, so a finding in a packed object shows that
// it was really unpacked.
std::string Payload() {
    return "MZ" + std::string(3000, 'A') + kArchived + std::string(3000, 'B');
}

// compressBound gives the largest size the packed data can reach, so the buffer cannot be too
// small. `size` goes into compress as the room there is and comes back as the length used, and the
// resize drops the rest. The output has the zlib header and checksum, the form that /FlateDecode
// expects.
std::string ZlibCompress(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

// /Length counts the packed bytes, not `content`, and leaves out the newline before endstream. The
// file has no cross-reference table, and object 3 is not reachable from the catalog, so the stream
// can only be found by going through the objects themselves.
std::string Pdf(const std::string& content) {
    std::string stream = ZlibCompress(content);
    return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] "
           "/Count 0 >>\nendobj\n3 0 obj\n<< /Length " +
           std::to_string(stream.size()) + " /Filter /FlateDecode >>\nstream\n" + stream +
           "\nendstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// `base64` must be encoded already and goes in as it stands, with the line breaks of the tool that
// made it. `name` is put between quotes without escaping, so it must not hold a quote itself.
std::string Mail(const std::string& base64, const std::string& name) {
    return "From: sender@example.com\nTo: rcpt@example.com\nSubject: report\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\nsee "
           "attached\n"
           "--b1\nContent-Type: application/octet-stream; name=\"" +
           name + "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" +
           name + "\"\n\n" + base64 + "\n--b1--\n";
}

// A TNEF stream (winmail.dat) with one attachment: no tool here writes one.
std::string Tnef(const std::string& name, const std::string& data) {
    // Low byte first: 0x223E9F78 is written as 78 9F 3E 22. The shift binds tighter than the mask,
    // so each pass takes one byte.
    auto put32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    // Level, id and length come first, then the value, then a 16-bit sum of the value's bytes that
    // wraps at 65536. The four version bytes 00 00 01 00 add up to 1, so 01 00 follows them. The
    // loop reads unsigned chars because bytes above 0x7F would otherwise be subtracted.
    auto attribute = [&](std::string& out, uint8_t level, uint32_t id, const std::string& value) {
        out += static_cast<char>(level);
        put32(out, id);
        put32(out, static_cast<uint32_t>(value.size()));
        out += value;
        uint16_t sum = 0;
        for (unsigned char ch : value)
            sum = static_cast<uint16_t>(sum + ch);
        out += static_cast<char>(sum & 0xFF);
        out += static_cast<char>(sum >> 8);
    };
    std::string out;
    // The stream's signature, followed by a two-byte key. The key is built with an explicit length
    // because its second byte is zero and would end a plain literal.
    put32(out, 0x223E9F78);
    out += std::string("\x01\x00", 2);
    std::string version;
    put32(version, 0x00010000);
    attribute(out, 1, 0x00089006, version);                                            // TNEF version
    // This attribute opens the attachment, and the title and data after it belong to it, so it has
    // to come before them.
    attribute(out, 2, 0x00069002, std::string("\x01\x00", 2) + std::string(12, '\0')); // attachment begins
    // The ending zero is part of the value and counts in its length and sum: "pack.zip" is stored
    // as 9 bytes.
    attribute(out, 2, 0x00018010, name + std::string(1, '\0'));                        // its title
    attribute(out, 2, 0x0006800F, data);                                               // its data
    return out;
}

// A RAR archive (format 4) with one stored member: no tool here writes one.
std::string Rar(const std::string& name, const std::string& data) {
    // The header checksum of this format is the low half of a CRC-32; the cast drops the upper 16
    // bits.
    auto crc16 = [](const std::string& b) {
        return static_cast<uint16_t>(
            crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
    };
    auto put = [](std::string& out, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    // The checksum covers everything in the header after its own two bytes, so `body` has to be
    // complete before it comes here. It does not cover the member's data.
    auto block = [&](const std::string& body) {
        std::string out;
        put(out, crc16(body), 2);
        return out + body;
    };
    // The main header. Its size field counts the checksum that block() adds later: 2 + 1 + 2 + 2 +
    // 6 = 13.
    std::string archive;
    archive += static_cast<char>(0x73);
    put(archive, 0, 2);
    put(archive, 13, 2);
    put(archive, 0, 6);
    // The member's header. Its fixed fields take 30 bytes and the checksum 2, so the size field is
    // 32 plus the name: 43 for "payload.exe". A field added here must be counted there too.
    std::string file;
    file += static_cast<char>(0x74);
    put(file, 0x8000, 2);
    put(file, 32 + name.size(), 2);
    // Packed size, then unpacked size: they are equal because the member is stored.
    put(file, data.size(), 4);
    put(file, data.size(), 4);
    file += static_cast<char>(3); // host: Unix
    // This CRC is taken over the unpacked data at its full 32 bits, unlike the header checksums.
    put(file, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())), 4);
    put(file, 0x5A210000, 4);
    file += static_cast<char>(20);
    file += static_cast<char>(0x30); // stored
    put(file, name.size(), 2);
    put(file, 0x20, 4);
    file += name;
    std::string end;
    end += static_cast<char>(0x7B);
    put(end, 0x4000, 2);
    put(end, 7, 2);
    // The member's data follows its header directly, outside any block, and the reader finds the
    // end block by skipping the packed size. The signature is given a length of 7 because its last
    // byte is zero.
    return std::string("Rar!\x1a\x07\x00", 7) + block(archive) + block(file) + data + block(end);
}

// How one test object is made in the workspace from payload.exe (and what else the workspace holds).
struct Container {
    const char* what;
    // Exit codes are not looked at in here: when a tool fails to write its object, Read gives an
    // empty string and the test stops on that.
    std::function<void(const Workspace&)> make;
    const char* object; // the file made
    // It is appended to the scan name as it stands, so it needs its own leading backslash.
    const char* inner;  // the path of the finding below the object ("" for the object itself)
};

const Container kContainers[] = {
    {"zip, deflated",
     [](const Workspace& w) {
         w.Run({"zip", "-q", "obj.zip", "payload.exe"});
     },
     "obj.zip", "\\payload.exe"},
    {"zip, stored",
     [](const Workspace& w) {
         // Stored, the signature is also visible in the archive's raw bytes, yet the test still
         // wants exactly one finding, on the member.
         w.Run({"zip", "-q", "-0", "obj.zip", "payload.exe"});
     },
     "obj.zip", "\\payload.exe"},
    {"zip, bzip2 method",
     [](const Workspace& w) {
         w.Run({"zip", "-q", "-Z", "bzip2", "obj.zip", "payload.exe"});
     },
     "obj.zip", "\\payload.exe"},
    {"zip, LZMA method",
     [](const Workspace& w) {
         // -tzip makes 7z write a zip and -mm picks the method for the member. -y answers its
         // questions, since the tool's input is /dev/null.
         w.Run({"7z", "a", "-bd", "-y", "-tzip", "-mm=LZMA", "obj.zip", "payload.exe"});
     },
     "obj.zip", "\\payload.exe"},
    {"zip, Deflate64 method",
     [](const Workspace& w) {
         w.Run({"7z", "a", "-bd", "-y", "-tzip", "-mm=Deflate64", "obj.zip", "payload.exe"});
     },
     "obj.zip", "\\payload.exe"},
    {"zip, member in a folder",
     [](const Workspace& w) {
         // Write creates the folder on the way. The archive stores the path with a forward slash,
         // and the finding is expected with backslashes.
         w.Write("bin/tool.exe", w.Read("payload.exe"));
         w.Run({"zip", "-q", "-r", "obj.zip", "bin"});
     },
     "obj.zip", "\\bin\\tool.exe"},
    {"7z",
     [](const Workspace& w) {
         w.Run({"7z", "a", "-bd", "-y", "obj.7z", "payload.exe"});
     },
     "obj.7z", "\\payload.exe"},
    {"tar",
     [](const Workspace& w) {
         w.Run({"tar", "cf", "obj.tar", "payload.exe"});
     },
     "obj.tar", "\\payload.exe"},
    {"tar.gz",
     [](const Workspace& w) {
         w.Run({"tar", "czf", "obj.tgz", "payload.exe"});
     },
     "obj.tgz", "\\payload.exe"},
    {"tar.bz2",
     [](const Workspace& w) {
         w.Run({"tar", "cjf", "obj.tbz", "payload.exe"});
     },
     "obj.tbz", "\\payload.exe"},
    {"tar.xz",
     [](const Workspace& w) {
         w.Run({"tar", "cJf", "obj.txz", "payload.exe"});
     },
     "obj.txz", "\\payload.exe"},
    {"arj",
     [](const Workspace& w) {
         w.Run({"arj", "a", "-y", "obj.arj", "payload.exe"});
     },
     "obj.arj", "\\payload.exe"},
    {"cab, compressed",
     [](const Workspace& w) {
         w.Run({"gcab", "-c", "-z", "obj.cab", "payload.exe"});
     },
     "obj.cab", "\\payload.exe"},
    {"cpio",
     [](const Workspace& w) {
         // cpio takes the names to pack from its standard input, here the file "list" that the
         // test writes beforehand, and puts the archive on its standard output.
         w.Run({"cpio", "-o", "-H", "newc"}, "obj.cpio", "list");
     },
     "obj.cpio", "\\payload.exe"},
    {"iso image",
     [](const Workspace& w) {
         // No name extensions are asked for, so the image holds only plain ISO 9660 names in upper
         // case, and the expected path follows that.
         w.Run({"genisoimage", "-quiet", "-o", "obj.iso", "payload.exe"});
     },
     "obj.iso", "\\PAYLOAD.EXE"},
    {"HTML, characters as references",
     [](const Workspace& w) {
         // Each character becomes a decimal reference, 'A' for example "&#65;", so the signature
         // is not in the file's raw bytes and shows only after the references are decoded.
         std::string html = "<html><body><p>";
         for (unsigned char ch : kArchived)
             html += "&#" + std::to_string(ch) + ";";
         w.Write("obj.htm", html + "</p></body></html>");
     },
     "obj.htm", ""},
    // A compressed stream's content is the object itself, decoded; a gzip stream holds the file
    // whose name it stores.
    {"gzip",
     [](const Workspace& w) {
         // Given a file name, gzip stores it in the header even when it writes to standard output;
         // the inner path comes from there.
         w.Run({"gzip", "-c", "payload.exe"}, "obj.gz");
     },
     "obj.gz", "\\payload.exe"},
    {"gzip without a stored name",
     [](const Workspace& w) {
         // -n leaves the name out of the header, so the finding falls back to the object's own
         // path.
         w.Run({"gzip", "-n", "-c", "payload.exe"}, "obj.gz");
     },
     "obj.gz", ""},
    {"bzip2",
     [](const Workspace& w) {
         w.Run({"bzip2", "-c", "payload.exe"}, "obj.bz2");
     },
     "obj.bz2", ""},
    {"xz",
     [](const Workspace& w) {
         w.Run({"xz", "-c", "payload.exe"}, "obj.xz");
     },
     "obj.xz", ""},
    {"MIME mail, base64 attachment",
     [](const Workspace& w) {
         w.Run({"base64", "payload.exe"}, "payload.b64");
         w.Write("obj.eml", Mail(w.Read("payload.b64"), "payload.exe"));
     },
     "obj.eml", "\\payload.exe"},
    {"uuencode",
     [](const Workspace& w) {
         // The first argument is the file to read and the second the name for the "begin" line.
         // Although that name is in the text, the finding is expected on the object itself.
         w.Run({"uuencode", "payload.exe", "payload.exe"}, "obj.uue");
     },
     "obj.uue", ""},
    {"binhex",
     [](const Workspace& w) { w.Write("obj.hqx", binhextest::Encode("payload.exe", w.Read("payload.exe"))); },
     "obj.hqx", ""},
    {"zip in a TNEF stream",
     [](const Workspace& w) {
         // The expected path goes from winmail.dat straight to payload.exe: the attachment's own
         // name, pack.zip, is no step of it.
         w.Run({"zip", "-q", "pack.zip", "payload.exe"});
         w.Write("winmail.dat", Tnef("pack.zip", w.Read("pack.zip")));
     },
     "winmail.dat", "\\payload.exe"},
    {"RTF, embedded object",
     [](const Workspace& w) {
         static const char digits[] = "0123456789abcdef";
         std::string hex;
         // Two digits for each byte and a line break after every 128 digits. 64 bytes give 128
         // digits, the break makes 130, and the next one comes at 258, which is 128 again modulo
         // 130. The decoder therefore has to skip breaks inside the data.
         for (unsigned char ch : w.Read("payload.exe")) {
             hex += digits[ch >> 4];
             hex += digits[ch & 15];
             if (hex.size() % 130 == 128)
                 hex += "\r\n";
         }
         w.Write("obj.rtf",
                 "{\\rtf1\\ansi{\\object\\objemb{\\*\\objclass Package}{\\*\\objdata " + hex + "}}}");
     },
     "obj.rtf", ""},
    {"zip in an RTF object",
     [](const Workspace& w) {
         // The counterpart of the row above: upper-case digits on one unbroken line, no object
         // class, and content that has to be opened in its turn after decoding.
         w.Run({"zip", "-q", "pack.zip", "payload.exe"});
         static const char digits[] = "0123456789ABCDEF";
         std::string hex;
         for (unsigned char ch : w.Read("pack.zip")) {
             hex += digits[ch >> 4];
             hex += digits[ch & 15];
         }
         w.Write("obj.rtf", "{\\rtf1{\\object\\objemb{\\*\\objdata\n" + hex + "\n}}}");
     },
     "obj.rtf", "\\payload.exe"},
    {"PDF, deflated stream", [](const Workspace& w) { w.Write("obj.pdf", Pdf(w.Read("payload.exe"))); },
     "obj.pdf", ""},
    // The library names a document's streams by a hash: the finding has the stream's own path.
    {"OLE2 document",
     [](const Workspace& w) {
         // Only WordDocument carries the signature; the second stream is there so that the path
         // shows which of the two was meant.
         w.Write("obj.doc", ole2test::Build({{"WordDocument", w.Read("payload.exe")}, {"1Table", "table"}}));
     },
     "obj.doc", "\\WordDocument"},
    {"OLE2 document, small stream in a storage",
     [](const Workspace& w) {
         // The name's leading control character is missing from the expected path. The other two
         // streams of the storage are both 21 bytes long, so a stream cannot be told from its
         // neighbour by size alone. The hex escape ends at the 'O'; a name starting with a digit
         // or A to F would be swallowed by it.
         w.Write("obj.doc", ole2test::Build({{"WordDocument", std::string(5000, 'w')}}, "ObjectPool",
                                            {{"\x01Ole10Native", "head " + kArchived + " tail"},
                                             {"CompObj", "same size as the next"},
                                             {"Contents", "same size as the text"}}));
     },
     "obj.doc", "\\ObjectPool\\Ole10Native"},
    // Nested three deep.
    {"zip in zip in zip",
     [](const Workspace& w) {
         // Each archive holds the one made before it, so the path reads in reverse order of
         // making, outermost first.
         w.Run({"zip", "-q", "l1.zip", "payload.exe"});
         w.Run({"zip", "-q", "l2.zip", "l1.zip"});
         w.Run({"zip", "-q", "obj.zip", "l2.zip"});
     },
     "obj.zip", "\\l2.zip\\l1.zip\\payload.exe"},
    {"tar.gz in a zip",
     [](const Workspace& w) {
         // The gzip layer and the tar within it make a single step, inner.tgz; no step is expected
         // for the tar alone.
         w.Run({"tar", "czf", "inner.tgz", "payload.exe"});
         w.Run({"zip", "-q", "obj.zip", "inner.tgz"});
     },
     "obj.zip", "\\inner.tgz\\payload.exe"},
    {"zip in a 7z in a mail",
     [](const Workspace& w) {
         w.Run({"zip", "-q", "pack.zip", "payload.exe"});
         w.Run({"7z", "a", "-bd", "-y", "pack.7z", "pack.zip"});
         w.Run({"base64", "pack.7z"}, "pack.b64");
         w.Write("obj.eml", Mail(w.Read("pack.b64"), "pack.7z"));
     },
     "obj.eml", "\\pack.7z\\pack.zip\\payload.exe"},
};

TEST_F(ContainerTest, SignatureInsideIsFoundWithItsInnerPath) {
    for (const Container& c : kContainers) {
        // Each row gets a directory of its own. zip adds to an archive that already exists, so a
        // leftover obj.zip from an earlier row would bring its old members along.
        Workspace w;
        w.Write("payload.exe", Payload());
        w.Write("list", "payload.exe\n");
        c.make(w);
        std::string bytes = w.Read(c.object);
        // This one is fatal and ends the whole test, while the checks below let the remaining rows
        // run and name the row that failed.
        ASSERT_FALSE(bytes.empty()) << c.what << ": the tool made nothing";
        std::string name = std::string("C:\\scan\\") + c.object;
        Scan scan = ScanBytes(bytes, name);
        EXPECT_EQ(scan.status, AVERR_OK) << c.what;
        // The whole list is compared, so a second report of the same signature, for instance on
        // the outer object, fails as well.
        EXPECT_EQ(scan.findings, (std::vector<Finding>{{"Talvex.Archived", name + c.inner}})) << c.what;
        EXPECT_TRUE(scan.notScanned.empty()) << c.what << ": " << scan.notScanned.size() << " not scanned";
        // The unary plus makes a temporary copy, and gtest's reference parameters bind to that
        // copy instead of the structure's field.
        EXPECT_EQ(+scan.result.dwNotScanned, 0u) << c.what;
    }
}

TEST_F(ContainerTest, UnreadableContentIsNotScannedNeverClean) {
    struct Case {
        const char* what;
        std::vector<std::string> tool;
        const char* object;
        uintptr_t reason;
    };
    const Case cases[] = {
        {"zip with a password",
         {"zip", "-q", "-P", "secret", "obj.zip", "payload.exe"},
         "obj.zip",
         AV_SCANERR_ENCRYPTED},
        {"7z with encrypted names",
         {"7z", "a", "-bd", "-y", "-psecret", "-mhe=on", "obj.7z", "payload.exe"},
         "obj.7z",
         AV_SCANERR_ENCRYPTED},
        {"RAR, which this system does not unpack", {"true"}, "obj.rar", AV_SCANERR_UNSUPPORTED},
        {"zip, a method no one here unpacks",
         {"7z", "a", "-bd", "-y", "-tzip", "-mm=PPMd", "obj.zip", "payload.exe"},
         "obj.zip",
         AV_SCANERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        Workspace w;
        w.Write("payload.exe", Payload());
        // Made for every case but used only by the RAR one, whose tool "true" does nothing and
        // succeeds. The data is compressed first because the member is stored, and a plain payload
        // would be found in the raw bytes.
        w.Write("obj.rar", Rar("payload.exe", ZlibCompress(Payload()))); // no raw signature
        ASSERT_EQ(w.Run(c.tool), 0) << c.what;
        Scan scan = ScanBytes(w.Read(c.object), "obj");
        EXPECT_TRUE(scan.findings.empty()) << c.what;
        // Fatal, because the next line reads the first entry. Only its reason is compared, not its
        // path.
        ASSERT_FALSE(scan.notScanned.empty()) << c.what;
        EXPECT_EQ(scan.notScanned[0].second, c.reason) << c.what;
        EXPECT_GE(+scan.result.dwNotScanned, 1u) << c.what;
    }
}

// A compressed stream cut short gives its first part: the object is reported as truncated.
TEST_F(ContainerTest, CutStreamsAreReportedTruncated) {
    std::string text;
    // The multiplication wraps modulo 2^32 and scatters the numbers: 0, 2654435761, 1013904226 and
    // so on. Such text packs poorly, so the streams stay long and a cut takes away a real part of
    // the content.
    for (uint32_t i = 0; text.size() < 300000; ++i)
        text += std::to_string(i * 2654435761u) + (i % 9 == 0 ? "\n" : " ");
    // The signature goes last, so that any sizeable cut loses it.
    box.Write("long.txt", text + kArchived);
    box.Run({"gzip", "-c", "long.txt"}, "long.gz");
    box.Run({"xz", "-c", "long.txt"}, "long.xz");
    // The gzip stream stores its file's name: the cut is that file's.
    for (const auto& [name, where] : {std::pair{"long.gz", "C:\\obj\\long.txt"}, {"long.xz", "C:\\obj"}}) {
        std::string whole = box.Read(name);
        ASSERT_GT(whole.size(), 1000u) << name;
        // The whole stream is scanned first: this shows that the finding missing below is due to
        // the cut.
        EXPECT_EQ(ScanBytes(whole, "C:\\obj").findings.size(), 1u) << name;
        // Keeps the first seven tenths; multiplying before dividing keeps the integer arithmetic
        // exact enough, 1005 bytes giving 703.
        Scan cut = ScanBytes(whole.substr(0, whole.size() * 7 / 10), "C:\\obj");
        EXPECT_TRUE(cut.findings.empty()) << name;
        EXPECT_EQ(cut.notScanned,
                  (std::vector<std::pair<std::string, uintptr_t>>{{where, AV_SCANERR_TRUNCATED}}))
            << name;
    }
    // Two gzip members one after the other are one whole stream.
    box.Write("short.txt", "first part\n");
    box.Run({"gzip", "-c", "short.txt"}, "short.gz");
    // The signature is in the second member only, so a decoder that stops at the end of the first
    // would miss it.
    Scan joined = ScanBytes(box.Read("short.gz") + box.Read("long.gz"), "C:\\obj");
    EXPECT_EQ(joined.findings.size(), 1u);
    EXPECT_TRUE(joined.notScanned.empty());
}

// Limits given at initialisation: what lies beyond them is reported as not scanned, on the member
// that holds it.
TEST_F(ContainerTest, LimitsGiveNotScannedReportsNeverClean) {
    box.Write("payload.exe", Payload());
    box.Run({"zip", "-q", "l1.zip", "payload.exe"});
    box.Run({"zip", "-q", "l2.zip", "l1.zip"});
    box.Run({"zip", "-q", "obj.zip", "l2.zip"});
    std::string nested = box.Read("obj.zip");
    // The signature lies behind 200000 bytes, well past the 65536 that the byte limits below
    // allow.
    box.Write("big.txt", std::string(200000, 'x') + kArchived);
    box.Run({"zip", "-q", "big.zip", "big.txt"});
    box.Run({"tar", "czf", "big.tgz", "big.txt"});
    box.Write("a.txt", "one");
    box.Write("b.txt", "two");
    box.Write("c.txt", "three " + std::string(2000, 'c') + kArchived); // deflated: not in the raw bytes
    // zip keeps the order of its arguments, so c.txt with the signature is the third member and
    // falls outside a limit of two.
    box.Run({"zip", "-q", "many.zip", "a.txt", "b.txt", "c.txt"});

    struct Case {
        const char* what;
        uint16_t limit;
        uintptr_t value;
        // The object's bytes, not a file name.
        std::string object;
        std::string where; // the path that carries the report
        uintptr_t reason;
    };
    // With a depth of 2, obj.zip and l2.zip are opened and l1.zip would be the third, so it
    // carries the report. The byte limit is reported on the member in a zip but on the object
    // itself in a tar.gz, and the member limit on the archive.
    const Case cases[] = {
        {"depth", AVP_MAX_DEPTH, 2, nested, "C:\\obj\\l2.zip\\l1.zip", AV_SCANERR_TOO_DEEP},
        {"bytes of a member", AVP_MAX_BYTES, 65536, box.Read("big.zip"), "C:\\obj\\big.txt",
         AV_SCANERR_LIMIT},
        {"bytes of an object", AVP_MAX_BYTES, 65536, box.Read("big.tgz"), "C:\\obj", AV_SCANERR_LIMIT},
        {"members", AVP_MAX_MEMBERS, 2, box.Read("many.zip"), "C:\\obj", AV_SCANERR_LIMIT},
    };
    for (const Case& c : cases) {
        // Limits are handed over when an engine is opened, so each case opens its own. The
        // fixture's engine keeps the defaults and serves for the counter-check at the end of the
        // loop.
        OpenEngine limited(lib, ShippedEngineDir(), {AV_PARAM{AV_PARAM_SIZE, c.limit, 4, c.value}});
        ASSERT_EQ(limited.status, AVERR_OK) << c.what;
        Scan scan = ScanBytes(c.object, "C:\\obj", &limited);
        EXPECT_TRUE(scan.findings.empty()) << c.what;
        EXPECT_EQ(scan.notScanned, (std::vector<std::pair<std::string, uintptr_t>>{{c.where, c.reason}}))
            << c.what;
        EXPECT_EQ(+scan.result.dwNotScanned, 1u) << c.what;
        // Within the defaults the same object gives its finding.
        EXPECT_EQ(ScanBytes(c.object, "C:\\obj").findings.size(), 1u) << c.what;
    }
}

// An infected file with a zip archive after it: the archive's members are scanned, and the bytes
// around the archive too.
TEST_F(ContainerTest, BytesAroundAnArchiveAreScanned) {
    box.Write("clean.txt", "nothing to see");
    box.Run({"zip", "-q", "clean.zip", "clean.txt"});
    std::string zip = box.Read("clean.zip");
    // An end record alone: 4 signature bytes and 18 zero bytes, which say no members and no
    // comment.
    const std::string bareEnd = std::string("PK\x05\x06", 4) + std::string(18, '\0'); // an empty archive
    // Where bytes come before the archive, the offsets stored in it no longer match positions in
    // the object. The archive's own member has no signature, so the single finding must come from
    // the surrounding bytes and carry the object's path.
    for (const std::string& object :
         {TestFile() + zip, zip + TestFile(), "MZ" + TestFile() + std::string(100, 'z') + zip,
          TestFile() + bareEnd}) {
        Scan scan = ScanBytes(object, "C:\\obj.exe");
        EXPECT_EQ(scan.findings, (std::vector<Finding>{{"EICAR-Test-File", "C:\\obj.exe"}}));
    }
    // A member found both in the archive's bytes (stored) and as a member is reported once, for
    // the member.
    box.Write("eicar.com", TestFile());
    box.Run({"zip", "-q", "-0", "stored.zip", "eicar.com"});
    Scan scan = ScanBytes(box.Read("stored.zip"), "C:\\s.zip");
    EXPECT_EQ(scan.findings, (std::vector<Finding>{{"EICAR-Test-File", "C:\\s.zip\\eicar.com"}}));
}

// An object over 4 GiB (sparse on disk) with a signature in its last bytes: its size is reported
// in full and its end is reached.
TEST_F(ContainerTest, ObjectOverFourGibibytesIsScannedToItsEnd) {
    // 4294971392 bytes. Cut to 32 bits this would be 4096, so a size or offset kept too narrow
    // shows at once. The shift has to be done in 64 bits.
    const uint64_t size = (uint64_t{4} << 30) + 4096;
    std::string path = box.Path("huge.bin");
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length without writing: the gap reads as zeros and takes up next to no disk
        // space.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        const std::string tail = TestFile();
        // The signature ends ten bytes before the end of the file, so those ten zero bytes follow
        // it.
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size() - 10)),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    ScanObject object = ScanObject::OfFile(path, "C:\\scan\\huge.bin");
    AV_SCANRESULT result{};
    result.wSize = AV_SCANRESULT_SIZE;
    ASSERT_EQ(object.Scan(lib, engine->Handle(), {AVP_SCAN_ARCHIVES}, &result), AVERR_OK);
    // Exactly one size is expected, and it needs a uintptr_t of 64 bits to hold it.
    EXPECT_EQ(object.Values(AVM_OBJECT_SIZE), (std::vector<uintptr_t>{static_cast<uintptr_t>(size)}));
    EXPECT_EQ(object.Found(), (Names{"EICAR-Test-File"}));
    EXPECT_EQ(+result.dwNotScanned, 0u);
}

TEST_F(ContainerTest, DamagedZipMembersAreCountedNotScanned) {
    std::string zip =
        ziptest::Build({{"a.txt", std::string(5000, 'a') + kArchived, 8}, {"b.txt", "bbbb", 8}});
    // Cut the first member's deflated data in the middle.
    std::string damaged = zip;
    // A zip local header takes 30 bytes and "a.txt" five more, so without an extra field the
    // packed data starts at 35. Bytes 40 to 49 then lie inside it, and the headers stay readable.
    for (size_t i = 40; i < 50; ++i)
        damaged[i] = static_cast<char>(0xFF);
    Scan scan = ScanBytes(damaged, "C:\\d.zip");
    // One report only: the damage to a.txt must not spread to b.txt.
    EXPECT_EQ(scan.notScanned,
              (std::vector<std::pair<std::string, uintptr_t>>{{"C:\\d.zip\\a.txt", AV_SCANERR_CORRUPT}}));
    EXPECT_EQ(+scan.result.dwNotScanned, 1u);
}

// One engine unpacks on several threads at once, each scan with its own findings.
TEST_F(ContainerTest, OneEngineUnpacksOnSeveralThreadsAtOnce) {
    box.Write("payload.exe", Payload());
    box.Run({"tar", "czf", "inner.tgz", "payload.exe"});
    box.Run({"zip", "-q", "infected.zip", "inner.tgz"});
    // The same file names are used again, so both archives have the same inner path and differ
    // only in content.
    box.Write("payload.exe", "nothing here");
    box.Run({"tar", "czf", "inner.tgz", "payload.exe"});
    box.Run({"zip", "-q", "clean.zip", "inner.tgz"});
    const std::string infected = box.Read("infected.zip"), clean = box.Read("clean.zip");
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Neighbouring threads work on different archives in the same round, and each
                // thread alternates, five of each. A finding that leaked from one scan into
                // another would break the comparison.
                bool bad = (i + t) % 2 == 0;
                // Every scan has its own object; only the library, the engine and the two constant
                // strings are shared.
                ScanObject object(bad ? infected : clean, "C:\\obj.zip");
                if (object.Scan(lib, engine->Handle(), {AVP_SCAN_ARCHIVES}) == AVERR_OK &&
                    Findings(object) == (bad ? std::vector<Finding>{{"Talvex.Archived",
                                                                     "C:\\obj.zip\\inner.tgz\\payload.exe"}}
                                             : std::vector<Finding>{}))
                    ++right;
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Four threads with ten scans each. The count is checked after the joins, so no gtest check
    // runs inside a thread.
    EXPECT_EQ(right.load(), 40);
}

// The caller's stop question reaches into the unpacking: the object is abandoned there.
TEST_F(ContainerTest, StopQuestionEndsTheUnpacking) {
    // 3 MiB of content, enough to have the question asked again while the unpacking is still under
    // way.
    box.Write("big.txt", std::string(3 << 20, 'q') + kArchived);
    box.Run({"tar", "czf", "big.tgz", "big.txt"});
    box.Run({"zip", "-q", "big.zip", "big.txt"});
    for (const char* name : {"big.tgz", "big.zip"}) {
        ScanObject object(box.Read(name), "C:\\obj");
        object.StopAfterQuestions(1); // the first is asked before any byte is read
        EXPECT_EQ(object.Scan(lib, engine->Handle(), {AVP_SCAN_ARCHIVES}), AVERR_STOPPED) << name;
        EXPECT_TRUE(object.Found().empty()) << name;
        // The first question lets the scan go on, the second stops it, and no further one may
        // follow. The object must still be closed properly, as the next two checks require.
        EXPECT_EQ(object.stopQuestions, 2) << name;
        EXPECT_EQ(object.Messages().back(), AVM_CLOSED) << name;
        EXPECT_EQ(object.opens, object.closes) << name;
    }
}

// Outside databases in the engine directory are loaded beside our signatures and named.
TEST_F(ContainerTest, OutsideDatabaseIsLoadedAndFindsInsideContainers) {
    // A private copy of the engine directory, so that databases can be added without touching the
    // shipped one.
    Workspace dir;
    for (const char* name : {"txscan32.dat", "txextra1.dat"})
        std::filesystem::copy_file(ShippedEngineDir() + "/" + name, dir.Path(name));
    const std::string marker = "TALVEX-OUTSIDE-MARKER";
    std::string hex;
    for (unsigned char ch : marker) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    // The fields are the name, target type 0 for any kind of file, offset * for any position, and
    // the bytes to match in hex.
    dir.Write("local.ndb", "Talvex.Outside.Marker:0:*:" + hex + "\n");
    OpenEngine withDb(lib, dir.Path(""));
    ASSERT_EQ(withDb.status, AVERR_OK);
    EXPECT_EQ(withDb.databases, (Names{"local.ndb"}));

    box.Write("note.txt", "abc " + marker + " def");
    box.Run({"tar", "czf", "obj.tgz", "note.txt"});
    Scan scan = ScanBytes(box.Read("obj.tgz"), "C:\\obj.tgz", &withDb);
    ASSERT_EQ(scan.findings.size(), 1u);
    // rfind with position 0 tests for a prefix, so the reported name may carry a suffix.
    EXPECT_EQ(scan.findings[0].name.rfind("Talvex.Outside.Marker", 0), 0u) << scan.findings[0].name;
    EXPECT_EQ(scan.findings[0].path, "C:\\obj.tgz\\note.txt");
    // Without it, nothing is found and nothing is named.
    EXPECT_TRUE(engine->databases.empty());
    EXPECT_TRUE(ScanBytes(box.Read("obj.tgz"), "C:\\obj.tgz").findings.empty());

    // A damaged database is left out with its reason; the engine works on.
    dir.Write("broken.ndb", "this is no database line\n");
    // An engine opened anew, since the one above was opened before the broken file existed.
    // Opening still succeeds, only the good database is named, and the bad one leaves one error
    // and a warning condition.
    OpenEngine damaged(lib, dir.Path(""));
    ASSERT_EQ(damaged.status, AVERR_OK);
    EXPECT_EQ(damaged.databases, (Names{"local.ndb"}));
    EXPECT_EQ(damaged.errors.size(), 1u);
    EXPECT_EQ(damaged.language.wCondition2, ENGINE_COND_WARN);
}

} // namespace

// With containers left closed, an archive is matched as its bytes only, but a mail message or the
// scan file of one MIME part (an almost empty header block, the part's headers, its body still
// encoded) is decoded all the same: an encoded body hides its bytes from the matcher.
TEST_F(ContainerTest, MailBodiesAreDecodedWhenContainersStayClosed) {
    Workspace w;
    w.Write("payload.exe", Payload());
    w.Run({"base64", "payload.exe"}, "payload.b64");
    // The exit code matters here: the zip is expected to give no finding, and an empty object from
    // a failed tool would pass for the wrong reason.
    ASSERT_EQ(w.Run({"zip", "-q", "obj.zip", "payload.exe"}), 0);
    const std::string body = w.Read("payload.b64");
    const std::string part = "Content-Type: application/octet-stream; name=\"payload.exe\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n";
    // First the scan file of a single part, with no boundary and with mixed line endings in its
    // headers, then a full multipart message.
    for (const std::string& object :
         {"Subject: \nMIME-Version: \n" + part + body, Mail(body, "payload.exe")}) {
        // The empty flag list replaces the default that opens archives; the null pointer selects
        // the fixture's engine.
        Scan closed = ScanBytes(object, "obj", nullptr, {});
        EXPECT_EQ(closed.findings.size(), 1u) << object.substr(0, 40);
    }
    Scan zip = ScanBytes(w.Read("obj.zip"), "obj.zip", nullptr, {});
    // The member is deflated, so its signature is not in the raw bytes. Leaving the archive closed
    // on request does not count as not scanned either.
    EXPECT_TRUE(zip.findings.empty());
    EXPECT_TRUE(zip.notScanned.empty());
}
