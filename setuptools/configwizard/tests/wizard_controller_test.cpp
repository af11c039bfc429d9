// The wizard's controller over scripted pages: which page is shown, the buttons, the hook calls in
// order, jumps by id, vetoes on Back and Next, the Cancel and Finish rounds and the page teardown.
#include "wizard/wizard_controller.h"
#include <cctype>
#include <gtest/gtest.h>
#include <memory>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace configwizard;

using Log = std::vector<std::string>;

// A page whose answers a case sets and whose hook calls go to a shared log as "<id>:<hook>".
struct Answers {
    // Every default lets a move through, so a case names only the answer it changes: {.kill =
    // false} still creates, asks and finishes normally, and Back and Next still answer
    // kAdjacentPage.
    bool create = true, kill = true, queryCancel = true, finish = true;
    int back = kAdjacentPage, next = kAdjacentPage;
};

// Holds its own copy of the answers but only a reference to the log, so the log must outlive the
// page. The tests declare the log first for that reason.
class ScriptedPage : public WizardPageState {
  public:
    ScriptedPage(unsigned id, Answers answers, Log& log) : WizardPageState(id), a_(answers), log_(log) {}
    bool OnCreatePage() override { return Note("create", a_.create); }
    // The hook returns nothing, so Note's answer is dropped and only the log entry counts.
    // OnSetActive does the same, while OnWizardBack and OnWizardNext drop it to return an int.
    void OnDestroyPage() override { Note("destroy", true); }
    bool OnKillActive() override { return Note("kill", a_.kill); }
    void OnSetActive() override { Note("set", true); }
    bool OnQueryCancel() override { return Note("cancel", a_.queryCancel); }
    int OnWizardBack() override {
        Note("back", true);
        return a_.back;
    }
    int OnWizardNext() override {
        Note("next", true);
        return a_.next;
    }
    bool OnWizardFinish() override { return Note("finish", a_.finish); }

  private:
    // The entry is written before the answer is given, so a hook that refuses still shows up: a
    // vetoed Next ends its log with "10:kill". The id is read at the time of the call, which is
    // why pages built with id 0 log the id they were added under.
    bool Note(const char* hook, bool answer) {
        log_.push_back(std::to_string(TemplateId()) + ":" + hook);
        return answer;
    }
    Answers a_;
    Log& log_;
};

// Stands in for the dialog without real windows. Window calls go into the same log as the page
// hooks, so one list proves the order between the two, for example that "11:window" comes before
// "11:create".
class RecordingSurface : public WizardSurface {
  public:
    explicit RecordingSurface(Log& log) : log_(log) {}
    bool CreatePageWindow(WizardPageState& page) override {
        log_.push_back(std::to_string(page.TemplateId()) + ":window");
        // The call is logged before it fails, so a refused window still leaves "11:window". The
        // default failCreate of 0 matches no page, because the ids used in these tests start at
        // 10.
        return failCreate != page.TemplateId();
    }
    void DestroyPageWindow(WizardPageState& page) override {
        log_.push_back(std::to_string(page.TemplateId()) + ":unwindow");
    }
    void ShowPageWindow(WizardPageState& page, bool shown) override {
        log_.push_back(std::to_string(page.TemplateId()) + (shown ? ":show" : ":hide"));
    }
    void InvalidateHeader(WizardPageState& page) override {
        log_.push_back(std::to_string(page.TemplateId()) + ":header");
    }
    // Keeps just the latest button state and logs nothing, so button updates never appear in a
    // case's expected hook list.
    void SetButtons(const WizardButtons& b) override { buttons = b; }
    void EndWizard(int r) override { result = r; }

    unsigned failCreate = 0;
    WizardButtons buttons;
    // Stays 0 until EndWizard is called; cases that expect 0 state that the wizard is still
    // running.
    int result = 0;

  private:
    Log& log_;
};

// Filled by position, so the order of the members must match the rows of kCases. failCreate comes
// last with a default, which lets rows that need no window failure leave it out.
struct Case {
    const char* name;
    std::vector<unsigned> pages;
    std::map<unsigned, Answers> answers;
    // Moves after the first page is shown: B(ack), N(ext), F(inish), C(ancel).
    std::string moves;
    // A template id, not an index: with pages 10, 11 and 12, the second page is 11.
    unsigned active;
    WizardButtons buttons;
    int result;
    // Hook calls of the last move only.
    Log lastMove;
    unsigned failCreate = 0;
};

