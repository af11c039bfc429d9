// Activating links against recording implementors: the text handed over, the new text, the slot of
// the host's table that takes the value, and what happens without or beyond the table.
#include <gtest/gtest.h>
#include "RecordingImplementor.h"

#include <cstring>

namespace {

// Drives LpControlModel through Activate with two recording implementors and checks the returned
// LpActivation, the model's text, the host's table and the notices. Pairs and class ids are joined
// by position, so mail serves the <BN> links and hours the <BH> links. An activation gets its
// implementor from the source on first use, hands it the old text and puts the answer into the
// link text, a table slot or both. The fixture owns the table and lends it to the model through
// controlData.byref, so the tests read the slots directly.
const std::u16string kMail = u"{C5212337-6E84-45c6-92B0-F0C3C03028FC}";
const std::u16string kHours = u"{7015BD7C-C0C3-40ab-8A47-0AAC3F750581}";

// Gives an empty string for a value that is no BSTR, so an untouched slot and one holding an empty
// string look alike; tests that must tell them apart look at vt.
std::u16string Str(const VARIANT& v) {
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"";
}

class ActivationTest : public testing::Test {
  protected:
    RecordingNotice notice;
    RecordingSource source;
    RecordingImplementor mail, hours;
    ImplementorDataTable table{};
    // Declared last, so the notice, the source and both implementors exist before the model and
    // are still alive when it is destroyed and lets go of its references.
    LpControlModel model{notice, source};

