// QuarDesk's main window and its commands.
#include "viewers/quarantine/app/main_window.h"
#include "viewers/aboutbox/about_caller.h"
#include "viewers/quarantine/app/list_dialogs.h"
#include "viewers/quarantine/quar_strings.h"
#include "ui/file_dialogs.h"
#include "ui/resource_pictures.h"
#include "ui/session.h"
#include "ui/recent_files_menu.h"
#include "winrt/shellhelp.h"
#include "winrt/winuser.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>

namespace quardesk {

namespace {

// These ids arrive at OnCommand from menus, accelerators and the toolbar. Written in decimal they
// are also the object names by which UpdateCommands finds the actions, so both uses must agree.
constexpr int kCmdDelete = 32771, kCmdSave = 32772, kCmdRefresh = 32774, kCmdMailTo = 32775,
              kCmdFilter = 32777, kCmdSortUp = 32784, kCmdSortDown = 32785, kCmdColumnFilter = 32786,
              kCmdRemoveFilter = 32787, kCmdColumns = 32788, kCmdMailLab = 32799, kCmdDeleteFiltered = 32800,
              kCmdDeleteAll = 32801, kCmdOpen = 57601, kCmdSaveAs = 57604, kCmdAbout = 57664,
              kCmdExit = 57665, kCmdSelectAll = 57642, kCmdToolbar = 59392, kCmdStatusBar = 59393,
              kCmdDetails = 59411;

// Milliseconds from a clock that is never set back, cut to 32 bits. The value wraps after about
// 49.7 days, so only unsigned differences between two readings mean anything.
uint32_t Ticks() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A command's tooltip: the part after the newline of its text; empty when it has none.
QString Tip(unsigned id) {
    // A text such as "Opens a file\nOpen" gives "Open".
    const QString text = Q(LoadQuarString(id));
    return text.contains('\n') ? text.section('\n', -1) : QString();
}

} // namespace

// The parts are built in order of dependence: the logic reads the document, the model reads the
// logic and the view shows the model. An empty ticks falls back to the steady clock above.
MainWindow::MainWindow(HMODULE resources, listview::TickSource ticks)
    : resources_(resources), profile_(LoadQuarString(57344)) {
    setObjectName("QuarDesk");
    logic_ = std::make_unique<listview::ListLogic>(&document_, ticks ? std::move(ticks) : Ticks);
    model_ = new ListModel(*logic_, this);
    // Counting in the logic reaches the view through this callback, as added rows or as a reset.
    logic_->onItemCount = [this](int n) { model_->CountChanged(n); };
    list_ = new QTableView(this);
    list_->setObjectName("list");
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view's own sorting stays off because it would call the model's sort(); header clicks are
    // handled below and sort through the logic instead.
    list_->setSortingEnabled(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setSortIndicatorShown(true);
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setWordWrap(false);
    setCentralWidget(list_);
    // A click makes this the column for later sort commands and forgets any column left over from
    // the header menu. It passes direction 2, where the menu commands pass 0 or 1.
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        sortColumn_ = column;
        menuColumn_ = -1;
        Sort(column, 2);
    });
    connect(list_->horizontalHeader(), &QWidget::customContextMenuRequested, this, &MainWindow::HeaderMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, &MainWindow::ContextMenu);
    connect(list_, &QAbstractItemView::doubleClicked, this, [this] { OnCommand(kCmdDetails); });

    auto command = [this](int id) { OnCommand(id); };
    talvexui::LoadMenuBar(resources_, 128, menuBar(), command);
    talvexui::LoadAccelerators(resources_, 128, this, command);
    recent_ = std::make_unique<talvexui::RecentFilesMenu>(
        menuBar(), [this](const std::string& file) { document_.OnOpenDocument(file, true); });
    UpdateRecentFiles();
    BuildToolbar();
    countPane_ = new QLabel(this);
    countPane_->setObjectName("count");
    countPane_->setMinimumWidth(100);
    statusBar()->addPermanentWidget(countPane_);
    // setModel gave the view its selection model, so this connection can only be made after it;
    // another setModel call would need it made again.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::UpdateCommands);
    connect(&countTimer_, &QTimer::timeout, this, &MainWindow::CountSlice);
    // Connected late because RecordsetOpened uses the recent files menu and the count pane created
    // above.
    document_.onRecordsetOpened = [this] { RecordsetOpened(); };
    resize(900, 420);
    UpdateCommands();
}

