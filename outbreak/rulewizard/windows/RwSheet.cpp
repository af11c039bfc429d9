#include "outbreak/rulewizard/windows/RwSheet.h"
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include "ui/resource_windows.h"
#include "winrt/shellhelp.h"

namespace rulewiz {

RwSheet::RwSheet(HMODULE language, ObCatalog& catalog, const obrules::RuleItem* editing,
                 std::vector<std::u16string> names, QWidget* parent)
    : QWizard(parent), m_language(language), m_catalog(catalog),
      m_rule(editing != nullptr ? std::make_unique<obrules::RuleItem>(*editing)
                                : std::make_unique<obrules::RuleItem>()),
      m_editing(editing != nullptr), m_names(std::move(names)) {
    setWindowTitle(QString::fromStdU16String(catalog.Texts().Text(103)));
    // Its snapshots are named apart from the main dialog's, which has the same title.
    setObjectName("RuleWizard");
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    // Without the picture the pages simply draw none.
    BMPUTIL_LoadImage(&m_side, language, 158);
}

RwSheet::~RwSheet() {
    BMPUTIL_Destroy(&m_side);
}

void RwSheet::Command(int id) {
    switch (id) {
    case kBack:
        back();
        break;
    case kNext:
        next();
        break;
    case kFinish:
        if (QAbstractButton* finish = button(QWizard::FinishButton))
            finish->click();
        break;
    case IDCANCEL:
        reject();
        break;
    default:
        if (auto* b = currentPage() ? talvexui::Control<QPushButton>(currentPage(), id) : nullptr)
            b->click();
        break;
    }
}

void RwSheet::SetFollowingPages(QWizardPage* actionPage, QWizardPage* namePage) {
    m_actionPage = actionPage;
    m_namePage = namePage;
    // Owned by the sheet also while they are out of it.
    for (QWizardPage* own : {actionPage, namePage})
        if (own != nullptr) {
            own->setParent(this);
            own->hide();
        }
}

void RwSheet::PlaceFollowingPages() {
    const std::pair<int, QWizardPage*> own[] = {{kActionPage, m_actionPage}, {kNamePage, m_namePage}};
    for (const auto& [id, p] : own)
        if (QWizardPage* in = page(id)) {
            removePage(id);
            in->hide();
        }
    for (const auto& [id, p] : own)
        if (p != nullptr)
            setPage(id, p);
}

void RwSheet::showEvent(QShowEvent* event) {
    QWizard::showEvent(event);
    // The first page's fixed size reaches the sheet's layout only now; its right edge keeps the
    // margin of its left one.
    adjustSize();
    if (QWizardPage* shown = currentPage()) {
        QPoint left = shown->mapTo(this, QPoint(0, 0));
        int right = left.x() + shown->width() + left.x();
        if (right > width())
            resize(right, height());
    }
}

RwPage::RwPage(RwSheet& sheet, unsigned dialogId) : m_sheet(sheet) {
    talvexui::BuildDialog(sheet.Language(), dialogId, this);
    // The sheet grows to its largest page, so none of them is cut.
    setMinimumSize(size());
    if (auto* help = talvexui::Control<QPushButton>(this, 1064))
        connect(help, &QPushButton::clicked, this,
                [this] { WinHelpW(nullptr, m_sheet.HelpPath().c_str(), HELP_FINDER, 0); });
}

void RwPage::showEvent(QShowEvent* event) {
    QWizardPage::showEvent(event);
    BMPUTIL_RealizePalette(&m_sheet.Side(), this);
    DrawSide();
}

void RwPage::DrawSide() {
    auto* frame = talvexui::Control<QLabel>(this, 1067);
    if (frame == nullptr || frame->width() <= 0 || frame->height() <= 0)
        return;
    QPixmap picture(frame->size());
    picture.fill(palette().color(QPalette::Window));
    {
        QPainter p(&picture);
        BmpRect rect{0, 0, frame->width(), frame->height()};
        BMPUTIL_DrawBitmapToFit(&m_sheet.Side(), &p, nullptr, &rect);
    }
    frame->setPixmap(picture);
}

} // namespace rulewiz
