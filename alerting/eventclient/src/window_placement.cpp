// Centring a window over its owner.
#include "window_placement.h"

#include <algorithm>

namespace kveventu {
namespace {

// Centres a window on each axis separately; the clamp to the screen's start comes last, so a
// window larger than the screen keeps its top-left corner visible.
int Place(int size, int ownerStart, int ownerSize, int screenStart, int screenSize) {
    int start = ownerStart + (ownerSize - size) / 2;
    if (size <= ownerSize)
        start = std::min(start, screenStart + screenSize - size);
    return std::max(start, screenStart);
}

} // namespace

void CenterOverParent(const Box& window, const Box* owner, const Box& screen, int* left, int* top) {
    // Without an owner the screen itself serves as one.
    const Box& over = owner ? *owner : screen;
    *left = Place(window.width, over.left, over.width, screen.left, screen.width);
    *top = Place(window.height, over.top, over.height, screen.top, screen.height);
}

} // namespace kveventu
