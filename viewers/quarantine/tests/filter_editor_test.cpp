// The Filter Query dialog's working list on QuarDesk's record set: memo columns refused, items added at
// the head in stored form and shown in display form, modified in place, and applied as the view's
// filters (a refused item reported by its clause, items no longer listed removed).
#include "viewers/listview/filter_editor.h"
#include "viewers/listview/tests/quarantine_rows.h"
#include "viewers/quarantine/quar_recordset.h"
#include "viewers/quarantine/quar_strings.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace listview;
using namespace quardesk;

// Tests FilterEditor as the dialog uses it: Start settles the columns on offer, Add, Modify and
// Remove change a working list, and ApplyAll or ApplyToColumn carries that list over to the record
// set. Until then the set keeps its old filters. Values are held in stored form and shown in
// display form, so the Action column must be set on the record set before an editor works with it.
// The rows the set lists afterwards show which filters took effect.
class FilterEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        daotest::CreateLogDatabase(dir_.Path() + "/log.mdb");
        db_.Open(dir_.Path() + "/log.mdb");
        viewertest::AddVirusRows(db_, viewertest::ThreeRows());
        set_.Open(dao::dbOpenDynaset, LoadQuarString(kIdsListQuery));
        set_.SetActionColumn(FindActionColumn(set_, LoadQuarString(kIdsActionHeading)));
        operators_ = FilterOperators(LoadQuarString(40000), [](unsigned id) { return LoadQuarString(id); });
    }
    // The result refers into operators_, so it holds only as long as that list is unchanged. An
    // unknown operator throws, which fails the test at once.
    const FilterOperator& Op(const std::string& op) {
        for (const FilterOperator& o : operators_) {
            if (o.op == op)
                return o;
        }
        throw std::runtime_error("no operator " + op);
    }

    testsupport::TempDir dir_{"quarfilter"};
    dao::CDaoDatabase db_;
    CDaoQuarDeskRecordSet set_{&db_};
    std::vector<FilterOperator> operators_;
};

TEST_F(FilterEditorTest, TheOperatorsComeFromTheListWithTheirLabels) {
    ASSERT_EQ(operators_.size(), 7u);
    EXPECT_EQ(operators_[0].labelId, 40001u);
    EXPECT_EQ(operators_[0].op, "=");
    EXPECT_EQ(operators_[0].label, "equal to");
    EXPECT_EQ(operators_[6].op, "<>");
    EXPECT_EQ(operators_[6].label, "is not");
    // This loader returns the id itself as text, so a label reading "BETWEEN" cannot have come
    // from it.
    auto more =
        FilterOperators("=,LIKE,<,>,<=,>=,<>,BETWEEN", [](unsigned id) { return std::to_string(id); });
    EXPECT_EQ(more.back().label, "BETWEEN"); // past the seventh: the operator itself
}

TEST_F(FilterEditorTest, MemoColumnsAreNotOffered) {
    // A memo column among others is dropped silently. If it is the only one, Start fails and names
    // it; an empty list also fails, but with no name to report.
    struct Case {
        std::vector<std::string> given;
        bool shows;
        std::string refused;
    } cases[] = {
        {{"VirusName", "Location", "Action"}, true, ""},
        {{"Location"}, false, "Location"},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        FilterEditor editor(set_, c.given, {});
        // Filled beforehand to show that Start clears the text when it has nothing to refuse.
        std::string refused = "x";
        EXPECT_EQ(editor.Start(&refused), c.shows) << c.given.size();
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(std::count(editor.Columns().begin(), editor.Columns().end(), "Location"), 0);
    }
}

