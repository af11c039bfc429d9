// The remote folder browser's window over its model (remote_browse.h).
#include "remote_folder_dialog.h"

#include "context_help.h"
#include "dialog_placement.h"

#include "alerting/eventclient/src/error_box.h"
#include "alerting/eventclient/src/remote_browse.h"
#include "qt_text.h"
#include "ui/resource_pictures.h"
#include "ui/resource_windows.h"
#include "winrt/kernel.h"
#include "winrt/resources.h"
#include "winrt/winuser.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <vector>

namespace kveventu {
namespace {

// Shows a computer's drives and folders as a tree and returns the chosen path through the caller's
// request. BrowseRemoteFolder runs the dialog modally, and a RemoteFolderBrowser owned by it does
// the work: expanding an item lists its folder, selecting one computes the path and decides
// whether OK is enabled, and accepting copies the path out. The request is held by reference
// throughout, so it must outlive the dialog. This role marks tree items that are files.
constexpr int kFileRole = Qt::UserRole + 1;
// The images used run up to index 9 (removable drive), so a shorter strip cannot serve.
constexpr size_t kImagesUsed = 10;

// The strip of bitmap 151: 16 by 15 pixels each, pure green transparent.
std::vector<QPixmap> BrowseImages(HMODULE resources) {
    return talvexui::SliceBitmap(resources, 151, 16, 15, qRgb(0, 255, 0));
}

// Paths are not stored in the items but rebuilt from their texts, so the text of an item must stay
// the plain drive, folder or file name.
class RemoteFolderBrowser : public QObject {
  public:
    RemoteFolderBrowser(QDialog* dialog, HMODULE resources, RemoteBrowseRequest& request,
                        std::vector<QPixmap> images)
        : QObject(dialog), dialog_(dialog), resources_(resources), request_(request),
          images_(std::move(images)), computer_(request.computer ? request.computer : u""),
          patterns_(request.patterns ? request.patterns : u"") {
        tree_ = talvexui::Control<QTreeWidget>(dialog, 1000);
        ok_ = talvexui::Control<QPushButton>(dialog, 1);
        ok_->setEnabled(false);
        connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Expand(item); });
        // Collapsing the root reads the drives again, so the next opening shows the current ones.
        connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
            if (item == root_)
                InsertDrives();
        });
        connect(tree_, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* item) { Selected(item); });
        connect(dialog, &QDialog::accepted, this, [this] { Accepted(); });
        root_ =
            new QTreeWidgetItem(tree_, {computer_.empty() ? QStringLiteral("My Computer") : Q(computer_)});
        root_->setIcon(0, images_[browse::kComputer]);
        // Expand ignores the root, so its drives have to be inserted here before it is opened.
        InsertDrives();
        root_->setExpanded(true);
        std::u16string start = request.result ? std::u16string(request.result) : std::u16string();
        // The starting path is opened from the event loop, after construction is over. The string
        // is copied into the handler, and the timer is dropped if this object is destroyed first.
        if (!start.empty())
            QTimer::singleShot(0, this, [this, start] { OpenPath(start); });
    }

  private:
    std::vector<std::u16string> Texts(QTreeWidgetItem* item) const {
        std::vector<std::u16string> texts;
        // Inserting at the front turns the upward walk into top-down order: "Alerts" under "Data"
        // under "D:" gives "D:", "Data", "Alerts". The root's own text is left out, so the root
        // gives an empty list.
        for (; item != nullptr && item != root_; item = item->parent())
            texts.insert(texts.begin(), U(item->text(0)));
        return texts;
    }

    QTreeWidgetItem* Add(QTreeWidgetItem* parent, const std::u16string& text, int image, bool expandable) {
        auto* item = new QTreeWidgetItem(parent, {Q(text)});
        item->setIcon(0, images_[image]);
        item->setData(0, kFileRole, !expandable);
        // Folders are listed only when opened, so the expand mark must be shown although the item
        // has no children yet.
        item->setChildIndicatorPolicy(expandable ? QTreeWidgetItem::ShowIndicator
                                                 : QTreeWidgetItem::DontShowIndicator);
        return item;
    }

    void InsertDrives() {
        // takeChildren hands the items over to the caller, so they have to be deleted here.
        qDeleteAll(root_->takeChildren());
        for (const browse::Drive& drive : browse::Drives(computer_))
            Add(root_, drive.text, drive.image, true);
    }

    void Expand(QTreeWidgetItem* item) {
        if (item == root_)
            return;
        // The listing runs on the interface thread and may be slow, so input is blocked and the
        // wait cursor shown until it ends.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        dialog_->setEnabled(false);
        // Old children go first, so opening a folder again refreshes it and does not double its
        // entries.
        qDeleteAll(item->takeChildren());
        std::vector<browse::Entry> entries;
        if (!browse::Entries(browse::SearchPath(computer_, Texts(item)), request_.foldersOnly != 0, patterns_,
                             &entries)) {
            OutputDebugStringA("FindFirstFile returned invalid handle");
            ShowLastErrorBox(resources_);
        }
        for (const browse::Entry& entry : entries)
            Add(item, entry.name, entry.folder ? browse::kFolder : browse::kFile, entry.folder);
        // Takes the expand mark away once there turned out to be nothing to show.
        if (entries.empty())
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        dialog_->setEnabled(true);
        QApplication::restoreOverrideCursor();
    }

    void Selected(QTreeWidgetItem* item) {
        // Accepted later uses this stored path, so it must follow the selection. Without an item
        // it is empty and the file flag is false.
        path_ = item ? browse::ItemPath(computer_, Texts(item)) : std::u16string();
        bool isFile = item && item->data(0, kFileRole).toBool();
        ok_->setEnabled(browse::OkEnabled(path_, request_.fileRequired != 0, isFile));
    }

    // Opens the path part by part ("D:" first), as far as its parts are found.
    void OpenPath(const std::u16string& path) {
        std::vector<std::u16string> parts;
        size_t start = 0;
        // For "D:\Data\Alerts" the first part is "D:" and start becomes 3, past the backslash; the
        // loop then adds "Data" and "Alerts". Plain "D:" sets start to 2 and adds nothing more.
        if (path.size() >= 2 && path[1] == u':') {
            parts.push_back(path.substr(0, 2));
            start = path.size() > 2 ? 3 : 2;
        }
        while (start < path.size()) {
            size_t end = path.find(u'\\', start);
            if (end == std::u16string::npos)
                end = path.size();
            // Doubled or trailing backslashes give empty parts, which are skipped.
            if (end > start)
                parts.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        QTreeWidgetItem* current = root_;
        for (const std::u16string& part : parts) {
            // Expanding emits itemExpanded at once, and Expand fills in the children that the
            // search below needs.
            current->setExpanded(true);
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; i < current->childCount() && !next; ++i)
                if (current->child(i)->text(0).compare(Q(part), Qt::CaseInsensitive) == 0)
                    next = current->child(i);
            if (!next)
                break;
            current = next;
        }
        // Selects the deepest item reached, or the root when not even the first part was found.
        tree_->setCurrentItem(current);
        tree_->setFocus();
    }

    void Accepted() {
        // A path on this computer goes through WithShareName first; one on a named computer is
        // returned as selected.
        std::u16string chosen = computer_.empty() ? browse::WithShareName(path_) : path_;
        if (request_.result && request_.resultSize > 0) {
            // Keeps one place for the terminator, so a buffer of 260 takes at most 259 characters.
            size_t n = std::min(chosen.size(), static_cast<size_t>(request_.resultSize - 1));
            chosen.copy(request_.result, n);
            request_.result[n] = 0;
        }
        request_.chosen = 1;
    }

    QDialog* dialog_;
    HMODULE resources_;
    RemoteBrowseRequest& request_;
    std::vector<QPixmap> images_;
    std::u16string computer_, patterns_, path_;
    QTreeWidget* tree_ = nullptr;
    QPushButton* ok_ = nullptr;
    QTreeWidgetItem* root_ = nullptr;
};

} // namespace