// The callback is cleared first so that the document cannot call into a window that is being
// destroyed. The widths are saved here, while the table and its model still exist.
MainWindow::~MainWindow() {
    document_.onRecordsetOpened = nullptr;
    SaveColumnWidths();
}

// The width of each column comes from the profile's "Column" section under its heading; a saved 0
// keeps the column hidden.
void MainWindow::ApplyColumnWidths() {
    const QFontMetrics metrics(list_->horizontalHeader()->font());
    for (int i = 0; i < model_->columnCount(); ++i) {
        const QString heading = model_->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        // The fallback does double duty as the sign that nothing was saved. A heading 60 pixels
        // wide gives 85: if GetInt returns 85, the column is fitted to its contents when there are
        // rows and set to 85 when there are none. A saved width that happens to equal the fallback
        // is treated the same way.
        const int fallback = metrics.horizontalAdvance(heading) + 25;
        const int width = profile_.GetInt("Column", heading.toStdString(), fallback);
        list_->setColumnHidden(i, width == 0);
        if (width == fallback && model_->rowCount() > 0) {
            list_->resizeColumnToContents(i);
        } else if (width > 0) {
            list_->setColumnWidth(i, width);
        }
    }
}

// Widths are stored by heading rather than by position, so they follow a column into another
// database that uses the same heading.
void MainWindow::SaveColumnWidths() {
    for (int i = 0; i < model_->columnCount(); ++i) {
        const QString heading = model_->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        profile_.WriteInt("Column", heading.toStdString(),
                          list_->isColumnHidden(i) ? 0 : list_->columnWidth(i));
    }
}

void MainWindow::UpdateRecentFiles() {
    recent_->Update(profile_.RecentFiles());
}

void MainWindow::BuildToolbar() {
    QToolBar* bar = addToolBar("toolbar");
    bar->setObjectName("toolbar");
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    talvexui::LoadToolbar(
        resources_, 128, bar, [this](int id) { OnCommand(id); },
        [this](int id) {
            // The tooltip falls back in steps: the command's own text, then the caption of its
            // menu entry without '&' and shortcut, so "&Save\tCtrl+S" becomes "Save", and last the
            // bare id.
            QString text = Tip(id);
            if (text.isEmpty()) {
                const auto actions = talvexui::CommandActions(menuBar(), id);
                text = actions.isEmpty() ? QString::number(id)
                                         : actions[0]->text().remove('&').section('\t', 0, 0);
            }
            return text;
        });
    // The icon comes from the program's own module, not from the language module that supplies the
    // menus.
    setWindowIcon(QIcon(talvexui::LoadIconPixmap(GetModuleHandleW(nullptr), 128)));
}

void MainWindow::UpdateTitle() {
    // Only the first line of text 128 is the product name.
    const QString product = Q(LoadQuarString(128)).section('\n', 0, 0);
    setWindowTitle(Q(document_.Title()) + " - " + product);
}

