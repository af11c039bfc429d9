// A link's pieces are consecutive, each but the last continuing into the next one.
#include "LpLinkNav.h"

// Keeps the pieces of the last layout and decides which of them are lit as the mouse or the TAB
// key moves. Hover and Tab find the lit link, turn it off and light another, and invert_ is called
// for each piece that changes. Reset clears the flags without calling invert_, so whatever was
// inverted on screen has to be repainted by the caller.
void LpLinkNav::Reset(std::vector<LpPiece> pieces) {
    pieces_ = std::move(pieces);
    for (LpPiece& piece : pieces_)
        piece.highlighted = false;
}

// All four edges count as inside. Where two lines share an edge, say bottom 16 and top 16, a point
// at y 16 goes to the earlier piece.
int LpLinkNav::Hit(int x, int y) const {
    for (size_t i = 0; i < pieces_.size(); ++i) {
        const LpPiece& p = pieces_[i];
        if (p.left <= x && x <= p.right && p.top <= y && y <= p.bottom)
            return static_cast<int>(i);
    }
    return -1;
}

int LpLinkNav::FirstHighlighted() const {
    for (size_t i = 0; i < pieces_.size(); ++i)
        if (pieces_[i].highlighted)
            return static_cast<int>(i);
    return -1;
}

int LpLinkNav::LinkStart(int piece) const {
    while (piece > 0 && pieces_[static_cast<size_t>(piece - 1)].continues)
        --piece;
    return piece;
}

void LpLinkNav::Highlight(int piece) {
    for (size_t i = static_cast<size_t>(piece); i < pieces_.size(); ++i) {
        // Inverting twice restores the original picture, so a piece already lit must be left
        // alone.
        if (!pieces_[i].highlighted) {
            pieces_[i].highlighted = true;
            invert_(pieces_[i]);
        }
        if (!pieces_[i].continues)
            break;
    }
}

// The count lets Tab step over the whole link.
int LpLinkNav::RemoveHighlight(int piece) {
    int changed = 0;
    for (size_t i = static_cast<size_t>(piece); i < pieces_.size(); ++i) {
        if (pieces_[i].highlighted) {
            pieces_[i].highlighted = false;
            invert_(pieces_[i]);
            ++changed;
        }
        if (!pieces_[i].continues)
            break;
    }
    return changed;
}

void LpLinkNav::RemoveAll() {
    for (LpPiece& piece : pieces_)
        if (piece.highlighted) {
            piece.highlighted = false;
            invert_(piece);
        }
}

// piece must be a valid index, so a -1 from Hit must not get here. When it is the lit link's first
// piece, nothing is turned off and Highlight finds nothing to do, which avoids flicker.
void LpLinkNav::Hover(int piece) {
    int lit = FirstHighlighted();
    if (lit >= 0 && (pieces_[static_cast<size_t>(lit)].left != pieces_[static_cast<size_t>(piece)].left ||
                     pieces_[static_cast<size_t>(lit)].top != pieces_[static_cast<size_t>(piece)].top))
        RemoveHighlight(lit);
    Highlight(LinkStart(piece));
}

bool LpLinkNav::Tab(bool shift) {
    int lit = FirstHighlighted();
    auto leave = [this] {
        RemoveAll();
        dialogCode = 0;
        return false;
    };
    if (lit < 0)
        return leave();
    int n = RemoveHighlight(lit);
    if (!shift) {
        // With pieces 2 and 3 lit, lit is 2 and n is 2, so the next link starts at 4.
        size_t next = static_cast<size_t>(lit + n);
        if (n == 0 || next >= pieces_.size())
            return leave();
        Highlight(static_cast<int>(next));
        return true;
    }
    if (lit == 0)
        return leave();
    // The piece before the lit link is the last one of the previous link, hence the walk back to
    // its start.
    Highlight(LinkStart(lit - 1));
    return true;
}
