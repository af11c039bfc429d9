// One measurement per word part and per dropped character; a word moves whole to the next line
// when it fits there, and is broken by characters when it is wider than the line.
#include "LpLayout.h"

namespace {

class Walker {
  public:
    Walker(LpMeasurer& measurer, const LpLayoutInput& input, LpLayoutResult& out)
        : m_(measurer), out_(out), h_(measurer.LineHeight()), a_(measurer.AverageCharWidth()) {
        int rightMargin = 2 * a_ + (input.scrollBarShown ? input.scrollBarWidth : 0);
        left_ = a_;
        r_ = input.clientWidth - rightMargin;
        w_ = input.clientWidth - rightMargin - a_;
        x_ = left_;
        y_ = input.scrollOffset;
        out_.lineHeight = h_;
    }

    void Word(std::u16string part, bool opens, bool closes, int link) {
        if (opens)
            Open(link);
        for (;;) {
            int cx = m_.Width(part);
            std::u16string dropped;
            if (x_ + cx > r_ && cx < w_)
                NewLine(x_);
            if (cx > r_) {
                while (x_ + cx > r_ && !part.empty()) {
                    dropped.insert(dropped.begin(), part.back());
                    part.pop_back();
                    cx = m_.Width(part);
                }
                // Not one character fits at the margin: it is drawn anyway, so that the text goes on.
                if (part.empty() && x_ == left_) {
                    part = dropped.substr(0, 1);
                    dropped.erase(0, 1);
                    cx = m_.Width(part);
                }
                if (open_)
                    LineBreakInLink(x_ + cx);
            }
            if (!part.empty()) {
                out_.parts.push_back({x_, y_, part, open_});
                x_ += cx;
            }
            if (dropped.empty())
                break;
            y_ += h_;
            x_ = left_;
            part = std::move(dropped);
        }
        x_ += a_; // the blank after the word
        if (closes)
            Close();
    }

    void Finish(int y0) {
        // A link without its end runs to the end of the text.
        if (open_)
            Close();
        out_.textHeight = y_ - y0;
    }

  private:
    void Open(int link) {
        open_ = true;
        piece_ = {x_, y_, 0, y_ + h_, false, false, link};
    }
    void ContinuePiece(int right) {
        piece_.right = right;
        piece_.continues = true;
        out_.pieces.push_back(piece_);
        piece_.left = left_;
        piece_.top += h_;
        piece_.bottom = piece_.top + h_;
        piece_.continues = false;
    }
    // The open link leaves this line at `right`. When nothing of it was drawn here, it starts on
    // the next line: an empty piece at the end of this one would show as a thin bar when lit.
    void LineBreakInLink(int right) {
        if (right > piece_.left)
            ContinuePiece(right);
        else
            piece_ = {left_, y_ + h_, 0, y_ + 2 * h_, false, false, piece_.link};
    }
    void NewLine(int right) {
        if (open_)
            LineBreakInLink(right);
        y_ += h_;
        x_ = left_;
    }
    void Close() {
        piece_.right = x_ - a_;
        out_.pieces.push_back(piece_);
        open_ = false;
    }

    LpMeasurer& m_;
    LpLayoutResult& out_;
    int h_, a_, left_, r_, w_, x_, y_;
    bool open_ = false;
    LpPiece piece_;
};

} // namespace

LpLayoutResult LpLayOut(const std::u16string& text, const std::vector<LpPair>& pairs, LpMeasurer& measurer,
                        const LpLayoutInput& input) {
    LpLayoutResult out;
    LpParse parse = LpParseText(text, pairs);
    out.links = parse.links;
    Walker walker(measurer, input, out);
    int previous = -1;
    for (const LpWord& word : parse.words) {
        bool opens = word.link >= 0 && word.link != previous;
        bool closes = word.link >= 0 && word.shownEnd < word.end;
        walker.Word(text.substr(word.shownBegin, word.shownEnd - word.shownBegin), opens, closes, word.link);
        previous = closes ? -1 : word.link;
    }
    walker.Finish(input.scrollOffset);
    return out;
}

int LpScrollMaximum(const LpLayoutResult& layout, int clientHeight) {
    if (layout.textHeight <= clientHeight || layout.lineHeight <= 0)
        return -1;
    return (layout.textHeight + layout.lineHeight - clientHeight) / layout.lineHeight;
}

void LpLineScroll(bool down, int maximum, int step, int& position, int& offset) {
    if (down) {
        if (position < maximum) {
            ++position;
            offset -= step;
        }
    } else if (position > 0) {
        --position;
        offset += step;
    } else {
        offset = 0;
    }
}

int LpLineStep(int lfHeight, int pixelsPerInch) {
    if (lfHeight > 0)
        return lfHeight;
    return static_cast<int>((static_cast<long long>(-lfHeight) * pixelsPerInch + 36) / 72);
}