// The first three values are Back shown, Next shown and Finish enabled; the fourth is true in
// every row. A lone page is neither kFirst nor kLast, so its row spells out {false, false, true,
// true}.
const WizardButtons kFirst{false, true, false, true};
const WizardButtons kMiddle{true, true, false, true};
const WizardButtons kLast{true, false, true, true};

// The "N" row shows the order of a move: 10 is asked for its target, 11 gets its window and is
// created, and only then is 10 asked to let go. A veto at that point therefore leaves 11 created
// but hidden, with no show, set or header entries. If creating 11 fails, 10 never sees its kill
// hook.
const Case kCases[] = {
    {"one page: Finish on, Next hidden",
     {10},
     {},
     "",
     10,
     {false, false, true, true},
     0,
     {"10:window", "10:create", "10:show", "10:set", "10:header"}},
    {"two pages start on the first",
     {10, 11},
     {},
     "",
     10,
     kFirst,
     0,
     {"10:window", "10:create", "10:show", "10:set", "10:header"}},
    {"Next to a middle page shows Back",
     {10, 11, 12},
     {},
     "N",
     11,
     kMiddle,
     0,
     {"10:next", "11:window", "11:create", "10:kill", "10:hide", "11:show", "11:set", "11:header"}},
    {"Next to the last page: Next hidden, Finish on",
     {10, 11, 12},
     {},
     "NN",
     12,
     kLast,
     0,
     {"11:next", "12:window", "12:create", "11:kill", "11:hide", "12:show", "12:set", "12:header"}},
    {"a created page is shown again, not recreated",
     {10, 11, 12},
     {},
     "NB",
     10,
     kFirst,
     0,
     {"11:back", "11:kill", "11:hide", "10:show", "10:set", "10:header"}},
    {"Back to the first page hides Back and disables Finish",
     {10, 11},
     {},
     "NB",
     10,
     kFirst,
     0,
     {"11:back", "11:kill", "11:hide", "10:show", "10:set", "10:header"}},
    {"Next jumps by template id",
     {10, 11, 12},
     {{10, {.next = 12}}},
     "N",
     12,
     kLast,
     0,
     {"10:next", "12:window", "12:create", "10:kill", "10:hide", "12:show", "12:set", "12:header"}},
    {"Back jumps by template id",
     {10, 11, 12},
     {{12, {.back = 10}}},
     "NNB",
     10,
     kFirst,
     0,
     {"12:back", "12:kill", "12:hide", "10:show", "10:set", "10:header"}},
    {"an unknown id does nothing", {10, 11, 12}, {{10, {.next = 99}}}, "N", 10, kFirst, 0, {"10:next"}},
    {"-1 stays", {10, 11}, {{10, {.next = kStayOnPage}}}, "N", 10, kFirst, 0, {"10:next"}},
    {"Next on the last page does nothing", {10, 11}, {}, "NN", 11, kLast, 0, {"11:next"}},
    {"a veto on Back keeps the page and the buttons",
     {10, 11, 12},
     {{11, {.kill = false}}},
     "NB",
     11,
     kMiddle,
     0,
     {"11:back", "11:kill"}},
    {"a veto on Next keeps the page",
     {10, 11},
     {{10, {.kill = false}}},
     "N",
     10,
     kFirst,
     0,
     {"10:next", "11:window", "11:create", "10:kill"}},
    {"a page that fails OnCreatePage is not shown",
     {10, 11},
     {{11, {.create = false}}},
     "N",
     10,
     kFirst,
     0,
     {"10:next", "11:window", "11:create"}},
    {"a page whose window fails is not shown",
     {10, 11},
     {},
     "N",
     10,
     kFirst,
     0,
     {"10:next", "11:window"},
     11},
    {"Cancel asks the created pages in order and stops at the first no",
     {10, 11, 12},
     {{11, {.queryCancel = false}}},
     "NBC",
     10,
     kFirst,
     0,
     {"10:cancel", "11:cancel"}},
    {"Cancel with every yes ends with IDCANCEL",
     {10, 11, 12},
     {},
     "NC",
     11,
     kMiddle,
     kCancelResult,
     {"10:cancel", "11:cancel"}},
    {"Finish: kill, then every created page in order",
     {10, 11, 12},
     {},
     "NF",
     11,
     kMiddle,
     kFinishResult,
     {"11:kill", "10:finish", "11:finish"}},
    {"Finish vetoed by OnKillActive", {10, 11}, {{11, {.kill = false}}}, "NF", 11, kLast, 0, {"11:kill"}},
    {"Finish vetoed by a page",
     {10, 11},
     {{10, {.finish = false}}},
     "NF",
     11,
     kLast,
     0,
     {"11:kill", "10:finish"}},
};