// The document calls this after opening a record set. The order matters: the old columns' widths
// are saved before the model is rebuilt, the logic is reset before the model reads it, and the new
// widths are applied once the new headings are there.
void MainWindow::RecordsetOpened() {
    // From here the rows are counted a slice at a time on the timer, so a long table does not hold
    // up the window.
    countTimer_.start(listview::ListLogic::kCountPeriodMs);
    if (auto* set = document_.QuarRecordset()) {
        document_.SetActionColumn(FindActionColumn(*set, LoadQuarString(kIdsActionHeading)));
        // The commands object is built for one particular record set, so it is replaced on each
        // open and dropped when there is none; OnCommand tests it for null.
        commands_ = std::make_unique<QuarCommands>(document_.Database(), *set, *this);
    } else {
        commands_.reset();
    }
    // At the first open the model has no columns yet, and there is nothing to save.
    if (model_->columnCount() > 0) {
        SaveColumnWidths();
    }
    logic_->Reset();
    model_->Rebuild();
    ApplyColumnWidths();
    if (!document_.PathName().empty()) {
        profile_.AddRecentFile(document_.PathName());
        UpdateRecentFiles();
    }
    sortColumn_ = 0;
    // The list starts sorted by its first column, ascending. Sort resets the list only when the
    // logic accepts it, so the count and title are updated below in either case.
    if (document_.GetRecordset() != nullptr) {
        Sort(0, 0);
    }
    AfterCount();
    UpdateTitle();
}

// To be called after anything that changes which rows there are or their order. The logic goes
// first because the model takes its headings and item count from it, and the filter marks come
// last, when the headings they belong to are in place.
void MainWindow::ResetList() {
    logic_->Reset();
    model_->Rebuild();
    model_->SetFilterMarks(logic_->FilterMarks());
    AfterCount();
}

void MainWindow::CountSlice() {
    logic_->CountMore();
    AfterCount();
}

void MainWindow::AfterCount() {
    // This is the number of rows counted so far, so it climbs while the timer runs.
    countPane_->setText(Q(FormatText(LoadQuarString(kIdsItemCount), std::to_string(logic_->RowsCounted()))));
    UpdateCommands();
}

void MainWindow::Sort(int column, int direction) {
    // A refused sort leaves the arrow and the list as they were.
    if (!logic_->SortByColumn(column, direction)) {
        return;
    }
    // Column and direction are read back from the logic rather than taken from the arguments,
    // since a header click passes 2, which is not an order the arrow can show. A mark direction of
    // 0 is ascending and other values are descending.
    list_->horizontalHeader()->setSortIndicator(logic_->SortMarkColumn(), logic_->SortMarkDirection() == 0
                                                                              ? Qt::AscendingOrder
                                                                              : Qt::DescendingOrder);
    ResetList();
}

// The rows come in the selection model's order, which need not be ascending. They are positions in
// the current list and lose their meaning after ResetList.
std::vector<int> MainWindow::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    return rows;
}

void MainWindow::UpdateCommands() {
    const bool selected = list_->selectionModel() != nullptr && list_->selectionModel()->hasSelection();
    for (int id : {kCmdDelete, kCmdSave, kCmdMailTo, kCmdMailLab}) {
        // One command can have several actions, such as a menu entry and a toolbar button, and all
        // those with this object name are switched together.
        for (QAction* action : findChildren<QAction*>(QString::number(id))) {
            action->setEnabled(selected);
        }
    }
}

void MainWindow::ContextMenu(const QPoint& at) {
    QMenu* menu = talvexui::LoadPopup(resources_, 128, 1, this, [this](int id) { OnCommand(id); });
    if (menu == nullptr) {
        return;
    }
    // Without a selection the whole popup is disabled, not just the four commands that
    // UpdateCommands handles.
    if (!list_->selectionModel()->hasSelection()) {
        for (QAction* action : menu->actions()) {
            action->setEnabled(false);
        }
    }
    // A new menu is loaded for each right click and popup() returns at once, so the menu has to
    // delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(at));
}

void MainWindow::HeaderMenu(const QPoint& at) {
    // The column is remembered because the chosen command arrives later and carries only its id.
    // It is -1 past the last column. The value stays set until a sort command or a header click
    // clears it, or another header menu replaces it.
    menuColumn_ = list_->horizontalHeader()->logicalIndexAt(at);
    QMenu* menu = talvexui::LoadPopup(resources_, 132, 0, this, [this](int id) { OnCommand(id); });
    if (menu != nullptr) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->horizontalHeader()->mapToGlobal(at));
    }
}

