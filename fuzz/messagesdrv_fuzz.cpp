// Feeds bytes as messages.drv to its reader.  The first byte chooses how: even, the rest is the file
// as stored; odd, the rest is the plain image, given the banner and a matching checksum and then
// scrambled, so that the directory and section walks are reached as well.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "base/diag/CVH_UT_Messages.h"
#include "base/diag/CVH_UT_MsgFileFormat.h"

namespace {

// The file the reader is given, in a directory of this process's own, removed at exit.
class FuzzFile {
  public:
    FuzzFile() {
        char dir[] = "/tmp/messagesdrv_fuzz_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::abort();
        }
        m_dir = dir;
        m_path = m_dir + "/messages.drv";
    }
    ~FuzzFile() {
        std::remove(m_path.c_str());
        rmdir(m_dir.c_str());
    }
    const std::string& Path() const { return m_path; }

  private:
    std::string m_dir;
    std::string m_path;
};

const std::string& FilePath() {
    static const FuzzFile file;
    return file.Path();
}

std::vector<uint8_t> StoredImage(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    if (image.size() < MSGFILE_PLAIN_SIZE) {
        image.resize(MSGFILE_PLAIN_SIZE, 0);
    }
    std::memset(image.data(), 0, MSGFILE_BANNER_SIZE);
    std::memcpy(image.data(), MSGFILE_BANNER, sizeof(MSGFILE_BANNER) - 1);
    WORD wSum = 0;
    for (size_t p = MSGFILE_PLAIN_SIZE; p < image.size(); ++p) {
        wSum = (WORD)(wSum + image[p]);
    }
    image[MSGFILE_SEED_OFFSET] = (uint8_t)(wSum & 0xFF);
    image[MSGFILE_SEED_OFFSET + 1] = (uint8_t)(wSum >> 8);
    BYTE key[MSGFILE_KEY_SIZE];
    MsgFileDeriveKey(wSum, key);
    for (size_t p = MSGFILE_PLAIN_SIZE; p < image.size(); ++p) {
        image[p] ^= key[p % MSGFILE_KEY_SIZE];
    }
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> file =
        (data[0] & 1) ? StoredImage(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
    FILE* out = std::fopen(FilePath().c_str(), "wb");
    if (out == nullptr) {
        return 0;
    }
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);

    WORD wAsked = size >= 3 ? (WORD)(data[1] | (data[2] << 8)) : 0;
    CVH_UT_Messages reader(CVH_UT_String(FilePath().c_str()), MSGFILE_CODE_OA, (data[0] & 2) ? 16 : 0, FALSE);
    CVH_UT_String text;
    for (WORD wNumber : {(WORD)0, (WORD)1, (WORD)5, (WORD)0x3765, (WORD)0x8000, (WORD)0x8003, wAsked}) {
        reader.GetMessage(&text, wNumber);
    }
    reader.PreLoad(0, 40);
    reader.PreLoad(0x8000, 0x8020);
    reader.GetChecksum("OA");
    reader.GetChecksum("LONGNAME");
    return 0;
}