    void SetUp() override {
        source.objects[kMail] = &mail;
        source.objects[kHours] = &hours;
        model.Pairs() = {{u"<BN>", u"<EN>"}, {u"<BH>", u"<EH>"}};
        model.ClassIds() = {kMail, kHours};
        model.SetText(u"Mail <BN>old@x (m:25)<EN> during <BH>office hours<EH> now");
        UseTable();
    }
    // Frees the strings in the slots but leaves the class ids in place. ValueTypesOfTheSlot also
    // calls it between its cases.
    void TearDown() override {
        for (ImplementorDataSlot& slot : table.entries)
            VariantClear(&slot.value);
    }
    void UseTable() {
        model.controlData.vt = kLpTableVarType;
        model.controlData.byref = &table;
    }
    void SetSlot(int i, const std::u16string& id, const std::u16string& text) {
        // The terminator is copied too, because SlotId reads classId up to the first zero: a
        // 38-character class id takes 39 units. The id must fit the field with its terminator.
        std::memcpy(table.entries[i].classId, id.c_str(), (id.size() + 1) * sizeof(WCHAR));
        // Clearing first releases the string of an earlier SetSlot on the same slot, which the
        // slot tests do more than once.
        VariantClear(&table.entries[i].value);
        table.entries[i].value.vt = VT_BSTR;
        table.entries[i].value.bstrVal = SysAllocString(text.c_str());
    }
    std::u16string SlotId(int i) { return table.entries[i].classId; }
};

// The table starts empty, so no slot belongs to the mail class and slot 0 is claimed with its id.
// The implementor's variant is VT_EMPTY here, and the slot gets the new text instead.
TEST_F(ActivationTest, MailEditReplacesTheLinkTextAndWritesTheFirstFreeSlot) {
    mail.newText = u"admin@org1.example (mail.org1:25)";
    EXPECT_EQ(model.Activate(0), LpActivation::TextChanged);
    EXPECT_EQ(mail.oldTexts, std::vector<std::u16string>{u"old@x (m:25)"});
    EXPECT_EQ(model.Text(),
              u"Mail <BN>admin@org1.example (mail.org1:25)<EN> during <BH>office hours<EH> now");
    EXPECT_EQ(SlotId(0), kMail);
    EXPECT_EQ(Str(table.entries[0].value), u"admin@org1.example (mail.org1:25)");
    EXPECT_EQ(mail.initialized, 1);
}

// Link 1 looks at slot 1, finds its own class id there and hands over that slot's string rather
// than the shown words. The result is TextChanged even though the text stays as it was.
TEST_F(ActivationTest, HoursEditKeepsTheTextAndTakesItsOldTextFromTheSlotOfTheLinkNumber) {
    SetSlot(0, kMail, u"a@b (c:1)");
    SetSlot(1, kHours, u"MON8-16;TUEWEDTHUFRISATSUN");
    hours.SetString(u"MON8-9;TUEWEDTHUFRISATSUN");
    EXPECT_EQ(model.Activate(1), LpActivation::TextChanged);
    EXPECT_EQ(hours.oldTexts, std::vector<std::u16string>{u"MON8-16;TUEWEDTHUFRISATSUN"});
    EXPECT_EQ(model.Text(), u"Mail <BN>old@x (m:25)<EN> during <BH>office hours<EH> now");
    EXPECT_EQ(Str(table.entries[1].value), u"MON8-9;TUEWEDTHUFRISATSUN");
    EXPECT_EQ(Str(table.entries[0].value), u"a@b (c:1)");
}

// Slot 1 does not hold the hours class, so the words between the demarcators are handed over. The
// value then goes to slot 0, the first free one, and not to the slot of the link number.
TEST_F(ActivationTest, HoursWithoutItsSlotGetsTheLinkText) {
    hours.SetString(u"MONTUEWEDTHUFRISATSUN");
    model.Activate(1);
    EXPECT_EQ(hours.oldTexts, std::vector<std::u16string>{u"office hours"});
    EXPECT_EQ(SlotId(0), kHours);
}

// A string or a VT_I4 from GetVariant goes into the slot as it is. Another type, here VT_R8, or a
// failed call makes the slot take the new text as a string.
TEST_F(ActivationTest, ValueTypesOfTheSlot) {
    struct Case {
        VARTYPE vt;
        HRESULT result;
        VARTYPE slotType;
        const char16_t* slotText;
    } cases[] = {
        {VT_BSTR, S_OK, VT_BSTR, u"from variant"},
        {VT_I4, S_OK, VT_I4, nullptr},
        {VT_R8, S_OK, VT_BSTR, u"new"},
        {VT_BSTR, E_FAIL, VT_BSTR, u"new"},
    };
    for (const Case& c : cases) {
        TearDown();
        // Must come before vt is changed below: it frees the string of the previous case while the
        // type still says there is one.
        VariantClear(&mail.value);
        if (c.vt == VT_BSTR)
            mail.SetString(u"from variant");
        else {
            mail.value.vt = c.vt;
            mail.value.lVal = 42;
        }
        mail.variantResult = c.result;
        // The previous case replaced the link text with the new one, so each case starts again
        // from the same link.
        model.SetText(u"<BN>x<EN>");
        model.Activate(0);
        EXPECT_EQ(table.entries[0].value.vt, c.slotType);
        if (c.slotText)
            EXPECT_EQ(Str(table.entries[0].value), c.slotText);
        else
            EXPECT_EQ(table.entries[0].value.lVal, 42);
    }
}

TEST_F(ActivationTest, SlotChoice) {
    // Slot 0 held by another class and slot 1 taken: the first slot of this class wins over k.
    SetSlot(0, kHours, u"h");
    SetSlot(1, u"{other}", u"o");
    SetSlot(2, kMail, u"m");
    // Fills the rest of the table so that no slot counts as free and the choice rests on the class
    // id alone.
    for (int i = 3; i < kImplementorSlots; ++i)
        SetSlot(i, u"{other}", u"o");
    model.Activate(0);
    EXPECT_EQ(Str(table.entries[2].value), u"new");
    // No slot of the class and none free: the slot at the link number is taken over.
    SetSlot(2, u"{other}", u"o");
    // Both links use pair 0 and so the mail class, which shows that the slot taken over follows
    // the link number 1 and not the pair number.
    model.SetText(u"<BN>a<EN> <BN>b<EN>");
    model.Activate(1);
    EXPECT_EQ(SlotId(1), kMail);
    EXPECT_EQ(Str(table.entries[1].value), u"new");
}

TEST_F(ActivationTest, EleventhLinkStaysInsideTheTable) {
    std::u16string text;
    // The eleventh digit is u'0' + 10, which is a colon, so the text of link 10 is "h:".
    for (int i = 0; i < 11; ++i)
        text += u"<BH>h" + std::u16string(1, char16_t(u'0' + i)) + u"<EH> ";
    model.SetText(text);
    for (int i = 0; i < kImplementorSlots; ++i)
        SetSlot(i, u"{other}", u"slot");
    SetSlot(3, kHours, u"three");
    hours.SetString(u"MONTUEWEDTHUFRISATSUN");
    // The slot of link 10 would lie past the table: the link's own text is handed over.
    EXPECT_EQ(model.Activate(10), LpActivation::TextChanged);
    EXPECT_EQ(hours.oldTexts.back(), u"h:");
    // Writing searches the table by class id, so link 10 still reaches slot 3 although reading by
    // its number found nothing.
    EXPECT_EQ(Str(table.entries[3].value), u"MONTUEWEDTHUFRISATSUN");
    // With no slot of the class and none free nothing is written anywhere.
    SetSlot(3, u"{other}", u"slot");
    mail.newText = u"m";
    // Pair 1 now names the mail class, which has no slot either, and link 10 has no slot of its
    // own number to take over.
    model.ClassIds() = {kMail, kMail};
    model.Activate(10);
    for (int i = 0; i < kImplementorSlots; ++i) {
        EXPECT_EQ(SlotId(i), u"{other}");
        EXPECT_EQ(Str(table.entries[i].value), u"slot");
    }
}

TEST_F(ActivationTest, ControlDataOfAnotherTypeIsNoTable) {
    struct Case {
        VARTYPE vt;
        bool null;
    } cases[] = {{VT_I4, false}, {VT_BSTR, false}, {VT_EMPTY, false}, {kLpTableVarType, true}};
    for (const Case& c : cases) {
        model.controlData.vt = c.vt;
        // The pointer leads to the real table even under a wrong type, so a model that ignored vt
        // would write into slot 0 and fail the checks below. The text is still edited in each
        // case.
        model.controlData.byref = c.null ? nullptr : &table;
        model.SetText(u"<BN>x<EN>");
        EXPECT_EQ(model.Activate(0), LpActivation::TextChanged);
        EXPECT_EQ(model.Text(), u"<BN>new<EN>");
        EXPECT_EQ(SlotId(0), u"");
        EXPECT_EQ(table.entries[0].value.vt, VT_EMPTY);
    }
}

// The steps build on each other: rc 0 counts as cancel and writes nothing, a failed GetNewText
// still fills the slot but leaves the text, and a failed ProcessMessage gives the first message. A
// link without an end is refused with a beep.
TEST_F(ActivationTest, CancelFailuresAndBeeps) {
    mail.rc = 0;
    EXPECT_EQ(model.Activate(0), LpActivation::Unchanged);
    EXPECT_EQ(table.entries[0].value.vt, VT_EMPTY);
    mail.rc = 1;
    mail.newTextResult = E_FAIL;
    EXPECT_EQ(model.Activate(0), LpActivation::TableWritten);
    EXPECT_EQ(model.Text(), u"Mail <BN>old@x (m:25)<EN> during <BH>office hours<EH> now");
    EXPECT_EQ(table.entries[0].value.vt, VT_BSTR);
    mail.processResult = E_FAIL;
    EXPECT_EQ(model.Activate(0), LpActivation::Failed);
    EXPECT_EQ(notice.captions, std::vector<std::u16string>{u"Implementation Error"});
    model.SetText(u"a <BN>no end");
    EXPECT_EQ(model.Activate(0), LpActivation::Refused);
    EXPECT_EQ(notice.beeps, 1);
}

TEST_F(ActivationTest, ImplementorsAreCreatedOncePerType) {
    model.SetText(u"<BN>a<EN> <BN>b<EN>");
    model.Activate(0);
    model.Activate(1);
    EXPECT_EQ(source.created, std::vector<std::u16string>{kMail});
    EXPECT_EQ(mail.oldTexts.size(), 2u);
    // One reference for both links: the second activation reuses the object that the first one
    // created.
    EXPECT_EQ(mail.refs, 2u); // the test's own and the control's
}

TEST_F(ActivationTest, MissingAndUncreatableClassIds) {
    model.ClassIds() = {u"", u"{bad}"};
    EXPECT_EQ(model.Activate(0), LpActivation::Failed);
    EXPECT_EQ(model.Activate(1), LpActivation::Failed);
    // Two failed activations give three messages in all, the first of them for the empty class id.
    std::vector<std::u16string> captions = {u"IMPLEMENTOR ERROR", u"IMPLEMENTOR ERROR", u"IMPLEMENTOR ERROR"};
    EXPECT_EQ(notice.captions, captions);
    EXPECT_EQ(notice.texts[0], u"Error ! No Implementor class has been registered for this type of link !");
}

// A class id that cannot be created is reported when it is the last one, but not when a later one
// succeeds. Empty ids give no message.
TEST_F(ActivationTest, StartupCreationReportsOnlyALastFailure) {
    struct Case {
        std::vector<LpText> ids;
        size_t messages;
    } cases[] = {{{kMail, u"{bad}"}, 1}, {{u"{bad}", kHours}, 0}, {{u"", u""}, 0}};
    for (const Case& c : cases) {
        // A fresh notice and model for each case keep the message counts apart. The model dies
        // with the iteration, which is why both reference counts are back at 1 after the loop.
        RecordingNotice n;
        LpControlModel m(n, source);
        m.Pairs() = {{u"<BN>", u"<EN>"}, {u"<BH>", u"<EH>"}};
        m.ClassIds() = c.ids;
        m.CreateImplementors();
        EXPECT_EQ(n.texts.size(), c.messages);
    }
    EXPECT_EQ(mail.refs, 1u);
    EXPECT_EQ(hours.refs, 1u);
}

} // namespace
