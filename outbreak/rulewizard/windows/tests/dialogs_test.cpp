// The wizard's dialogs from its English library, each shown offscreen with the side picture where
// it has one, and saved as a screenshot that must show something.
#include <gtest/gtest.h>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>
#include <set>
#include "outbreak/rulewizard/windows/RwColumns.h"
#include "outbreak/rulewizard/bmputil/BmpUtil.h"
#include "outbreak/rulewizard/windows/RwProgressHand.h"
#include "testsupport/gui.h"
#include "testsupport/wide_text.h"
#include "ui/resource_windows.h"
#include "winrt/resources.h"

namespace {

// The side picture drawn into the label that stands for control 1067.
void DrawSidePicture(QWidget* dialog, BmpImage& image) {
    auto* frame = talvexui::Control<QLabel>(dialog, 1067);
    // Not every template has control 1067, so a dialog without it is left as built and the caller
    // can pass them all.
    if (frame == nullptr)
        return;
    QPixmap picture(frame->size());
    picture.fill(Qt::white);
    {
        // The inner block ends the painter before the pixmap goes to the label, since a pixmap
        // should not be handed on while a painter is still active on it.
        QPainter p(&picture);
        BmpRect rect{0, 0, frame->width(), frame->height()};
        BMPUTIL_DrawBitmapToFit(&image, &p, nullptr, &rect);
    }
    frame->setPixmap(picture);
}

TEST(RwDialogsTest, EveryDialogShowsItsControls) {
    testsupport::gui::App();
    // Loaded as a data file: the resources can be read but no code of the library runs.
    HMODULE library = LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/RWIZ0409.so").c_str(),
                                     nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(library, nullptr);
    BmpImage side{};
    ASSERT_EQ(BMPUTIL_LoadImage(&side, library, 158), 1);
    for (unsigned id : {102u, 130u, 131u, 132u, 133u, 135u, 136u, 154u, 155u}) {
        // A fresh dialog for each id, destroyed at the end of the pass, so no widget of one
        // template is left when the next is built.
        QDialog dialog;
        ASSERT_TRUE(talvexui::BuildDialog(library, id, &dialog)) << id;
        DrawSidePicture(&dialog, side);
        // A list gets two headings and one row, so that fitting the columns has real text to
        // measure. A dialog without a list skips the loop.
        for (QTreeWidget* list : dialog.findChildren<QTreeWidget*>()) {
            list->setHeaderLabels({"Name", "Plug-in"});
            new QTreeWidgetItem(list, QStringList{"Identical attachment", "Talvex"});
            rulewiz::FitColumns(list); // as the pages size theirs
        }
        std::string path = testsupport::gui::Screenshot(&dialog, "rulewiz_dialog_" + std::to_string(id));
        // Stops here on an empty path, because there would be no picture to load on the next line.
        ASSERT_FALSE(path.empty()) << id;
        EXPECT_TRUE(testsupport::gui::NonBlank(QImage(QString::fromStdString(path)))) << id;
    }
    BMPUTIL_Destroy(&side);
    FreeLibrary(library);
}

TEST(RwDialogsTest, TheRestartProgressShowsItsWatchFaceWithAHandGoingRound) {
    testsupport::gui::App();
    HMODULE library = LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/RWIZ0409.so").c_str(),
                                     nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(library, nullptr);
    QDialog dialog;
    ASSERT_TRUE(talvexui::BuildDialog(library, 155, &dialog));
    auto* hand = new rulewiz::RwProgressHand(library, &dialog);
    ASSERT_TRUE(hand->HasFace()) << "icon 156";
    // The pixel positions below count from the dialog's right edge, so they follow its width.
    const int w = dialog.width();
    // Taken before the first step: the pixel checks read it, and the last check compares the moved
    // hand with it.
    const QImage before = dialog.grab().toImage();
    // The face's rim above its pivot, and its white dial beside the hand.
    EXPECT_EQ(before.pixelColor(w - 49, 16), QColor(40, 70, 130));
    EXPECT_EQ(before.pixelColor(w - 44, 34), QColor(250, 250, 245));
    EXPECT_EQ(before.pixelColor(hand->HandEnd() + QPoint(0, 1)), QColor(Qt::black)) << "the hand";
    const QPoint first = hand->HandEnd();
    std::set<std::pair<int, int>> ends;
    // The end point is noted before each step, so the set takes the start and the eleven places
    // after it. A set drops duplicates, so twelve entries mean that no place came twice, and the
    // twelfth step leads back to the start.
    for (int i = 0; i < 12; ++i) {
        ends.insert({hand->HandEnd().x(), hand->HandEnd().y()});
        hand->Advance();
    }
    EXPECT_EQ(ends.size(), 12u) << "twelve places round the face";
    EXPECT_EQ(hand->HandEnd(), first) << "and round again";
    // After twelve steps the hand is where it began and the dialog could look the same, so one
    // more step is needed before the pictures can differ.
    hand->Advance();
    EXPECT_NE(dialog.grab().toImage(), before);
    testsupport::gui::Screenshot(&dialog, "rulewiz_restart_progress");
    FreeLibrary(library);
}

} // namespace
