// Writing update sites with tools/flowsite and serving them with lighttpd.
#include "testsupport/update_site.h"

#include <chrono>
#include <filesystem>
#include <openssl/evp.h>
#include <stdexcept>
#include <thread>

#include "testsupport/files.h"
#include "testsupport/ports.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string HexDigest(const EVP_MD* md, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i)
        text += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return text;
}

std::string LighttpdConfiguration(const std::string& root, const std::string& work, int port, int rate) {
    return (rate > 0 ? "connection.kbytes-per-second = " + std::to_string(rate) + "\n" : std::string()) +
           "server.document-root = \"" + root + "\"\n" + "server.port = " + std::to_string(port) + "\n" +
           "server.bind = \"127.0.0.1\"\n" +
           // A site rewritten within one second must not be answered from cached file states.
           "server.stat-cache-engine = \"disable\"\n" + "server.errorlog = \"" + work + "/error.log\"\n" +

           "mimetype.assign = ( \".zip\" => \"application/zip\", \".sig\" => "
           "\"application/x-flowupd-signed\", \".ini\" => \"text/plain\" )\n";
}

} // namespace

// Port 0 means no server: m_port is set once a connection is accepted, and after three failed
// attempts the constructor returns with it still 0 instead of throwing. The -slow suffix keeps the
// configuration and log of a limited server apart from those of an unlimited one in the same work
// directory.
Lighttpd::Lighttpd(const std::string& documentRoot, const std::string& workDirectory, int kilobytesPerSecond)
    : m_work(workDirectory + "/lighttpd" + (kilobytesPerSecond ? "-slow" : "")) {
    std::error_code ec;
    fs::create_directories(m_work, ec);
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        // Another process may take the port before lighttpd binds it, so each attempt asks for a
        // port again and rewrites the configuration.
        int port = FreeLoopbackPort();
        WriteWholeFile(m_work + "/lighttpd.conf",
                       LighttpdConfiguration(documentRoot, m_work, port, kilobytesPerSecond));
        ChildOptions options = SharedStreams();
        options.inputFile = "/dev/null";
        options.ownGroup = true;
        // With -D lighttpd stays in the foreground, so the child watched here is the server
        // itself.
        m_process = std::make_unique<ChildProcess>(
            "/usr/sbin/lighttpd", std::vector<std::string>{"-D", "-f", m_work + "/lighttpd.conf"}, options);
        // Up to 400 waits of 10 ms, about four seconds; a server that exits early, for instance
        // because its port is taken, ends the wait at once.
        for (int i = 0; i < 400 && m_process->Started() && m_process->Running(); ++i) {
            if (AcceptsOnLoopback(port)) {
                m_port = port;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_port == 0)
            m_process->Kill();
    }
}

std::string Lighttpd::ErrorLog() const {
    return ReadWholeFile(m_work + "/error.log");
}

void UpdateSite::Flowsite(const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(TALVEX_BIN_DIR) + "/flowsite"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult result = RunProcess(argv, std::chrono::seconds(60));
    if (result.exitCode != 0)
        throw std::runtime_error("flowsite failed: " + result.output);
}

// The key pair is made first, since the fingerprint read afterwards comes from keygen. The key
// length also picks the manifest digest: 1024 bits gives md5sum lines, 2048 gives sha256sum lines.
UpdateSite::UpdateSite(const std::string& directory, int bits) : m_dir(directory), m_legacy(bits <= 1088) {
    fs::create_directories(m_dir + "/keys");
    Flowsite({"keygen", m_dir + "/keys", std::to_string(bits)});
    m_keyHash = ReadWholeFile(FingerprintFile());
    while (!m_keyHash.empty() && m_keyHash.back() == '\n')
        m_keyHash.pop_back();
    fs::create_directories(SiteDirectory());
}

// The digests are taken from item.content, the same bytes WriteArchive puts in the archive, so a
// manifest made here matches its files. Empty installation and dependency values leave their lines
// out.
std::string UpdateSite::ManifestText(const SiteArchive& archive) const {
    std::string text = "# manifest of " + archive.section + "\n";
    for (const auto& item : archive.items) {
        text += "[" + item.name + "]\n";
        text += "filename=" + item.file + "\n";
        if (!item.installation.empty())
            text += "installation=" + item.installation + "\n";
        text += "version=" + item.version + "\n";
        if (m_legacy)
            text += "md5sum=" + HexDigest(EVP_md5(), item.content) + "\n";
        else
            text += "sha256sum=" + HexDigest(EVP_sha256(), item.content) + "\n";
        if (!item.dependency.empty())
            text += "dependency=" + item.dependency + "\n";
    }
    return text;
}

