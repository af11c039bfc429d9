// Where a dialog goes over its owner, kept on the screen.
#pragma once

namespace kveventu {

struct Box {
    int left, top, width, height;
};

// The window's new top-left corner, its size unchanged: centred over the owner (the screen when
// there is none); along an axis where the window is larger than the owner never left of or above
// the screen, where it is smaller also never past the screen's right or bottom edge.
void CenterOverParent(const Box& window, const Box* owner, const Box& screen, int* left, int* top);

} // namespace kveventu
