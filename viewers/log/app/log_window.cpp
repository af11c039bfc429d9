/*
 * Builds the log viewer's main window around a document, a list logic, a table model and menus
 * loaded from resources, and routes the menu, toolbar and accelerator commands through OnCommand
 * by number. Opening a database, by command or from the recent files menu, ends in the document's
 * onRecordsetOpened callback, where RecordsetOpened renews the commands object, rebuilds the model
 * and sorts by time. Sorts, filters and deletions change the record set or the logic first and
 * then go through ResetList, so that rows, filter marks and count follow. The window also answers
 * the questions that the document and the log commands ask of their user interface.
 */
#include "ui/recent_files_menu.h"
#include "winrt/shellhelp.h"
#include "viewers/log/app/log_window.h"
#include "viewers/aboutbox/about_caller.h"
#include "viewers/log/log_strings.h"
#include "viewers/quarantine/app/list_dialogs.h"
#include "ui/file_dialogs.h"
#include <QFileInfo>
#include "ui/resource_windows.h"
#include "winrt/resources.h"
#include "winrt/winuser.h"
#include <QHeaderView>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <chrono>

namespace logdesk {

namespace {

// These must equal the ids in the menu, popup and accelerator resources, since the loaders pass
// the raw id to OnCommand, and one without a case there does nothing. BuildToolbar also uses them
// as string ids for the tips.
constexpr int kCmdRefresh = 32771, kCmdFilter = 32772, kCmdColumns = 32773, kCmdSortUp = 32774,
              kCmdSortDown = 32775, kCmdColumnFilter = 32776, kCmdRemoveFilter = 32777,
              kCmdDeleteFiltered = 32779, kCmdDeleteAll = 32780, kCmdOpen = 57601, kCmdSaveAs = 57604,
              kCmdAbout = 57664, kCmdExit = 57665, kCmdHelpTopics = 57667, kCmdToolbar = 59392,
              kCmdStatusBar = 59393, kCmdDetails = 59411;

// The clock handed to ListLogic. It is steady, so setting the system time does not disturb it, but
// 32 bits of milliseconds wrap after about 49.7 days: compare two readings by unsigned
// subtraction, not by size.
uint32_t Ticks() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The level images of bitmap 26018, 16 pixels each, white transparent.
std::vector<QPixmap> LevelImages(HMODULE resources) {
    // Type 2 is the bitmap resource type. Each step runs only if the one before it succeeded;
    // without the bitmap the strip stays a null image of size zero, both loops are skipped and the
    // list has no icons.
    HRSRC found = FindResourceA(resources, MAKEINTRESOURCEA(26018), MAKEINTRESOURCEA(2));
    HGLOBAL loaded = found != nullptr ? LoadResource(resources, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    QImage strip;
    if (data != nullptr) {
        strip.loadFromData(static_cast<const uchar*>(data), SizeofResource(resources, found), "BMP");
    }
    std::vector<QPixmap> images;
    // The pixels need an alpha channel before white can be made transparent; in an indexed image
    // setPixel would take a palette index instead of a colour.
    strip = strip.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < strip.height(); ++y) {
        for (int x = 0; x < strip.width(); ++x) {
            // The mask drops the alpha byte, so opaque white 0xFFFFFFFF matches by its colour
            // alone.
            if ((strip.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) {
                strip.setPixel(x, y, 0);
            }
        }
    }
    // Cuts whole images only: a strip 40 pixels wide gives those at 0 and 16, and the last 8
    // pixels are left out.
    for (int x = 0; x + 16 <= strip.width(); x += 16) {
        images.push_back(QPixmap::fromImage(strip.copy(x, 0, 16, 16)));
    }
    return images;
}

// The list's model with the level icon beside the first column's text.
class LogListModel : public quardesk::ListModel {
  public:
    // Keeps the document rather than its record set, so a database opened later is found by the
    // next call to data.
    LogListModel(listview::ListLogic& logic, LogDocument& document, std::vector<QPixmap> images,
                 QObject* parent)
        : ListModel(logic, parent), document_(document), images_(std::move(images)) {}

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DecorationRole || index.column() != 0) {
            return ListModel::data(index, role);
        }
        auto* set = document_.LogRecordset();
        if (set == nullptr) {
            return {};
        }
        try {
            // This moves the cursor of the record set that the commands and dialogs also use, so
            // code elsewhere must not expect its position to survive a repaint.
            set->SetAbsoluteRow(index.row());
            // The row can lie past the end when the table has shrunk since it was counted.
            if (set->IsEOF()) {
                return {};
            }
            // The stored level code is turned into an index into images_. A negative index or one
            // past the last image gives an empty variant, which the view draws as text alone.
            const int icon = LevelIcon(listview::FromDaoValue(set->GetFieldValue(0)));
            return icon >= 0 && icon < static_cast<int>(images_.size()) ? QVariant(images_[icon])
                                                                        : QVariant();
        } catch (const dao::CDaoException&) {
            // Qt calls data while painting, and exceptions must not pass through its event
            // handling, so a failed read costs just the icon.
            return {};
        }
    }