class Controller : public testing::TestWithParam<Case> {};

TEST_P(Controller, MovesButtonsAndHooks) {
    const Case& c = GetParam();
    Log log;
    RecordingSurface surface(log);
    surface.failCreate = c.failCreate;
    WizardController wizard(surface);
    // The controller is handed raw pointers, so the pages are held by unique_ptr: their addresses
    // stay put when the vector grows.
    std::vector<std::unique_ptr<ScriptedPage>> pages;
    for (unsigned id : c.pages) {
        // Pages without an entry in the map get the default answers. The id 0 passed to the
        // constructor is replaced by the one given to AddPage, as the ids in the expected logs
        // show.
        auto it = c.answers.find(id);
        pages.push_back(
            std::make_unique<ScriptedPage>(0, it == c.answers.end() ? Answers{} : it->second, log));
        wizard.AddPage(pages.back().get(), id);
    }
    // For a case without moves, the log of this call is what lastMove is compared with, so it is
    // not cleared afterwards.
    ASSERT_TRUE(wizard.ShowFirstPage());
    for (char move : c.moves) {
        // Clearing before each move leaves the last move's calls only. In "NBC" the entries of N
        // and B are dropped and just "10:cancel", "11:cancel" remain.
        log.clear();
        switch (move) {
        case 'B':
            wizard.Back();
            break;
        case 'N':
            wizard.Next();
            break;
        case 'F':
            wizard.Finish();
            break;
        case 'C':
            wizard.Cancel();
            break;
        }
    }
    // An assertion rather than an expectation, because the next line dereferences the page.
    ASSERT_NE(wizard.GetActivePage(), nullptr);
    EXPECT_EQ(wizard.GetActivePage()->TemplateId(), c.active);
    // Checked twice: the state last pushed to the surface and the one the controller reports now
    // must agree, so a move that forgets to push new buttons fails here.
    EXPECT_EQ(surface.buttons, c.buttons);
    EXPECT_EQ(wizard.Buttons(), c.buttons);
    EXPECT_EQ(surface.result, c.result);
    EXPECT_EQ(log, c.lastMove);
}

// GoogleTest accepts only letters, digits and underscores in parameter names and needs them
// unique, so other characters become underscores: "-1 stays" turns into "_1_stays". Two case names
// must not become equal this way. The cast is needed because isalnum is undefined for negative
// char values.
INSTANTIATE_TEST_SUITE_P(Table, Controller, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
});

// Page 12 is added but never reached, so teardown must leave no entry for it.
TEST(ControllerLifecycle, DestroyTearsDownCreatedPagesOnly) {
    Log log;
    RecordingSurface surface(log);
    WizardController wizard(surface);
    ScriptedPage a(0, {}, log), b(0, {}, log), c(0, {}, log);
    wizard.AddPage(&a, 10);
    wizard.AddPage(&b, 11);
    wizard.AddPage(&c, 12);
    // Lookup goes by the id given to AddPage; an id that was not added gives null.
    EXPECT_EQ(wizard.FindPage(11), &b);
    EXPECT_EQ(wizard.FindPage(13), nullptr);
    ASSERT_TRUE(wizard.ShowFirstPage());
    wizard.Next();
    log.clear();
    wizard.DestroyPages();
    // Pages go in the order they were added, and each hears its destroy hook before its window is
    // taken away, so the hook can still use the window.
    EXPECT_EQ(log, (Log{"10:destroy", "10:unwindow", "11:destroy", "11:unwindow"}));
    EXPECT_FALSE(a.Created());
    EXPECT_FALSE(b.Active());
    EXPECT_EQ(wizard.GetActivePage(), nullptr);
}

TEST(ControllerLifecycle, FullPagesSitOnTheirOwnPlaceholderAndSkipTheHeader) {
    Log log;
    RecordingSurface surface(log);
    WizardController wizard(surface);
    ScriptedPage full(0, {}, log), header(0, {}, log);
    // The kind is set before AddPage and before the first page is shown, so the controller sees a
    // full page from the start.
    full.SetKind(PageKind::Full);
    wizard.AddPage(&full, 20);
    wizard.AddPage(&header, 21);
    EXPECT_EQ(full.PlaceholderId(), 1010u);
    EXPECT_EQ(header.PlaceholderId(), 1004u);
    ASSERT_TRUE(wizard.ShowFirstPage());
    // Compared with the table's first row, the closing header entry is missing, because a full
    // page has no header band to repaint.
    EXPECT_EQ(log, (Log{"20:window", "20:create", "20:show", "20:set"}));
}

} // namespace