// Menus, accelerators, the toolbar, double clicks and the session all end up here. The try block
// turns a failed command into a message, as an exception must not travel on through Qt's event
// loop.
void MainWindow::OnCommand(int id) {
    try {
        switch (id) {
        case kCmdDelete:
            if (commands_) {
                commands_->DeleteItems(SelectedRows());
                // Deleting shifts the positions of the remaining rows, so the list is counted and
                // read anew.
                ResetList();
            }
            break;
        case kCmdSave:
            if (commands_) {
                commands_->SaveItems(SelectedRows());
            }
            break;
        case kCmdMailTo:
        case kCmdMailLab:
            if (commands_) {
                struct NoMail : MailSystem {
                    std::unique_ptr<MailSession> Logon() override { return nullptr; }
                } none;
                commands_->MailItems(SelectedRows(), mail != nullptr ? *mail : none, id == kCmdMailLab);
            }
            break;
        case kCmdRefresh:
            ResetList();
            break;
        case kCmdSelectAll: // the list's own Ctrl+A; scripted runs post it
            list_->selectAll();
            break;
        case kCmdFilter:
            ShowFilter(false);
            break;
        case kCmdColumnFilter:
            ShowFilter(true);
            break;
        case kCmdRemoveFilter:
            // A header menu column is required here; unlike the sort commands, this one does not
            // fall back to the last sorted column.
            if (auto* set = document_.GetRecordset(); set != nullptr && menuColumn_ >= 0) {
                set->RemoveColumnFilters(model_->headerData(menuColumn_, Qt::Horizontal, Qt::DisplayRole)
                                             .toString()
                                             .toStdString());
                ResetList();
            }
            break;
        case kCmdSortUp:
        case kCmdSortDown: {
            // A pending header menu column comes first, otherwise the last sorted one is used.
            // With the menu opened on column 3 and column 0 sorted before, this sorts column 3 and
            // remembers it, and the next sort from the main menu stays on 3.
            const int column = menuColumn_ >= 0 ? menuColumn_ : sortColumn_;
            Sort(column, id == kCmdSortUp ? 0 : 1);
            sortColumn_ = column;
            menuColumn_ = -1;
            break;
        }
        case kCmdColumns:
            ShowColumns();
            break;
        case kCmdDetails:
            ShowDetails();
            break;
        case kCmdDeleteFiltered:
            if (commands_) {
                commands_->DeleteFiltered();
                ResetList();
            }
            break;
        case kCmdDeleteAll:
            if (commands_) {
                commands_->DeleteAll();
                ResetList();
            }
            break;
        case kCmdOpen:
            OpenFile();
            break;
        case kCmdSaveAs:
            document_.DoSave({}, true);
            break;
        case kCmdAbout:
            ShowAbout();
            break;
        case 57667: { // Help Topics: the help file's contents
            // The path is converted to UTF-16 because the wide help call reads 16-bit units. The
            // string is a named local so that its buffer lasts through the call.
            const std::u16string file = QString::fromStdString(helpPath).toStdU16String();
            HtmlHelpW(nullptr, reinterpret_cast<LPCWSTR>(file.c_str()), HH_DISPLAY_TOC, 0);
            break;
        }
        case kCmdExit:
            close();
            break;
        case kCmdToolbar:
            // Each toolbar is flipped from its own present state.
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
        // The framework's command error handling: the exception's text.
        Inform(e.what());
    }
}

void MainWindow::ShowDetails() {
    auto* set = document_.QuarRecordset();
    if (set == nullptr) {
        return;
    }
    // The rows need no sorting here, as RunDetailsDialogs orders its own copy.
    RunDetailsDialogs(resources_, this, *set, SelectedRows(), runDialog, LoadQuarString);
}

void MainWindow::ShowFilter(bool menuColumnOnly) {
    auto* set = document_.QuarRecordset();
    if (set == nullptr) {
        return;
    }
    // The context refers to the live record set but holds a copy of the headings. It is used only
    // while the modal dialog runs, so the reference stays valid throughout.
    const FilterDialogContext context{
        resources_,  this,      *set,           logic_->Headings(),
        menuColumn_, runDialog, LoadQuarString, [this](const std::string& t) { Inform(t); }};
    // Only true means that the filters were applied; after a cancel the list keeps its rows,
    // selection and place.
    if (RunFilterDialog(context, menuColumnOnly)) {
        ResetList();
    }
}

void MainWindow::ShowColumns() {
    // Hidden columns are written to the profile later, by SaveColumnWidths, when another record
    // set opens or the window is destroyed.
    RunColumnsDialog(resources_, list_, runDialog);
}

void MainWindow::ShowAbout() {
    std::string title = LoadQuarString(128);
    title = title.substr(0, title.find('\n'));
    // The library's about box is tried first, and dialog 100 is built only when that call returns
    // false.
    if (aboutbox::ShowLibraryAbout(reinterpret_cast<HWND>(static_cast<QWidget*>(this)), title,
                                   LoadQuarString(61448), LoadQuarString(50006))) {
        return;
    }
    auto dialog = talvexui::LoadDialog(resources_, 100, this);
    if (!dialog) {
        return;
    }
    if (auto* line = talvexui::Control<QLabel>(dialog.get(), 1000)) {
        // The four numbers go in one by one: a language library's text is never a printf format.
        std::string version = LoadQuarString(32780);
        // Each round feeds the previous result back into FormatText, so the numbers fill the text
        // in the order 1, 0, 0, 0.
        for (int number : {1, 0, 0, 0}) {
            version = FormatText(version, std::to_string(number));
        }
        line->setText(Q(FormatText(LoadQuarString(32779), version)));
    }
    if (auto* icon = talvexui::Control<QLabel>(dialog.get(), 0xFFFF)) {
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    }
    runDialog(*dialog);
}

void MainWindow::OpenFile() {
    const QString path =
        talvexui::AskOpenFile(this, Q(PersonalFolder()), {Q(LoadQuarString(kIdsDatabaseFiles)), "*"}).path;
    // An empty path means the user cancelled, and the current document stays open.
    if (!path.isEmpty()) {
        document_.OnOpenDocument(path.toStdString(), true);
    }
}

bool MainWindow::AskYesNo(const std::string& text) {
    // Any answer other than Yes counts as no, including a message box that could not be shown.
    return MessageBoxA(nullptr, text.c_str(), "QuarDesk", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void MainWindow::Inform(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), "QuarDesk", MB_OK);
}

void MainWindow::ShowStop(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), "QuarDesk", MB_OK | MB_ICONERROR);
}

