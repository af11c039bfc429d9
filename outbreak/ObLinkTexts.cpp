// Link value texts.  A day's part is read in pieces cut at "-" and ";", taken two by two.
#include "ObLinkTexts.h"
#include <cstdlib>

namespace {

// Turns the weekly hour grid into text and back. ObWriteOfficeHours puts each day name before its
// runs of selected hours, so Monday 8 to 11 and 13 becomes "MON8-11;13-13;". ObReadOfficeHours
// first locates all seven names, then gives the text between neighbours to SelectDay, which marks
// the hours.
constexpr const char* kDays[7] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
// Twelve separate single hours, the longest day the writer makes, take 62 characters, so the cut
// spares written text.
constexpr size_t kMaxDayPart = 99;

void SelectDay(std::array<bool, 24>& day, const std::string& part) {
    std::string pieces[2];
    int have = 0;
    auto apply = [&](const std::string& startText, const std::string& endText) {
        long start = std::atol(startText.c_str());
        long end = std::atol(endText.c_str());
        if (start < 0 || start > 23 || end < 0 || end > 23 || end < start)
            return;
        for (long h = start; h <= end; ++h)
            day[static_cast<size_t>(h)] = true;
    };
    std::string piece;
    auto flush = [&] {
        if (piece.empty())
            return;
        // Pairs go by count, not by separator, so "8;11" reads like "8-11". Resetting have at 2
        // keeps the index within the array.
        pieces[have++] = piece;
        piece.clear();
        if (have == 2) {
            apply(pieces[0], pieces[1]);
            have = 0;
        }
    };
    for (char c : part) {
        if (c == '-' || c == ';')
            flush();
        else
            piece.push_back(c);
    }
    flush();
    // A last piece without a partner is a single hour: "8-11;13" also selects 13.
    if (have == 1)
        apply(pieces[0], pieces[0]);
}

} // namespace

std::string ObEmailLinkText(const std::string& address, const std::string& server, const std::string& port) {
    return address + " (" + server + ":" + port + ")";
}

std::string ObWriteOfficeHours(const ObOfficeHours& grid) {
    std::string text;
    for (size_t d = 0; d < 7; ++d) {
        text += kDays[d];
        for (int h = 0; h < 24;) {
            if (!grid[d][static_cast<size_t>(h)]) {
                ++h;
                continue;
            }
            int start = h;
            while (h + 1 < 24 && grid[d][static_cast<size_t>(h + 1)])
                ++h;
            text += std::to_string(start) + "-" + std::to_string(h) + ";";
            ++h;
        }
    }
    return text;
}

ObOfficeHours ObReadOfficeHours(const std::string& text) {
    ObOfficeHours grid{};
    size_t at[8];
    size_t from = 0;
    for (size_t d = 0; d < 7; ++d) {
        at[d] = text.find(kDays[d]);
        // Names out of order would make the length at[d + 1] - begin wrap below zero, so the whole
        // text is refused before any day is read.
        if (at[d] == std::string::npos || at[d] < from)
            return ObOfficeHours{};
        from = at[d] + 3;
    }
    at[7] = text.size();
    for (size_t d = 0; d < 7; ++d) {
        size_t begin = at[d] + 3;
        std::string part = text.substr(begin, std::min(at[d + 1] - begin, kMaxDayPart));
        SelectDay(grid[d], part);
    }
    return grid;
}
