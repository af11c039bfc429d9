/*
 * Loads a bitmap resource into a QImage and draws it with Qt behind a C interface. The picture and
 * its colour table live on the heap, and BmpImage carries them as integers until BMPUTIL_Destroy
 * frees them. Loading tries the DIB decoder first and Qt's own loader second; both drawing calls
 * go through WithPainter, which picks the painter.
 */
#include "outbreak/rulewizard/bmputil/BmpUtil.h"
#include <QImage>
#include <QPainter>
#include <vector>
#include "outbreak/rulewizard/RwDib.h"
#include "winrt/resources.h"

namespace {

using BmpPalette = std::vector<uint32_t>;

QImage* Picture(const BmpImage* image) {
    return reinterpret_cast<QImage*>(image->memoryContext);
}

// The painter given, or one on the window for this call.
template <typename Draw> void WithPainter(void* painter, void* window, Draw draw) {
    if (painter != nullptr) {
        draw(*static_cast<QPainter*>(painter));
        return;
    }
    if (window == nullptr)
        return;
    // The cast from void* adjusts nothing, so the caller must pass the address of the QPaintDevice
    // part; for a widget, which has several bases, that can differ from the widget's own address.
    QPainter own(static_cast<QPaintDevice*>(window));
    if (own.isActive())
        draw(own);
}

} // namespace

extern "C" {

int BMPUTIL_LoadImage(BmpImage* image, HMODULE module, unsigned id) {
    if (image == nullptr)
        return 0;
    int width = 0, height = 0;
    // Handles already in the image are overwritten, not freed, so a loaded image has to go through
    // BMPUTIL_Destroy before it is loaded again.
    int ok =
        BMPUTIL_LoadBitmap(module, id, &image->memoryContext, image, &image->previousObject, &width, &height);
    image->width = static_cast<uintptr_t>(width);
    image->height = static_cast<uintptr_t>(height);
    return ok;
}

int BMPUTIL_LoadBitmap(HMODULE module, unsigned id, uintptr_t* memoryContext, BmpImage* image,
                       uintptr_t* previousObject, int* width, int* height) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP);
    const auto* data =
        found != nullptr ? static_cast<const uint8_t*>(LockResource(LoadResource(module, found))) : nullptr;
    size_t size = found != nullptr ? SizeofResource(module, found) : 0;
    auto picture = std::make_unique<QImage>();
    auto palette = std::make_unique<BmpPalette>();
    if (data != nullptr) {
        if (std::optional<rulewiz::DibPicture> dib = rulewiz::DecodeDib(data, size)) {
            *picture = QImage(dib->width, dib->height, QImage::Format_RGB32);
            // Rows are copied one at a time because QImage decides where each scan line starts,
            // while the decoded pixels are packed: at width 3, row 2 starts at pixel 6.
            for (int y = 0; y < dib->height; ++y)
                std::copy_n(dib->pixels.data() + static_cast<size_t>(y) * dib->width, dib->width,
                            reinterpret_cast<uint32_t*>(picture->scanLine(y)));
            *palette = dib->palette;
        } else {
            // Formats of its own (compressed ones) go to the general loader.
            picture->loadFromData(data, static_cast<int>(size));
        }
    }
    // The size is taken while the picture is still held here; release below empties the pointer. A
    // picture that did not load reports 0 by 0.
    if (width != nullptr)
        *width = picture->width();
    if (height != nullptr)
        *height = picture->height();
    if (previousObject != nullptr)
        *previousObject = 0;
    // Ownership passes to the image here. Without an image the colour table is freed on return.
    if (image != nullptr)
        image->palette = palette->empty() ? 0 : reinterpret_cast<uintptr_t>(palette.release());
    bool loaded = !picture->isNull();
    // The caller owns the picture from here on, even when the result is 0 for want of an image.
    // With no place to store it, it is freed on return.
    if (memoryContext != nullptr)
        *memoryContext = loaded ? reinterpret_cast<uintptr_t>(picture.release()) : 0;
    return loaded && image != nullptr ? 1 : 0;
}

void BMPUTIL_DrawBitmap(BmpImage* image, void* painter, void* window, int x, int y) {
    if (image == nullptr || Picture(image) == nullptr)
        return;
    WithPainter(painter, window, [&](QPainter& p) { p.drawImage(x, y, *Picture(image)); });
}

void BMPUTIL_DrawBitmapToFit(BmpImage* image, void* painter, void* window, const BmpRect* rect) {
    if (image == nullptr || Picture(image) == nullptr || rect == nullptr)
        return;
    WithPainter(painter, window, [&](QPainter& p) {
        // The painter may belong to the caller, so its smoothing hint is put back after drawing.
        bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // QRect takes a width and a height, so right and bottom lie just outside: 0, 0, 6, 4
        // covers 6 by 4 pixels.
        p.drawImage(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top),
                    *Picture(image));
        p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    });
}

void BMPUTIL_RealizePalette(BmpImage*, void*) {}

void BMPUTIL_Destroy(BmpImage* image) {
    if (image == nullptr)
        return;
    delete Picture(image);
    delete reinterpret_cast<BmpPalette*>(image->palette);
    // Clearing the handles makes a second call harmless, since deleting null does nothing. Width
    // and height keep their values.
    image->memoryContext = image->palette = image->previousObject = 0;
}

} // extern "C"