std::optional<std::string> MainWindow::ChooseFolder() {
    const QString dir = talvexui::AskFolder(this, Q(PersonalFolder()));
    // A cancelled choice becomes nullopt, so callers need not know about the empty path.
    return dir.isEmpty() ? std::nullopt : std::optional(dir.toStdString());
}

std::optional<std::string> MainWindow::ChooseSaveFile(const std::string& proposed) {
    const QString path =
        talvexui::AskSaveFile(this, QDir(Q(PersonalFolder())).filePath(Q(proposed)), {}).path;
    return path.isEmpty() ? std::nullopt : std::optional(path.toStdString());
}

// The list of save helpers is not consulted: the one file type offered is the database, and the
// index returned with the path is 0.
std::optional<std::pair<std::string, size_t>>
MainWindow::PromptSaveFile(const std::string& proposed,
                           const std::vector<std::unique_ptr<viewexport::SaveHelp>>&) {
    QString path = talvexui::AskSaveFile(this, Q(proposed), {Q(LoadQuarString(kIdsDatabaseFiles))}).path;
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // A name typed without an extension gets one, so "backup" becomes "backup.MDB", while
    // "backup.old" is left alone.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += ".MDB";
    }
    return std::pair<std::string, size_t>{path.toStdString(), 0};
}

// When the lookup fails the result is an empty string, which the callers pass on to the file
// dialogs as the starting folder.
std::string MainWindow::PersonalFolder() {
    char path[MAX_PATH] = {};
    return SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK
               ? path
               : std::string();
}

} // namespace quardesk
