// Mail calls: text lists with and without the type word, header items by code and by list, and the
// recipients item of a message saved into a router mailbox.
#include "store_fixture.h"

#include "notesrt/mail.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using storetest::StoreTest;

// A list block that frees itself unless the message took it over.
class ListBlock {
  public:
    // Uses EXPECT because a googletest ASSERT returns from the function and cannot be used in a
    // constructor. The size written here is the running size that later calls update.
    explicit ListBlock(BOOL prefix) : prefix_(prefix) {
        EXPECT_EQ(ListAllocate(0, 0, prefix, &handle_, nullptr, &size_), NOERROR);
    }
    ~ListBlock() {
        if (handle_ != NULLHANDLE)
            OSMemFree(handle_);
    }
    // A copy would hold the same handle, and both destructors would free it.
    ListBlock(const ListBlock&) = delete;
    ListBlock& operator=(const ListBlock&) = delete;

    // Inserts before position "at"; the current count as position appends. The call gets size_ by
    // address and keeps it equal to the block's length. The text goes in with its length, so it
    // needs no terminator, but it must fit a WORD.
    STATUS Add(const std::string& text, WORD at) {
        return ListAddEntry(handle_, prefix_, &size_, at, text.data(), static_cast<WORD>(text.size()));
    }
    STATUS Append(const std::string& text) { return Add(text, Count()); }
    WORD Count() {
        void* p = OSLockObject(handle_);
        WORD n = ListGetNumEntries(p, prefix_);
        OSUnlockObject(handle_);
        return n;
    }
    // Reads the list back through the API and also checks that the size computed from the block
    // equals the size tracked in size_. Each entry comes as pointer and length and is copied into
    // a string before the block is unlocked.
    std::vector<std::string> Entries() {
        std::vector<std::string> out;
        const void* p = OSLockObject(handle_);
        EXPECT_EQ(ListGetSize(p, prefix_), size_);
        for (WORD i = 0; i < ListGetNumEntries(p, prefix_); ++i) {
            char* text = nullptr;
            WORD length = 0;
            EXPECT_EQ(ListGetText(p, prefix_, i, &text, &length), NOERROR);
            out.emplace_back(text, length);
        }
        OSUnlockObject(handle_);
        return out;
    }
    // The raw bytes, for the layout.
    std::string Bytes() {
        const char* p = OSLock(const char, handle_);
        std::string bytes(p, size_);
        OSUnlockObject(handle_);
        return bytes;
    }
    MEMHANDLE Handle() const { return handle_; }
    // Gives the handle away and leaves NULLHANDLE behind, so the destructor frees nothing. Size()
    // still answers afterwards, but the methods that lock the block must not be called any more.
    MEMHANDLE Release() { return std::exchange(handle_, NULLHANDLE); }
    WORD Size() const { return size_; }

  private:
    BOOL prefix_;
    MEMHANDLE handle_ = NULLHANDLE;
    WORD size_ = 0;
};

// Reads a text list item back entry by entry. The buffer is zeroed each time round, so an entry
// that writes nothing shows up as an empty string and not as leftover text.
std::vector<std::string> ItemList(NOTEHANDLE note, const char* item) {
    std::vector<std::string> out;
    for (WORD i = 0; i < NSFItemGetTextListEntries(note, item); ++i) {
        char text[256] = {};
        NSFItemGetTextListEntry(note, item, i, text, sizeof text);
        out.emplace_back(text);
    }
    return out;
}

TEST(MailListTest, EntriesInsertAtTheirPositionAndKeepTheLayout) {
    testsupport::TempInstance instance;
    // The same steps run with and without the type word; the expected bytes differ in that
    // two-byte prefix alone.
    for (BOOL prefix : {TRUE, FALSE}) {
        ListBlock list(prefix);
        ASSERT_EQ(list.Append("bb"), NOERROR);
        ASSERT_EQ(list.Add("a", 0), NOERROR);
        ASSERT_EQ(list.Append(""), NOERROR);
        // Position 2 lies before the empty entry: a, bb, "" becomes a, bb, ccc, "".
        ASSERT_EQ(list.Add("ccc", 2), NOERROR);
        EXPECT_EQ(list.Entries(), (std::vector<std::string>{"a", "bb", "ccc", ""}));
        // After the optional type word come the entry count 4, the lengths 1, 2, 3 and 0 as
        // little-endian words, then the texts without separators. The length 10 is given because
        // the literal contains zeros. With the prefix the block has 2+10+6 = 18 bytes.
        std::string layout = std::string(prefix ? "\x01\x05" : "") +
                             std::string("\x04\x00\x01\x00\x02\x00\x03\x00\x00\x00", 10) + "abbccc";
        EXPECT_EQ(list.Bytes(), layout);
        EXPECT_EQ(list.Add("x", 9), ERR_BAD_PARAM) << "beyond the end";
        // The refused insert must not have changed the list.
        EXPECT_EQ(list.Count(), 4);
    }
}

TEST(MailListTest, ListLimitedTo64K) {
    testsupport::TempInstance instance;
    ListBlock list(TRUE);
    // One entry of 40000 bytes fits, but two need over 80000, more than the WORD size can express.
    // The second append has to fail and leave the first entry in place.
    std::string big(40000, 'x');
    ASSERT_EQ(list.Append(big), NOERROR);
    EXPECT_EQ(list.Append(big), ERR_BAD_PARAM);
    EXPECT_EQ(list.Count(), 1);
}

class MailMessageTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        mailbox_ = CreateDb("mail.box");
        ASSERT_EQ(MailCreateMessage(mailbox_, &message_), NOERROR);
    }
    void TearDown() override {
        // The message is closed before the base class takes down the store it belongs to.
        NSFNoteClose(message_);
        StoreTest::TearDown();
    }
    DBHANDLE mailbox_ = NULLHANDLE;
    NOTEHANDLE message_ = NULLHANDLE;
};

TEST_F(MailMessageTest, HeaderItemsByCode) {
    struct Case {
        WORD code;
        const char* item;
        const char* value;
    };
    const Case cases[] = {
        {MAIL_FORM_ITEM_NUM, "Form", "Memo"},
        {MAIL_FROM_ITEM_NUM, "From", "CN=Srv1/O=Org1"},
        {MAIL_DELIVERYPRIORITY_ITEM_NUM, "DeliveryPriority", "H"},
        {MAIL_RETURNRECEIPT_ITEM_NUM, "ReturnReceipt", "No"},
        {MAIL_SUBJECT_ITEM_NUM, "Subject", "Virus found"},
        {MAIL_SENDTO_ITEM_NUM, "SendTo", "Ann Able/Org1"},
    };
    for (const Case& c : cases) {
        // The length counts: the text need not be terminated.
        std::string value = std::string(c.value) + "garbage";
        ASSERT_EQ(MailAddHeaderItem(message_, c.code, value.data(), static_cast<WORD>(strlen(c.value))),
                  NOERROR)
            << c.item;
    }
    TIMEDATE composed{{1234, 5678}};
    ASSERT_EQ(MailAddHeaderItem(message_, MAIL_COMPOSEDDATE_ITEM_NUM, &composed, sizeof composed), NOERROR);
    // Four bytes are too short for a TIMEDATE, so the call is refused, and the check at the end
    // shows that it left no PostedDate item.
    EXPECT_EQ(MailAddHeaderItem(message_, MAIL_POSTEDDATE_ITEM_NUM, &composed, 4), ERR_BAD_PARAM);
    EXPECT_EQ(MailAddHeaderItem(message_, 99, "x", 1), ERR_BAD_PARAM);

    ASSERT_EQ(NSFNoteUpdate(message_, UPDATE_NOCOMMIT), NOERROR);
    // The id is fetched after the update, since the texts are then read from the mailbox by note
    // id and not from the open message.
    NOTEID id = 0;
    NSFNoteGetInfo(message_, _NOTE_ID, &id);
    for (const Case& c : cases) {
        EXPECT_EQ(Text(mailbox_, id, c.item), c.value) << c.item;
    }
    TIMEDATE read{};
    ASSERT_TRUE(NSFItemGetTime(message_, "ComposedDate", &read));
    EXPECT_EQ(std::memcmp(&read, &composed, sizeof read), 0);
    EXPECT_FALSE(NSFItemIsPresent(message_, "PostedDate", 0));
}

TEST_F(MailMessageTest, ListsBecomeTheRecipientsAndAddressItems) {
    auto recipients = std::make_unique<ListBlock>(TRUE);
    auto copyTo = std::make_unique<ListBlock>(TRUE);
    for (const char* name : {"Ann Able/Org1", "Bob Baker/Org1"}) {
        // Every recipient is added twice on purpose: the item must keep duplicates and their
        // order.
        ASSERT_EQ(recipients->Append(name), NOERROR);
        ASSERT_EQ(recipients->Append(name), NOERROR);
    }
    ASSERT_EQ(copyTo->Append("Bob Baker/Org1"), NOERROR);
    WORD recipientsSize = recipients->Size();
    WORD copyToSize = copyTo->Size();
    // The handle is released as it is passed, because after success the block belongs to the
    // message. Freeing it here too would be a double free.
    ASSERT_EQ(MailAddRecipientsItem(message_, recipients->Release(), recipientsSize), NOERROR);
    ASSERT_EQ(MailAddHeaderItemByHandle(message_, MAIL_COPYTO_ITEM_NUM, copyTo->Release(), copyToSize, 0),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(message_, 0), NOERROR);
    EXPECT_EQ(
        ItemList(message_, "Recipients"),
        (std::vector<std::string>{"Ann Able/Org1", "Ann Able/Org1", "Bob Baker/Org1", "Bob Baker/Org1"}));
    EXPECT_EQ(ItemList(message_, "CopyTo"), std::vector<std::string>{"Bob Baker/Org1"});
}

TEST_F(MailMessageTest, ListWithoutTypeWordIsRefusedAndStaysWithTheCaller) {
    ListBlock plain(FALSE);
    ASSERT_EQ(plain.Append("Ann Able/Org1"), NOERROR);
    // Passes Handle() and not Release(): a refused call does not take the block, so the ListBlock
    // destructor still has to free it.
    EXPECT_EQ(MailAddRecipientsItem(message_, plain.Handle(), plain.Size()), ERR_ITEM_VALUE);
    EXPECT_EQ(MailAddRecipientsItem(message_, NULLHANDLE, 10), ERR_BAD_PARAM);
    // A handle value that was not obtained from any allocation; the test asks for a failure
    // without fixing which status.
    EXPECT_NE(MailAddRecipientsItem(message_, 0x7FFFFFF0, 10), NOERROR);
    EXPECT_EQ(MailAddHeaderItemByHandle(message_, 99, NULLHANDLE, 10, 0), ERR_BAD_PARAM);
    EXPECT_FALSE(NSFItemIsPresent(message_, "Recipients", 0));
    // Counting locks the block and reads it, which also shows that the refused call did not free
    // it.
    EXPECT_EQ(plain.Count(), 1) << "the block is still the caller's";
}

} // namespace
