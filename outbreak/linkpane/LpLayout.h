// Breaking a rule text into lines for the link window: where each word part is drawn, the
// rectangles of the links on each line, and the height that decides on the scroll bar.
#pragma once
#include "LpLinkSyntax.h"

#include <string>
#include <vector>

// Text measuring of the window's font; the window's is over QFontMetrics, tests use a fake.
class LpMeasurer {
  public:
    virtual ~LpMeasurer() = default;
    virtual int Width(const std::u16string& text) = 0;
    virtual int LineHeight() = 0; // height plus external leading
    virtual int AverageCharWidth() = 0;
};

struct LpPiece {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool continues = false; // the link goes on in the next piece
    bool highlighted = false;
    int link = -1;
};

struct LpDrawnPart {
    int x = 0, y = 0;
    std::u16string text;
    bool link = false;
};

struct LpLayoutInput {
    int clientWidth = 0;
    int scrollOffset = 0; // 0 or negative: the y of the first line
    bool scrollBarShown = false;
    int scrollBarWidth = 0;
};

struct LpLayoutResult {
    std::vector<LpDrawnPart> parts;
    std::vector<LpPiece> pieces;
    std::vector<LpLink> links;
    int lineHeight = 0;
    int textHeight = 0; // from the first line's top to the last line's top
};

LpLayoutResult LpLayOut(const std::u16string& text, const std::vector<LpPair>& pairs, LpMeasurer& measurer,
                        const LpLayoutInput& input);

// The scroll bar's maximum position, or -1 when the text fits and no bar is shown.
int LpScrollMaximum(const LpLayoutResult& layout, int clientHeight);

// One line up or down on a bar from 0 to maximum; a line up at the top brings the text back to 0.
void LpLineScroll(bool down, int maximum, int step, int& position, int& offset);
// The step: a positive lfHeight as is, else its points at the device's pixels per inch.
int LpLineStep(int lfHeight, int pixelsPerInch);
