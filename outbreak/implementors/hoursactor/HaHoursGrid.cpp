// The three edge-inclusive areas are tried before the cells, whose right and bottom edges belong
// to their neighbours.
#include "HaHoursGrid.h"

// A label flips its own stored state and writes that to its cells; it does not look at them. With
// Monday 1 set by a cell click, Monday's label goes from off to on and fills the whole day, and
// the next click clears it. The corner brings all label states into line.
void HaHoursGrid::Click(int x, int y) {
    int cw = ColumnWidth(), rh = RowHeight();
    // Shared edges go to the first branch that matches: x 50, y 20 is the corner, not Monday.
    if (x >= 0 && x <= kDayColumn && y >= 0 && y <= kHeaderRow) {
        allState_ = !allState_;
        dayState_.fill(allState_);
        hourState_.fill(allState_);
        for (auto& day : cells_)
            day.fill(allState_);
    } else if (x >= 0 && x <= kDayColumn && y >= kHeaderRow && y <= height_) {
        // A grid too low for rows gives 7, meaning no day, instead of dividing by zero. The spare
        // pixels end there too: with rows of 10, y 93 gives 73 / 10 = 7.
        int d = rh > 0 ? (y - kHeaderRow) / rh : 7;
        if (d < 7) {
            dayState_[d] = !dayState_[d];
            cells_[d].fill(dayState_[d]);
        }
    } else if (x >= kDayColumn && x <= width_ && y >= 0 && y <= kHeaderRow) {
        // As for the days, with 24 meaning no hour.
        int h = cw > 0 ? (x - kDayColumn) / cw : 24;
        if (h < 24) {
            hourState_[h] = !hourState_[h];
            for (auto& day : cells_)
                day[h] = hourState_[h];
        }
    } else {
        int d = 0, h = 0;
        if (CellAt(x, y, &d, &h))
            cells_[d][h] = !cells_[d][h];
    }
}

bool HaHoursGrid::CellAt(int x, int y, int* day, int* hour) const {
    int cw = ColumnWidth(), rh = RowHeight();
    // Points left of or above the cells must be refused before the division, which rounds toward
    // zero: with columns of 10, x 95 would give -5 / 10 = 0 and pass as the first hour. The
    // outputs are untouched on false.
    if (cw <= 0 || rh <= 0 || x < kDayColumn || y < kHeaderRow)
        return false;
    int h = (x - kDayColumn) / cw, d = (y - kHeaderRow) / rh;
    if (h >= 24 || d >= 7)
        return false;
    *day = d;
    *hour = h;
    return true;
}

// The first known key only shows the focus cell, without moving or flipping anything. Later moves
// stop at the edges and do not wrap.
void HaHoursGrid::Key(HaKey key) {
    if (key == HaKey::Other)
        return;
    if (!focusShown) {
        focusShown = true;
        return;
    }
    switch (key) {
    case HaKey::Left:
        focusHour = focusHour > 0 ? focusHour - 1 : 0;
        break;
    case HaKey::Right:
        focusHour = focusHour < 23 ? focusHour + 1 : 23;
        break;
    case HaKey::Up:
        focusDay = focusDay > 0 ? focusDay - 1 : 0;
        break;
    case HaKey::Down:
        focusDay = focusDay < 6 ? focusDay + 1 : 6;
        break;
    case HaKey::Space:
        cells_[focusDay][focusHour] = !cells_[focusDay][focusHour];
        break;
    case HaKey::Other:
        break;
    }
}

bool HaHoursGrid::AnySelected() const {
    for (const auto& day : cells_)
        for (bool cell : day)
            if (cell)
                return true;
    return false;
}

std::string HaHourLabel(int hour, bool twentyFour) {
    if (twentyFour)
        return std::to_string(hour);
    if (hour == 0)
        return "12";
    return std::to_string(hour <= 12 ? hour : hour - 12);
}

// In 24-hour display the designator is empty but its space stays: "Monday - 13 ".
std::string HaStatusLine(const std::string& dayName, int hour, const HaLocale& l) {
    std::string designator = l.twentyFour ? "" : hour < 12 ? l.am : l.pm;
    std::string shown = HaHourLabel(hour, l.twentyFour);
    if (l.japanese)
        return designator + " " + shown + " - " + dayName;
    return dayName + " - " + shown + " " + designator;
}

// A value already held wins over any text handed in. The placeholder must match the word exactly
// to count as no hours.
std::u16string HaTextToShow(bool haveValue, const std::u16string& value, const char16_t* oldText,
                            const std::u16string& hoursWord) {
    if (haveValue)
        return value;
    if (!oldText || std::u16string(oldText) == hoursWord)
        return {};
    return oldText;
}
