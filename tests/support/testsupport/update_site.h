// Test helper: an update site of the streaming-update library in a temporary directory, written with
// tools/flowsite (key pair, signed archives with their manifests, an enciphered catalogue), and
// lighttpd serving it on a loopback port (it sends ETags and answers If-None-Match with 304).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/child_process.h"

namespace testsupport {

class Lighttpd {
  public:
    // Serves `documentRoot`; its configuration and logs go to `workDirectory`.  With a rate, every
    // connection is held to that many kilobytes a second.
    Lighttpd(const std::string& documentRoot, const std::string& workDirectory, int kilobytesPerSecond = 0);
    bool Running() const { return m_port > 0; }
    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string ErrorLog() const;

  private:
    std::string m_work;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

struct SiteItem {
    std::string name;
    std::string file;
    std::string installation;
    std::string version;
    std::string content;
    std::string dependency; // the manifest's dependency value, "" for none
};

struct SiteArchive {
    std::string section;
    std::string filename;
    int period = 60;
    std::string engine = "1+";
    std::string rule = "1+";
    std::string provides;
    std::vector<SiteItem> items;
};

class UpdateSite {
  public:
    // A key pair of `bits` bits under `directory`/keys, the site under `directory`/www.
    UpdateSite(const std::string& directory, int bits = 2048);

    const std::string& KeyHash() const { return m_keyHash; }
    std::string KeyFile() const { return m_dir + "/keys/public.key"; }
    std::string FingerprintFile() const { return m_dir + "/keys/fingerprint"; }
    std::string PrivateKey() const { return m_dir + "/keys/private.pem"; }
    std::string DocumentRoot() const { return m_dir + "/www"; }
    // Where the key hash's files go: the document root and the key hash.
    std::string SiteDirectory() const { return DocumentRoot() + "/" + m_keyHash; }

    // The manifest text with SHA-256 (current scheme) or MD5 (old scheme) sums of the items.
    std::string ManifestText(const SiteArchive& archive) const;
    // Signs the manifest (the given text, else ManifestText) with `privateKey` (default: the site's)
    // and zips it with its signature and the items into the site directory.
    void WriteArchive(const SiteArchive& archive, const std::string& manifest = std::string(),
                      const std::string& privateKey = std::string()) const;
    // An archive whose manifest is `manifest` but whose signature is that of `signedText`.
    void WriteArchiveSignedOver(const SiteArchive& archive, const std::string& manifest,
                                const std::string& signedText) const;
    std::string CatalogueText(const std::vector<SiteArchive>& archives,
                              const std::string& extra = std::string()) const;
    // The catalogue as `ini` in the site directory: enciphered when the name ends in ".sig".
    void WriteCatalogue(const std::vector<SiteArchive>& archives, const std::string& ini = "update.ini.sig",
                        const std::string& extra = std::string()) const;
    // Runs tools/flowsite; throws std::runtime_error with its output when it fails.
    static void Flowsite(const std::vector<std::string>& args);

  private:
    std::string m_dir;
    bool m_legacy;
    std::string m_keyHash;
};

// Bytes that do not compress: the items of archives whose size matters.
std::string NoiseBytes(size_t size, uint32_t seed);

// The records of the Application log of a Windows-side root as tools/eventlog prints them, one a line.
std::vector<std::string> EventLogLines(const std::string& winRoot);

} // namespace testsupport
