// Highlighting, hit testing and the TAB walk over the link pieces of the last layout.
#pragma once
#include "LpLayout.h"

#include <functional>
#include <vector>

class LpLinkNav {
  public:
    // Called for each rectangle whose inversion changes.
    using Invert = std::function<void(const LpPiece&)>;

    explicit LpLinkNav(Invert invert) : invert_(std::move(invert)) {}

    void Reset(std::vector<LpPiece> pieces);
    const std::vector<LpPiece>& Pieces() const { return pieces_; }

    int Hit(int x, int y) const;    // -1 when the point is on no piece
    int FirstHighlighted() const;   // -1 when none
    int LinkStart(int piece) const; // the first piece of that piece's link
    void Highlight(int piece);      // that piece and the pieces its link continues into
    int RemoveHighlight(int piece); // how many pieces changed
    void RemoveAll();

    void Hover(int piece);
    // false: the key is not handled and the focus may move on.
    bool Tab(bool shift);

    int dialogCode = 0;

  private:
    Invert invert_;
    std::vector<LpPiece> pieces_;
};

constexpr int kLpWantTabAndChars = 130;