// An empty manifest or privateKey stands for the generated text or the site's own key. Passing
// them makes it possible to build an archive whose manifest disagrees with its files, or one
// signed with another key.
void UpdateSite::WriteArchive(const SiteArchive& archive, const std::string& manifest,
                              const std::string& privateKey) const {
    std::string work = m_dir + "/build/" + archive.section;
    fs::remove_all(work);
    fs::create_directories(work);
    WriteWholeFile(work + "/manifest.ini", manifest.empty() ? ManifestText(archive) : manifest);
    std::vector<std::string> args{"archive", privateKey.empty() ? PrivateKey() : privateKey,
                                  SiteDirectory() + "/" + archive.filename, work + "/manifest.ini"};
    for (const auto& item : archive.items) {
        WriteWholeFile(work + "/" + item.file, item.content);
        args.push_back(work + "/" + item.file);
    }
    fs::remove(SiteDirectory() + "/" + archive.filename);
    Flowsite(args);
}

// Makes an archive whose signature does not belong to its manifest, unless both texts are equal:
// signedText is signed, then manifest takes its place under the same file name.
void UpdateSite::WriteArchiveSignedOver(const SiteArchive& archive, const std::string& manifest,
                                        const std::string& signedText) const {
    std::string work = m_dir + "/build/" + archive.section;
    fs::remove_all(work);
    fs::create_directories(work);
    WriteWholeFile(work + "/manifest.ini", signedText);
    Flowsite({"sign", PrivateKey(), work + "/manifest.ini"});
    // This has to follow the signing: manifest.ini.sig stays as it was and still covers
    // signedText.
    WriteWholeFile(work + "/manifest.ini", manifest);
    std::vector<std::string> args{"zip", SiteDirectory() + "/" + archive.filename, work + "/manifest.ini",
                                  work + "/manifest.ini.sig"};
    for (const auto& item : archive.items) {
        WriteWholeFile(work + "/" + item.file, item.content);
        args.push_back(work + "/" + item.file);
    }
    fs::remove(SiteDirectory() + "/" + archive.filename);
    Flowsite(args);
}

std::string UpdateSite::CatalogueText(const std::vector<SiteArchive>& archives,
                                      const std::string& extra) const {
    // extra stands ahead of the first archive section, so plain settings in it belong to none of
    // the archives.
    std::string text = "# update catalogue\n" + extra;
    for (const auto& archive : archives) {
        text += "[" + archive.section + "]\n";
        text += "filename=" + archive.filename + "\n";
        text += "period=" + std::to_string(archive.period) + "\n";
        text += "engine=" + archive.engine + "\n";
        text += "rule=" + archive.rule + "\n";
        if (!archive.provides.empty())
            text += "provides=" + archive.provides + "\n";
    }
    return text;
}

void UpdateSite::WriteCatalogue(const std::vector<SiteArchive>& archives, const std::string& ini,
                                const std::string& extra) const {
    std::string text = CatalogueText(archives, extra);
    std::string target = SiteDirectory() + "/" + ini;
    // The name decides the form: server.ini is written plain, server.ini.sig goes through
    // encipher. The length test comes first because size() - 4 would wrap round for a shorter name
    // and compare would throw.
    if (ini.size() < 4 || ini.compare(ini.size() - 4, 4, ".sig") != 0) {
        WriteWholeFile(target, text);
        return;
    }
    std::string plain = m_dir + "/build/catalogue.ini";
    fs::create_directories(m_dir + "/build");
    WriteWholeFile(plain, text);
    Flowsite({"encipher", PrivateKey(), plain, target});
}

std::string NoiseBytes(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    for (auto& c : data) {
        // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on each run. The
        // top byte is used because the low bits of such a generator repeat soon. Seed 0 steps to
        // 1013904223, whose top byte is 60.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return data;
}

std::vector<std::string> EventLogLines(const std::string& winRoot) {
    ProcessResult result = RunProcess({std::string(TALVEX_BIN_DIR) + "/eventlog", "--root", winRoot});
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < result.output.size()) {
        size_t end = result.output.find('\n', at);
        // A last line without a newline still counts, and a final newline adds no empty line:
        // "a\nb" and "a\nb\n" both give two lines. An empty line in between is kept.
        if (end == std::string::npos)
            end = result.output.size();
        lines.push_back(result.output.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

} // namespace testsupport