  private:
    LogDocument& document_;
    std::vector<QPixmap> images_;
};

} // namespace

// The profile's title is read in the initializer list, so SetLogResourceModule has to run before a
// window is built. In the body the model needs logic_, and both the recent files menu and
// BuildToolbar need the menu bar already loaded.
LogWindow::LogWindow(HMODULE resources) : resources_(resources), profile_(LoadLogString(kIdsTitle)) {
    setObjectName("LogDesk");
    logic_ = std::make_unique<listview::ListLogic>(&document_, Ticks);
    model_ = new LogListModel(*logic_, document_, LevelImages(resources_), this);
    logic_->onItemCount = [this](int n) { model_->CountChanged(n); };
    list_ = new QTableView(this);
    list_->setObjectName("list");
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setSortIndicatorShown(true);
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setWordWrap(false);
    setCentralWidget(list_);
    // Direction 2 leaves the choice between ascending and descending to the logic. Clearing
    // menuColumn_ makes the next Sort Up or Sort Down act on the clicked column instead of one
    // from an earlier header menu.
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        sortColumn_ = column;
        menuColumn_ = -1;
        Sort(column, 2);
    });
    connect(list_->horizontalHeader(), &QWidget::customContextMenuRequested, this, &LogWindow::HeaderMenu);
    connect(list_, &QAbstractItemView::doubleClicked, this, [this] { OnCommand(kCmdDetails); });
    auto command = [this](int id) { OnCommand(id); };
    talvexui::LoadMenuBar(resources_, 128, menuBar(), command);
    talvexui::LoadAccelerators(resources_, 128, this, command);
    // A recent entry carries a path and no command id, so it goes to the document directly.
    recent_ = std::make_unique<talvexui::RecentFilesMenu>(
        menuBar(), [this](const std::string& file) { document_.OnOpenDocument(file); });
    recent_->Update(profile_.RecentFiles());
    BuildToolbar();
    countPane_ = new QLabel(this);
    countPane_->setObjectName("count");
    countPane_->setMinimumWidth(100);
    statusBar()->addPermanentWidget(countPane_);
    // Each tick lets the logic count further and then shows the new total, so a large table need
    // not be counted before it is shown. The timer first starts in RecordsetOpened.
    connect(&countTimer_, &QTimer::timeout, this, [this] {
        logic_->CountMore();
        AfterCount();
    });
    document_.onRecordsetOpened = [this] { RecordsetOpened(); };
    resize(900, 420);
}

LogWindow::~LogWindow() {
    // The callback captures this window, and members such as logic_ and recent_ are destroyed
    // before document_. Clearing it first keeps the document from calling into a half-destroyed
    // window.
    document_.onRecordsetOpened = nullptr;
}

