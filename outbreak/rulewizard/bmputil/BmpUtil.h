// The side picture of the wizard's pages: a bitmap resource loaded into an image of five words
// that the caller owns, drawn unscaled or stretched.  Here a "device context" is a QPainter and a
// "window" a QPaintDevice (a widget while it paints, or an image); a palette is the bitmap's
// colour table, which needs no realizing.
#pragma once
#include <cstdint>
#include "winrt/libloader.h"

struct BmpImage {
    uintptr_t palette;        // the colour table (a rulewiz::BmpPalette), 0 without one
    uintptr_t memoryContext;  // the loaded picture (a QImage)
    uintptr_t previousObject; // what the context held before: nothing here
    uintptr_t width, height;
};

struct BmpRect {
    int left, top, right, bottom;
};

extern "C" {
// 0 when `image` is null; otherwise BMPUTIL_LoadBitmap's result.
int BMPUTIL_LoadImage(BmpImage* image, HMODULE module, unsigned id);
// Non-zero when the picture loaded and `image` (which takes the palette) is not null.
int BMPUTIL_LoadBitmap(HMODULE module, unsigned id, uintptr_t* memoryContext, BmpImage* image,
                       uintptr_t* previousObject, int* width, int* height);
// Without a painter, one on `window` serves this call only.
void BMPUTIL_DrawBitmap(BmpImage* image, void* painter, void* window, int x, int y);
void BMPUTIL_DrawBitmapToFit(BmpImage* image, void* painter, void* window, const BmpRect* rect);
// Colours need no realizing here: keeps its contract and draws nothing.
void BMPUTIL_RealizePalette(BmpImage* image, void* window);
// Frees the picture and the palette and clears the three handles; harmless on an image never loaded.
void BMPUTIL_Destroy(BmpImage* image);
}
