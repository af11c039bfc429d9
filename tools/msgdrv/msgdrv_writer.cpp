// Layout of messages.drv from the parsed catalogue.  The plain image is built first; its sum from
// offset 50 on becomes the seed of the key that scrambles it.
#include "msgdrv_writer.h"

#include <cstring>
#include <map>
#include "base/diag/CVH_UT_MsgFileFormat.h"

namespace msgdrv {

namespace {

void PutWord(std::vector<uint8_t>& image, size_t at, uint16_t value) {
    // Low byte first: 0x3765 is stored as 65 37. The image must already reach past the second
    // byte, since nothing is appended here.
    image[at] = static_cast<uint8_t>(value & 0xFF);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutDword(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Records for every number from the section's first number up to its last text; gaps are empty.
std::vector<uint8_t> BuildSection(const std::map<uint16_t, const std::string*>& texts, uint32_t first) {
    std::vector<uint8_t> section;
    if (!texts.empty()) {
        uint32_t last = texts.rbegin()->first;
        // The counter is wider than the 16-bit numbers on purpose: with a last number of FFFF, a
        // 16-bit counter would wrap to 0 and the loop would never end.
        for (uint32_t number = first; number <= last; ++number) {
            auto it = texts.find(static_cast<uint16_t>(number));
            if (it == texts.end()) {
                section.push_back(0);
                continue;
            }
            // A record is one length byte and then the text without a terminator. The length is
            // not checked here; the catalogue's limit on text size keeps it from being cut off.
            section.push_back(static_cast<uint8_t>(it->second->size()));
            section.insert(section.end(), it->second->begin(), it->second->end());
        }
    }
    section.push_back(MSGFILE_END_OF_SECTION);
    return section;
}

} // namespace

std::vector<uint8_t> BuildMessageFile(const std::vector<Message>& messages) {
    const std::vector<SectionInfo>& sections = Sections();
    std::map<Section, std::map<uint16_t, const std::string*>> bySection;
    for (const Message& m : messages) {
        // Stores pointers into messages, so no text is copied until BuildSection runs.
        bySection[m.section][m.number] = &m.text;
    }

    // Both tables have one entry more than there are sections, for the end marker: 8 sections take
    // 9 entries.
    const size_t directorySize = (sections.size() + 1) * sizeof(MSGFILE_DIRENTRY);
    const size_t checksumsSize = (sections.size() + 1) * sizeof(MSGFILE_CHECKSUM);
    const size_t directoryAt = MSGFILE_HEADER_SIZE;
    const size_t checksumsAt = directoryAt + directorySize;

    std::vector<uint8_t> image(checksumsAt + checksumsSize, 0);
    std::memcpy(image.data(), MSGFILE_BANNER, sizeof(MSGFILE_BANNER) - 1);
    static_assert(sizeof(MSGFILE_BANNER) - 1 <= MSGFILE_BANNER_SIZE);
    PutWord(image, MSGFILE_WORDS_OFFSET, static_cast<uint16_t>(sections.size()));
    PutWord(image, MSGFILE_WORDS_OFFSET + 2,
            static_cast<uint16_t>(messages.size() > 0xFFFF ? 0xFFFF : messages.size()));
    image[MSGFILE_VERSION_OFFSET] = 1;
    image[MSGFILE_VERSION_OFFSET + 1] = 0;
    PutDword(image, MSGFILE_DIRECTORY_PTR, static_cast<uint32_t>(directoryAt));
    PutDword(image, MSGFILE_CHECKSUMS_PTR, static_cast<uint32_t>(checksumsAt));

    for (size_t i = 0; i < sections.size(); ++i) {
        const SectionInfo& info = sections[i];
        // Records carry no numbers; their position counts from first. All sections but extra start
        // at 0, so a common section whose lowest text is 3300 hex begins with 13056 empty records.
        uint32_t first = info.section == Section::Extra ? MSGFILE_EXTRA_FIRST : 0;
        // A section without messages gets an empty map here and still receives its directory
        // entry, checksum and end marker.
        std::vector<uint8_t> section = BuildSection(bySection[info.section], first);
        uint32_t sum = 0;
        for (uint8_t b : section) {
            sum += b;
        }
        size_t entry = directoryAt + i * sizeof(MSGFILE_DIRENTRY);
        PutWord(image, entry, info.code);
        // The current size is the offset at which this section will start, so it must be taken
        // before the insert below.
        PutDword(image, entry + 2, static_cast<uint32_t>(image.size()));
        size_t record = checksumsAt + i * sizeof(MSGFILE_CHECKSUM);
        // Copied without its terminator; the image was created zeroed, so unused bytes of the name
        // stay 0.
        std::memcpy(&image[record], info.checksumName, std::strlen(info.checksumName));
        PutDword(image, record + 8, sum);
        image.insert(image.end(), section.begin(), section.end());
    }
    PutWord(image, directoryAt + sections.size() * sizeof(MSGFILE_DIRENTRY), MSGFILE_END_OF_DIRECTORY);
    image[checksumsAt + sections.size() * sizeof(MSGFILE_CHECKSUM)] = MSGFILE_END_OF_CHECKSUMS;

    uint16_t seed = 0;
    for (size_t p = MSGFILE_PLAIN_SIZE; p < image.size(); ++p) {
        // The sum wraps at 16 bits: 65535 plus 2 gives 1. It is taken over the plain bytes, so
        // every table and section must be in place before it and the scrambling must come after.
        seed = static_cast<uint16_t>(seed + image[p]);
    }
    PutWord(image, MSGFILE_SEED_OFFSET, seed);
    BYTE key[MSGFILE_KEY_SIZE];
    MsgFileDeriveKey(seed, key);
    for (size_t p = MSGFILE_PLAIN_SIZE; p < image.size(); ++p) {
        // The key position follows the offset in the whole file, not the distance from the start
        // of the scrambled part. XOR with the same key restores the plain bytes.
        image[p] ^= key[p % MSGFILE_KEY_SIZE];
    }
    return image;
}

} // namespace msgdrv