void LogWindow::BuildToolbar() {
    QToolBar* bar = addToolBar("toolbar");
    bar->setObjectName("toolbar");
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A 0 in this list stands for a separator.
    for (int id : {kCmdSaveAs, 0, kCmdSortUp, kCmdSortDown, kCmdFilter, 0, kCmdAbout}) {
        if (id == 0) {
            bar->addSeparator();
            continue;
        }
        const QString tip = Q(LoadLogString(id));
        // The button's word is the part after the last line break: "Sort the list\nSort Up" gives
        // "Sort Up". A string without a break gives nothing and leads to the fallback below.
        QString text = tip.contains('\n') ? tip.section('\n', -1) : QString();
        if (text.isEmpty()) {
            const auto actions = talvexui::CommandActions(menuBar(), id);
            // The menu's text serves without its mnemonic and shortcut, so "&Filter...\tCtrl+F"
            // becomes "Filter...". The bare id is the last resort.
            text =
                actions.isEmpty() ? QString::number(id) : actions[0]->text().remove('&').section('\t', 0, 0);
        }
        QAction* action = bar->addAction(text);
        action->setObjectName(QString::number(id));
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
}

void LogWindow::RecordsetOpened() {
    countTimer_.start(listview::ListLogic::kCountPeriodMs);
    auto* set = document_.LogRecordset();
    // The commands hold on to one database and record set, so they are made anew for each opening.
    // Without a record set the pointer is null and the delete commands do nothing.
    commands_ = set != nullptr ? std::make_unique<LogCommands>(document_.Database(), *set, *this) : nullptr;
    logic_->Reset();
    model_->Rebuild();
    if (!document_.PathName().empty()) {
        profile_.AddRecentFile(document_.PathName());
        recent_->Update(profile_.RecentFiles());
    }
    const std::string path = document_.PathName();
    // Both separators count, so "C:\logs\a.mdb" and "/srv/a.mdb" each give "a.mdb"; a path without
    // one is used whole.
    const size_t cut = path.find_last_of("\\/");
    const QString product = Q(LoadLogString(128)).section('\n', 0, 0);
    setWindowTitle(Q(cut == std::string::npos ? path : path.substr(cut + 1)) + " - " + product);
    // Oldest first by time, whatever the time column's heading in this language.
    sortColumn_ = set != nullptr ? FindTimeColumn(*set) : 0;
    // A column remembered from a header menu belongs to the table shown before.
    menuColumn_ = -1;
    if (set != nullptr) {
        Sort(sortColumn_, 0);
    }
    for (int i = 0; i < model_->columnCount(); ++i) {
        list_->resizeColumnToContents(i);
    }
    // Sort skips ResetList when the logic refuses the column, and is not called without a record
    // set, so the count is refreshed here in either case.
    AfterCount();
}

// Call this after a change to the rows, their order or the filters. The logic is reset before the
// model is rebuilt because the model reads its rows through it.
void LogWindow::ResetList() {
    logic_->Reset();
    model_->Rebuild();
    model_->SetFilterMarks(logic_->FilterMarks());
    AfterCount();
}

void LogWindow::AfterCount() {
    countPane_->setText(
        Q(quardesk::FormatText(LoadLogString(kIdsItemCount), std::to_string(logic_->RowsCounted()))));
}

// Direction 0 is ascending, 1 descending, and 2 lets the logic decide. The header's arrow is
// therefore set from what the logic reports, not from the arguments. If the logic refuses, list
// and arrow stay as they were.
void LogWindow::Sort(int column, int direction) {
    if (!logic_->SortByColumn(column, direction)) {
        return;
    }
    list_->horizontalHeader()->setSortIndicator(logic_->SortMarkColumn(), logic_->SortMarkDirection() == 0
                                                                              ? Qt::AscendingOrder
                                                                              : Qt::DescendingOrder);
    ResetList();
}

void LogWindow::HeaderMenu(const QPoint& at) {
    // The column is kept for the command that arrives after this method has returned. It is -1
    // right of the last column; Remove Filter then does nothing and the sort commands fall back to
    // sortColumn_.
    menuColumn_ = list_->horizontalHeader()->logicalIndexAt(at);
    QMenu* menu = talvexui::LoadPopup(resources_, 131, 0, this, [this](int id) { OnCommand(id); });
    if (menu != nullptr) {
        // popup returns at once, so the menu cannot be deleted here and frees itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->horizontalHeader()->mapToGlobal(at));
    }
}

// Exceptions from the commands stop here and become a message, since they must not escape into
// Qt's event loop.
void LogWindow::OnCommand(int id) {
    try {
        switch (id) {
        case kCmdRefresh:
            ResetList();
            break;
        case kCmdColumns:
            quardesk::RunColumnsDialog(resources_, list_, runDialog);
            break;
        case kCmdDetails:
            if (auto* set = document_.LogRecordset()) {
                std::vector<int> rows;
                for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
                    rows.push_back(index.row());
                }
                quardesk::RunDetailsDialogs(resources_, this, *set, rows, runDialog, LoadLogString);
            }
            break;
        case kCmdFilter:
        case kCmdColumnFilter:
            ShowFilter(id == kCmdColumnFilter);
            break;
        case kCmdRemoveFilter:
            if (auto* set = document_.GetRecordset(); set != nullptr && menuColumn_ >= 0) {
                // The record set finds a column's filters by heading, so it gets the text the
                // model shows for that column.
                set->RemoveColumnFilters(model_->headerData(menuColumn_, Qt::Horizontal, Qt::DisplayRole)
                                             .toString()
                                             .toStdString());
                ResetList();
            }
            break;
        case kCmdSortUp:
        case kCmdSortDown: {
            // A column chosen by the header menu goes before the last sorted one. After Sort Down
            // from the menu of column 4, sortColumn_ is 4 and menuColumn_ is -1, so Sort Up on the
            // toolbar sorts column 4 again.
            const int column = menuColumn_ >= 0 ? menuColumn_ : sortColumn_;
            Sort(column, id == kCmdSortUp ? 0 : 1);
            sortColumn_ = column;
            menuColumn_ = -1;
            break;
        }
        case kCmdDeleteFiltered:
            if (commands_) {
                commands_->DeleteFiltered();
                // The list is rebuilt whether or not rows were deleted, because the answer to the
                // question is not passed back here.
                ResetList();
            }
            break;
        case kCmdDeleteAll:
            if (commands_) {
                commands_->DeleteAll();
                ResetList();
            }
            break;
        case kCmdOpen: {
            const QString path =
                talvexui::AskOpenFile(this, QString(), {Q(LoadLogString(kIdsDatabaseFiles)), "*"}).path;
            if (!path.isEmpty()) {
                document_.OnOpenDocument(path.toStdString());
            }
            break;
        }
        case kCmdSaveAs:
            // With an empty name the document asks for one through PromptSaveFile.
            document_.DoSave({});
            break;
        case kCmdAbout:
            ShowAbout();
            break;
        case kCmdExit:
            close();
            break;
        case kCmdHelpTopics: { // the help file's contents
            const std::u16string file = Q(helpPath).toStdU16String();
            HtmlHelpW(nullptr, reinterpret_cast<LPCWSTR>(file.c_str()), HH_DISPLAY_TOC, 0);
            break;
        }
        case kCmdToolbar:
            for (QToolBar* bar : findChildren<QToolBar*>()) {
                bar->setVisible(!bar->isVisible());
            }
            break;
        case kCmdStatusBar:
            statusBar()->setVisible(!statusBar()->isVisible());
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        Inform(e.what());
    }
}

void LogWindow::ShowFilter(bool menuColumnOnly) {
    auto* set = document_.LogRecordset();
    if (set == nullptr) {
        return;
    }
    const quardesk::FilterDialogContext context{
        resources_,  this,      *set,          logic_->Headings(),
        menuColumn_, runDialog, LoadLogString, [this](const std::string& t) { Inform(t); }};
    // The list is rebuilt only when the dialog reports true.
    if (quardesk::RunFilterDialog(context, menuColumnOnly)) {
        ResetList();
    }
}

void LogWindow::ShowAbout() {
    std::string title = LoadLogString(128);
    title = title.substr(0, title.find('\n'));
    // The shared library's box goes first; false means it could not be used, and dialog 100 is
    // shown instead. The window is cast to QWidget before it becomes a handle, because this class
    // has several bases and the handle must point to the widget part.
    if (aboutbox::ShowLibraryAbout(reinterpret_cast<HWND>(static_cast<QWidget*>(this)), title,
                                   LoadLogString(kIdsNotice), LoadLogString(kIdsSupportAddress))) {
        return;
    }
    auto dialog = talvexui::LoadDialog(resources_, 100, this);
    if (!dialog) {
        return;
    }
    if (auto* line = talvexui::Control<QLabel>(dialog.get(), 1000)) {
        std::string version = LoadLogString(kIdsVersionNumbers);
        // FormatText takes one number per call, so each result is the template for the next
        // number.
        for (int number : {1, 0, 0, 0}) {
            version = quardesk::FormatText(version, std::to_string(number));
        }
        line->setText(Q(quardesk::FormatText(LoadLogString(kIdsVersionLine), version)));
    }
    if (auto* icon = talvexui::Control<QLabel>(dialog.get(), 0xFFFF)) {
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    }
    runDialog(*dialog);
}

void LogWindow::ShowStop(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), "LogDesk", MB_OK | MB_ICONERROR);
}