std::unique_ptr<QDialog> MakeRemoteFolderDialog(HMODULE resources, RemoteBrowseRequest& request) {
    // Checked before anything is built, because the browser indexes the images without a bounds
    // check.
    std::vector<QPixmap> images = BrowseImages(resources);
    if (images.size() < kImagesUsed)
        return nullptr;
    auto dialog = talvexui::LoadDialog(resources, 113, request.owner);
    if (!dialog || !talvexui::Control<QTreeWidget>(dialog.get(), 1000))
        return nullptr;
    dialog->setWindowTitle(talvexui::LoadText(resources, request.titleId));
    if (auto* label = talvexui::Control<QLabel>(dialog.get(), 1002))
        label->setText(talvexui::LoadText(resources, request.labelId));
    // The dialog is its parent and deletes it.
    new RemoteFolderBrowser(dialog.get(), resources, request, std::move(images));
    AddContextHelp(dialog.get(), 113, {1000});
    PlaceOverOwner(dialog.get());
    return dialog;
}

bool BrowseRemoteFolder(HMODULE resources, RemoteBrowseRequest& request) {
    // Cleared first so that a value left from an earlier call cannot pass for a choice. Accepted
    // sets it before exec returns.
    request.chosen = 0;
    auto dialog = MakeRemoteFolderDialog(resources, request);
    return dialog && dialog->exec() == QDialog::Accepted && request.chosen;
}

} // namespace kveventu
