/*
 * Finds each \objdata word in an RTF text and turns the hex digits after it into bytes, one string
 * per object. Each object ends at the first closing brace, and the search for the next goes on
 * from there. One byte limit covers all objects together; reaching it sets cut and ends the work
 * with what was decoded so far.
 */
#include "rtfobjects.h"

#include <cstring>
#include <string_view>

namespace txscan {
namespace {

int HexValue(uint8_t ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    // Setting this bit turns A to F into a to f, so one range test serves both cases.
    ch |= 0x20;
    return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
}

} // namespace

std::vector<std::string> DecodeRtfObjects(const uint8_t* data, size_t size, uint64_t maxBytes, bool* cut) {
    *cut = false;
    std::vector<std::string> objects;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static constexpr std::string_view kObjData = "\\objdata";
    uint64_t total = 0;
    for (size_t at = text.find(kObjData); at != std::string_view::npos; at = text.find(kObjData, at)) {
        at += kObjData.size();
        // The hex digits up to the group's end; blanks, line ends and control words between them
        // (such as \bin-less wrapping) are passed over.
        std::string object;
        int high = -1;
        while (at < size && text[at] != '}') {
            uint8_t ch = static_cast<uint8_t>(text[at]);
            if (ch == '\\') { // a control word: its letters and an optional number
                ++at;
                // The word is skipped as a whole because its letters could pass for digits: the
                // "a" in \par would shift every later pair.
                while (at < size && ((text[at] | 0x20) >= 'a' && (text[at] | 0x20) <= 'z'))
                    ++at;
                while (at < size && (text[at] == '-' || (text[at] >= '0' && text[at] <= '9')))
                    ++at;
                continue;
            }
            int v = HexValue(ch);
            ++at;
            if (v < 0)
                continue;
            if (high < 0) {
                high = v;
                continue;
            }
            // The limit is tested only when another byte is complete, so objects that fill it
            // exactly are not marked as cut.
            if (total >= maxBytes) {
                *cut = true;
                break;
            }
            // For "4D", high is 4 and v is 13, which gives 0x4D. A single digit left at the end is
            // dropped.
            object.push_back(static_cast<char>(high << 4 | v));
            ++total;
            high = -1;
        }
        if (!object.empty())
            objects.push_back(std::move(object));
        if (*cut)
            break;
    }
    return objects;
}

} // namespace txscan