bool LogWindow::AskYesNo(const std::string& text) {
    return MessageBoxA(nullptr, text.c_str(), "LogDesk", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void LogWindow::Inform(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), "LogDesk", MB_OK);
}

// Returns the path and an index into formats, or nullopt when the user cancels. The filter texts
// are listed in the order of formats, which lets the dialog's filter number serve as that index.
std::optional<std::pair<std::string, size_t>>
LogWindow::PromptSaveFile(const std::string& proposed,
                          const std::vector<std::unique_ptr<viewexport::SaveHelp>>& formats) {
    if (chooseExport) {
        return chooseExport(proposed);
    }
    QStringList types;
    for (const auto& format : formats) {
        std::string text;
        format->GetFilterText(text);
        types.append(Q(text));
    }
    const talvexui::FileDialogAnswer answer = talvexui::AskSaveFile(this, Q(proposed), types);
    QString path = answer.path;
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // Keeps the index in range: with three formats a filter of 5 becomes 2, and a negative one
    // turns into a huge unsigned number and also ends at 2. formats must not be empty, since
    // size() - 1 would wrap.
    const size_t format = std::min<size_t>(static_cast<size_t>(answer.filter), formats.size() - 1);
    std::string extension;
    formats[format]->GetExtension(extension);
    // An ending the user typed is kept, even one like "report.2026". The format's extension is
    // appended as it is, so it has to bring its own dot.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += Q(extension);
    }
    return std::pair<std::string, size_t>{path.toStdString(), format};
}

} // namespace logdesk
