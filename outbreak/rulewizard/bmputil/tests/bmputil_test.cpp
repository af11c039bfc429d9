// The bitmap exports: a 24-bit bitmap without colour table, an 8-bit one whose used-colour count is
// 0, drawing unscaled and stretched with and without a painter, and destroying an unloaded image.
#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>
#include "outbreak/rulewizard/bmputil/BmpUtil.h"

namespace {

QImage Canvas() {
    QImage canvas(8, 8, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    return canvas;
}

TEST(BmpUtilTest, ATrueColourBitmapLoadsWithoutPaletteAndDraws) {
    BmpImage image{};
    ASSERT_EQ(BMPUTIL_LoadImage(&image, nullptr, 1), 1);
    EXPECT_EQ(image.palette, 0u);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 2u);
    QImage canvas = Canvas();
    {
        QPainter p(&canvas);
        BMPUTIL_DrawBitmap(&image, &p, nullptr, 3, 4);
    }
    // The file's first row (blue, green) is the picture's bottom one; its top is red, white.
    EXPECT_EQ(canvas.pixel(3, 4), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(4, 4), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(3, 5), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(4, 5), qRgb(0, 255, 0));
    EXPECT_EQ(canvas.pixel(2, 4), qRgb(0, 0, 0));
    BMPUTIL_Destroy(&image);
    EXPECT_EQ(image.memoryContext, 0u);
}

TEST(BmpUtilTest, AnIndexedBitmapWithoutUsedCountGetsAllItsColours) {
    BmpImage image{};
    ASSERT_EQ(BMPUTIL_LoadImage(&image, nullptr, 2), 1);
    ASSERT_NE(image.palette, 0u);
    EXPECT_EQ(reinterpret_cast<std::vector<uint32_t>*>(image.palette)->size(), 256u);
    EXPECT_EQ(image.width, 3u);

    // Without a painter one on the window serves the call and is gone afterwards.
    QImage canvas = Canvas();
    BmpRect rect{0, 0, 6, 4};
    BMPUTIL_DrawBitmapToFit(&image, nullptr, &canvas, &rect);
    EXPECT_FALSE(canvas.paintingActive());
    EXPECT_EQ(qGray(canvas.pixel(0, 3)), 0) << "bottom-left: the file's first row, first pixel";
    EXPECT_GT(qGray(canvas.pixel(5, 3)), 200);
    EXPECT_EQ(canvas.pixel(7, 7), qRgb(0, 0, 0)) << "nothing outside the rectangle";
    BMPUTIL_RealizePalette(&image, &canvas);
    BMPUTIL_Destroy(&image);
    EXPECT_EQ(image.palette, 0u);
}

TEST(BmpUtilTest, MissingBitmapsAndNullImagesAreHarmless) {
    BmpImage image{};
    EXPECT_EQ(BMPUTIL_LoadImage(nullptr, nullptr, 1), 0);
    EXPECT_EQ(BMPUTIL_LoadImage(&image, nullptr, 77), 0);
    EXPECT_EQ(image.memoryContext, 0u);
    BMPUTIL_Destroy(&image);
    BMPUTIL_Destroy(nullptr);
    BMPUTIL_DrawBitmap(nullptr, nullptr, nullptr, 0, 0);
    BMPUTIL_DrawBitmap(&image, nullptr, nullptr, 0, 0);
    BmpImage never{};
    BMPUTIL_Destroy(&never);
    EXPECT_EQ(never.previousObject, 0u);
}

} // namespace
