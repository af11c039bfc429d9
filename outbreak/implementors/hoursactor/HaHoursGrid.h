// The office-hours grid without its window: seven days by 24 hours, the corner, day and hour
// toggles, the focus cell moved by keys, and the texts of the header and the status line.
#pragma once
#include "outbreak/ObLinkTexts.h"

#include <array>
#include <string>

enum class HaKey { Left, Right, Up, Down, Space, Other };

class HaHoursGrid {
  public:
    static constexpr int kDayColumn = 100;
    static constexpr int kHeaderRow = 20;

    explicit HaHoursGrid(const ObOfficeHours& cells = {}) : cells_(cells) {}
    void SetSize(int width, int height) {
        width_ = width;
        height_ = height;
    }
    int ColumnWidth() const { return (width_ - kDayColumn) / 24; }
    int RowHeight() const { return (height_ - kHeaderRow) / 7; }

    // A click at a point of the grid: corner, day column, header row, then the cells.
    void Click(int x, int y);
    void Key(HaKey key);
    // The cell under a point, false outside the cell area.
    bool CellAt(int x, int y, int* day, int* hour) const;

    const ObOfficeHours& Cells() const { return cells_; }
    bool AnySelected() const;
    int focusDay = 0, focusHour = 0;
    bool focusShown = false;

  private:
    ObOfficeHours cells_;
    std::array<bool, 7> dayState_{};
    std::array<bool, 24> hourState_{};
    bool allState_ = false;
    int width_ = 0, height_ = 0;
};

// The hour over a column: 0 to 23, or 12, 1 to 12 and 1 to 11 in 12-hour display.
std::string HaHourLabel(int hour, bool twentyFour);

struct HaLocale {
    bool twentyFour = false;
    std::string am = "AM", pm = "PM";
    bool japanese = false; // the designator first and the day name last
};
std::string HaStatusLine(const std::string& dayName, int hour, const HaLocale& locale);

// The text to show on opening, from what the object holds and what it is handed; the word for
// hours of the user interface language stands for no hours yet.
std::u16string HaTextToShow(bool haveValue, const std::u16string& value, const char16_t* oldText,
                            const std::u16string& hoursWord = u"hours");