TEST_F(FilterEditorTest, AddModifyRemoveAndApply) {
    FilterInfo existing("LIKE", "Bob*", "Sender", "like");
    ASSERT_TRUE(set_.AddFilter(existing));
    FilterEditor editor(set_, {"VirusName", "Action", "Sender"}, {existing});
    std::string refused;
    ASSERT_TRUE(editor.Start(&refused));
    // A word typed for the Action column is stored as its code and shown as the word again.
    ASSERT_TRUE(editor.Add("Action", Op("="), "blocked"));
    EXPECT_EQ(editor.Filters()[0].m_strValue, "1");
    EXPECT_EQ(editor.Texts(), (std::vector<std::string>{"Action equal to Blocked", "Sender like \"Bob*\""}));
    auto preset = editor.ForModify(0);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->column, "Action");
    // The preset holds the word, not the stored "1", because the user edits it as text. Modify
    // below turns the word back into the code.
    EXPECT_EQ(preset->value, "Blocked");
    const int identity = editor.Filters()[0].m_nId;
    editor.Modify(0, Op("<>"), "Blocked");
    // Modify changes operator and value but keeps the item's identity, so it remains the same
    // filter and does not become a new one.
    EXPECT_EQ(editor.Filters()[0].m_nId, identity);
    EXPECT_EQ(editor.Filters()[0].m_strValue, "1");
    EXPECT_EQ(editor.Filters()[0].m_strOperatorLabel, "is not");
    editor.Remove(1); // the Sender item: it leaves the view's filters on OK
    // An index past the end gives an empty result.
    EXPECT_FALSE(editor.ForModify(5));
    EXPECT_TRUE(editor.ApplyAll().empty());
    // The code is compared as a number, without quotes, and the removed Sender clause is gone from
    // the set.
    EXPECT_EQ(set_.m_strFilter, "[Action] <> 1");
    EXPECT_EQ(viewertest::FirstColumn(set_), (std::vector<std::string>{"Q2", "Q3"}));
}

TEST_F(FilterEditorTest, ARefusedItemIsReportedAndTheOthersApply) {
    FilterEditor editor(set_, {"VirusName", "Action"}, {});
    std::string refused;
    ASSERT_TRUE(editor.Start(&refused));
    // "many" is neither an action word nor a number. Add takes it all the same, and the refusal
    // comes only when the filters are applied.
    ASSERT_TRUE(editor.Add("Action", Op(">"), "many")); // no number: the database would refuse it
    ASSERT_TRUE(editor.Add("VirusName", Op("LIKE"), "EICAR*"));
    const std::vector<std::string> failed = editor.ApplyAll();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("Action"), std::string::npos) << failed[0];
    // One refused item does not hold back the rest: the EICAR* filter alone leaves Q2 and Q3.
    EXPECT_EQ(viewertest::FirstColumn(set_), (std::vector<std::string>{"Q2", "Q3"}));
}

TEST_F(FilterEditorTest, TheColumnsListReplacesOnlyThatColumnsFilters) {
    ASSERT_TRUE(set_.AddFilter(FilterInfo("LIKE", "EICAR*", "VirusName", "like")));
    ASSERT_TRUE(set_.AddFilter(FilterInfo("=", "0", "Action", "equal to")));
    FilterList* list = nullptr;
    ASSERT_TRUE(set_.FindColumnFilters("Action", list));
    // The editor is given only the Action items, so the VirusName filter is unknown to it and must
    // not count as removed.
    FilterEditor editor(set_, {"Action"}, *list);
    std::string refused;
    ASSERT_TRUE(editor.Start(&refused));
    editor.Remove(0);
    ASSERT_TRUE(editor.Add("Action", Op("="), "Infected"));
    EXPECT_TRUE(editor.ApplyToColumn("Action").empty());
    EXPECT_EQ(viewertest::FirstColumn(set_), (std::vector<std::string>{"Q2", "Q3"}));
    // Either filter alone would list the same two rows, so they cannot show whether the VirusName
    // filter survived. Its own list has to be checked.
    ASSERT_TRUE(set_.FindColumnFilters("VirusName", list));
    EXPECT_EQ(list->size(), 1u);
}

} // namespace
