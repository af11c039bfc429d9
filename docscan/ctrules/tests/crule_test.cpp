// The content rules: phrase matching by mode, the name patterns, both phrases with a proximity, the
// stream search across chunks, copies, and the cut of a long name into the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "docscan/ctrules/CRule.h"

namespace {

// Runs the rule library against a message and attachment streams held in memory. A Message hands
// out pointers into its own strings and Streams, and a Stream keeps its read position and a count
// of its releases, so a test sees both the verdict and whether the contents were given back. Two
// tables cover the phrase matcher and the name patterns. The other tests set up a CRule with
// Initialise and SetRule, let CheckMessage judge a Message, or compare copies and cut texts.
class Stream : public CMessageStream {
  public:
    explicit Stream(std::string bytes) : bytes_(std::move(bytes)) {}
    uint32_t GetSize() override { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t Read(void* buffer, uint32_t size, uint32_t count) override {
        // The product is taken in size_t so that it cannot wrap at 32 bits. The subtraction cannot
        // wrap either, because at_ stays within the contents; at the end n is 0.
        size_t n = std::min<size_t>(size_t(size) * count, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<uint32_t>(n);
    }
    int Seek(uint32_t position) override {
        // The clamp keeps at_ within the contents, which the subtraction in Read relies on:
        // position 5000 in 2000 bytes becomes 2000, and the next Read gives 0.
        at_ = std::min<size_t>(position, bytes_.size());
        return 1;
    }
    // True as soon as the last byte is taken, without a further empty read; empty contents are at
    // their end from the start.
    int Eof() override { return at_ >= bytes_.size(); }
    void Close() override {}
    // Raised by Message::ReleaseStream and not reset, so it adds up over several CheckMessage
    // calls on one message.
    int released = 0;

  private:
    std::string bytes_;
    size_t at_ = 0;
};

// The pointers it returns lead into its own members, so the vectors must not change while a caller
// holds one. The attachment count comes from names, not from streams.
class Message : public CMessage {
  public:
    // An index past the streams gives null, so a test may name an attachment without supplying its
    // contents.
    CMessageStream* GetAttachmentStream(int i) override {
        return i < static_cast<int>(streams.size()) ? &streams[i] : nullptr;
    }
    // The downcast holds because GetAttachmentStream gives out nothing but elements of streams.
    void ReleaseStream(CMessageStream* s) override { static_cast<Stream*>(s)->released++; }
    // Null stands for a message without a subject, which differs from a subject that is present
    // but empty.
    char* GetSubject() override { return hasSubject ? subject.data() : nullptr; }
    int GetBodyCount() override { return static_cast<int>(bodies.size()); }
    char* GetBody(int i) override { return bodies[i].data(); }
    int GetAttachmentCount() override { return static_cast<int>(names.size()); }
    char* GetAttachmentName(int i) override { return names[i].data(); }

    bool hasSubject = false;
    std::string subject;
    std::vector<std::string> bodies, names;
    std::vector<Stream> streams;
};

struct PhraseCase {
    int mode;
    const char* text;
    const char* phrase;
    bool match;
};

class PhraseTest : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(PhraseTest, MatchesAsTheModeSays) {
    const PhraseCase& c = GetParam();
    // The offsets are not asked for; the matcher skips a null pStart or pEnd.
    EXPECT_EQ(CRuleFindPhrase(c.mode, c.text, c.phrase, nullptr, nullptr), c.match ? 1 : 0)
        << "mode " << c.mode << " text '" << c.text << "' phrase '" << c.phrase << "'";
}

// In mode 0 the neighbours decide: "cat" in "concatenate" follows an "n", and in "cats" an "s"
// comes after it, so both fail. In "free=\r\n offer" the phrase's one blank takes up all four
// characters before the "o". "freeoffer" fails because a blank in the phrase needs at least one
// gap character in the text.
INSTANTIATE_TEST_SUITE_P(
    Table, PhraseTest,
    ::testing::Values(
        PhraseCase{0, "a cat.", "cat", true}, PhraseCase{0, "Cat", "cat", true},
        PhraseCase{0, "concatenate", "cat", false}, PhraseCase{0, "cats", "cat", false},
        PhraseCase{1, "a cat.", "cat", true}, PhraseCase{1, "Cat", "cat", true},
        PhraseCase{1, "concatenate", "cat", true}, PhraseCase{1, "cats", "cat", true},
        PhraseCase{0, "FREE   offer", "free offer", true}, PhraseCase{0, "free=offer", "free offer", true},
        PhraseCase{0, "free>offer", "free offer", true}, PhraseCase{0, "free=\r\n offer", "free offer", true},
        PhraseCase{0, "freeoffer", "free offer", false}, PhraseCase{1, "free offe", "free offer", false},
        // Longer than the text: never, even where the blanks could shrink.
        PhraseCase{1, "a b", "a    b", false},
        // An "=" that the phrase itself goes on with is not skipped.
        PhraseCase{1, "x =y", "x =y", true}, PhraseCase{1, "", "a", false}, PhraseCase{1, "abc", "", false}));

// The attachment-name patterns: stars in phrase 1 bind the match to the end or the start of the name.
struct NameCase {
    int mode;
    const char* pattern;
    const char* name;
    bool match;
};

class NamePatternTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NamePatternTest, StarsBindTheMatch) {
    const NameCase& c = GetParam();
    CRule rule;
    rule.Initialise(c.mode);
    // With the names flag alone, a hit can come from nothing but the attachment name.
    rule.SetRule(c.pattern, "", 0, 0, CRULE_SEARCH_NAMES, 1, 0);
    Message message;
    message.names = {c.name};
    char name[CRULE_NAME_BUFFER] = {};
    EXPECT_EQ(rule.CheckMessage(&message, name), c.match ? 1 : 0) << c.pattern << " on " << c.name;
    // A hit copies the whole name, not just the matched part; a miss leaves the zeroed buffer
    // empty.
    EXPECT_STREQ(name, c.match ? c.name : "");
}

// With a star on both sides the match must touch either end of the name: "a.exe" ends with it,
// ".exe.txt" starts with it, and "x.exe.txt" does neither. In mode 0 the ".exe" of "setup.exe"
// follows a letter, so it is no whole word.
INSTANTIATE_TEST_SUITE_P(
    Table, NamePatternTest,
    ::testing::Values(NameCase{1, "*.exe", "setup.exe", true}, NameCase{1, "*.exe", "setup.exe.txt", false},
                      NameCase{1, "setup*", "setup.exe", true}, NameCase{1, "*.exe*", "a.exe", true},
                      NameCase{1, "*.exe*", ".exe.txt", true}, NameCase{1, "*.exe*", "x.exe.txt", false},
                      NameCase{0, "*.exe", "setup.exe", false},
                      NameCase{1, "setup", "my setup file.doc", true},
                      NameCase{0, "setup", "setupfile.doc", false}));

// The limit is exclusive: with proximity 10 a distance of 9 hits and 10 misses. Proximity 0 lifts
// the limit, but both phrases must still occur.
TEST(CRuleTest, BothPhrasesMustLieCloserThanTheProximity) {
    struct {
        int proximity;
        const char* subject;
        int hit;
    } cases[] = {
        {10, "alpha....beta", 1},  // phrase 2 at offset 9
        {10, "alpha.....beta", 0}, // at offset 10
        {0, "alpha and a long way on, beta", 1},
        {10, "alpha only", 0},
    };
    for (const auto& c : cases) {
        CRule rule;
        rule.Initialise(1);
        rule.SetRule("alpha", "beta", c.proximity, 1, CRULE_SEARCH_SUBJECT, 1, 0);
        Message message;
        message.hasSubject = true;
        message.subject = c.subject;
        // A null name buffer is allowed where the caller does not want the name.
        EXPECT_EQ(rule.CheckMessage(&message, nullptr), c.hit) << c.subject;
    }
}

TEST(CRuleTest, SearchesOnlyThePartsItsFlagsName) {
    Message message;
    message.hasSubject = true;
    message.subject = "hello";
    // The phrase is in the second body, so a search that stopped after the first would miss it.
    message.bodies = {"nothing", "the free offer"};
    message.names = {"offer.doc"};
    struct {
        unsigned short flags;
        int hit;
    } cases[] = {{CRULE_SEARCH_SUBJECT, 0}, {CRULE_SEARCH_BODIES, 1}, {CRULE_SEARCH_NAMES, 1}, {0, 0}};
    for (const auto& c : cases) {
        CRule rule;
        rule.Initialise(0);
        rule.SetRule("offer", "", 0, 0, c.flags, 1, 0);
        // The preset text shows that a hit in a body leaves the name buffer alone.
        char name[CRULE_NAME_BUFFER] = "untouched";
        EXPECT_EQ(rule.CheckMessage(&message, name), c.hit) << c.flags;
        EXPECT_STREQ(name, c.flags == CRULE_SEARCH_NAMES ? "offer.doc" : "untouched");
    }
}

TEST(CRuleTest, FindsAPhraseAcrossTheChunkBorderOfAStream) {
    std::string bytes(2000, 'x');
    // Eight bytes replace eight, so the size stays 2000. "secret" then covers bytes 1021 to 1026
    // and straddles offset 1024; the blanks around it make it a whole word for mode 0.
    bytes.replace(1020, 8, " secret ");
    Message message;
    message.streams.emplace_back(bytes);
    message.streams.emplace_back(std::string(2000, 'y'));
    message.names = {"a.bin", "b.bin"};
    CRule rule;
    rule.Initialise(0);
    rule.SetRule("secret", "", 0, 0, CRULE_SEARCH_BODIES, 1, 0);
    EXPECT_EQ(rule.CheckMessage(&message, nullptr), 1);
    EXPECT_EQ(message.streams[0].released, 1);
    EXPECT_EQ(message.streams[1].released, 0); // the hit returned first

    CRule miss;
    miss.Initialise(0);
    // A miss has to go through both streams and give both back, so the counts rise from 1 and 0 to
    // 2 and 1.
    miss.SetRule("absent", "", 0, 0, CRULE_SEARCH_BODIES, 1, 0);
    EXPECT_EQ(miss.CheckMessage(&message, nullptr), 0);
    EXPECT_EQ(message.streams[0].released, 2);
    EXPECT_EQ(message.streams[1].released, 1);
}

TEST(CRuleTest, StreamPhrasesObeyTheProximityByOffset) {
    std::string bytes(3000, '.');
    bytes.replace(100, 5, "alpha");
    bytes.replace(1500, 4, "beta");
    // The phrases start at 100 and 1500, so their distance is 1400: proximity 1401 hits, 1400
    // misses, and 0 sets no limit.
    for (int proximity : {0, 1401, 1400}) {
        Message message;
        message.names = {"a"};
        message.streams.emplace_back(bytes);
        CRule rule;
        rule.Initialise(1);
        rule.SetRule("alpha", "beta", proximity, 1, CRULE_SEARCH_BODIES, 1, 0);
        EXPECT_EQ(rule.CheckMessage(&message, nullptr), proximity == 1400 ? 0 : 1) << proximity;
    }
}

TEST(CRuleTest, ACopyMatchesLikeTheRule) {
    CRule* rule = CRule::NewRule();
    ASSERT_NE(rule, nullptr);
    // A new rule starts out active, blocking and notifying, before any SetRule.
    EXPECT_EQ(rule->IsActive(), 1);
    EXPECT_EQ(rule->BlockMessage(), 1);
    EXPECT_EQ(rule->NotifySender(), 1);
    rule->Initialise(1);
    rule->SetDescription("no cats");
    // 0x40 is none of the search flags, and GetRule is expected to give back the flags without it.
    // Block is set to 0, unlike the default, so a copy that kept its defaults would show.
    rule->SetRule("cat", "dog", 5, 1, CRULE_SEARCH_SUBJECT | CRULE_SEARCH_NAMES | 0x40, 0, 1);
    CRule copy(*rule);
    CRule assigned;
    // Assignment is defined apart from the copy constructor, so both are compared with the source.
    assigned = *rule;
    for (const char* subject : {"concatenate dog", "cat and then a dog", "nothing"}) {
        Message message;
        message.hasSubject = true;
        message.subject = subject;
        // The source rule's own verdict is the yardstick here, not a fixed value.
        int expected = rule->CheckMessage(&message, nullptr);
        EXPECT_EQ(copy.CheckMessage(&message, nullptr), expected) << subject;
        EXPECT_EQ(assigned.CheckMessage(&message, nullptr), expected) << subject;
    }
    char one[CRULE_TEXT_BUFFER], two[CRULE_TEXT_BUFFER];
    int proximity = 0, both = 0, block = 0, notify = 0;
    unsigned short flags = 0;
    copy.GetRule(one, two, proximity, both, flags, block, notify);
    EXPECT_STREQ(one, "cat");
    EXPECT_STREQ(two, "dog");
    EXPECT_EQ(proximity, 5);
    EXPECT_EQ(both, 1);
    EXPECT_EQ(flags, CRULE_SEARCH_SUBJECT | CRULE_SEARCH_NAMES);
    EXPECT_EQ(block, 0);
    EXPECT_EQ(notify, 1);
    EXPECT_STREQ(copy.GetDescription(), "no cats");
    EXPECT_EQ(copy.LoadRule(), 0);
    EXPECT_EQ(copy.SaveRule(), 0);
    CRule::DeleteRule(rule);
    // Deleting null must be harmless.
    CRule::DeleteRule(nullptr);
}

TEST(CRuleTest, TextsKeepAtMostSixtyThreeCharacters) {
    std::string longText(100, 'p');
    CRule rule;
    rule.SetRule(longText.c_str(), longText.c_str(), 0, 0, CRULE_SEARCH_SUBJECT, 1, 1);
    rule.SetDescription(longText.c_str());
    char one[CRULE_TEXT_BUFFER], two[CRULE_TEXT_BUFFER];
    int i = 0;
    unsigned short f = 0;
    // One int takes four of the results, since this test looks at the phrases alone.
    rule.GetRule(one, two, i, i, f, i, i);
    EXPECT_EQ(std::string(one), std::string(63, 'p'));
    EXPECT_EQ(std::string(two), std::string(63, 'p'));
    EXPECT_EQ(std::strlen(rule.GetDescription()), 63u);
}

TEST(CRuleTest, ALongNameIsMatchedWholeAndCopiedCutAtACharacterBoundary) {
    // 510 ASCII bytes, then two-byte characters: the 511th byte would be half of one.
    std::string name(510, 'a');
    // Byte 510 is a lead byte and byte 511 its continuation. CRuleCopyName first cuts at 511,
    // finds the continuation byte there and steps back to 510.
    for (int i = 0; i < 50; ++i)
        name += "\xc3\xa9";
    name += ".exe";
    Message message;
    message.names = {name};
    CRule rule;
    rule.Initialise(1);
    // ".exe" starts at byte 610, beyond what the buffer can hold, so a hit proves that the full
    // name was matched.
    rule.SetRule("*.exe", "", 0, 0, CRULE_SEARCH_NAMES, 1, 0);
    char buffer[CRULE_NAME_BUFFER + 8];
    // The fill leaves no zero byte behind, so reading the buffer as a string below depends on the
    // terminator that the copy writes.
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(rule.CheckMessage(&message, buffer), 1);
    EXPECT_EQ(std::string(buffer), name.substr(0, 510));
    EXPECT_EQ(buffer[CRULE_NAME_BUFFER], '#'); // nothing written past the buffer
    char exact[CRULE_NAME_BUFFER];
    // Byte 511 is a plain "z" here, so the cut stays at the full 511 bytes.
    CRuleCopyName(exact, std::string(600, 'z').c_str());
    EXPECT_EQ(std::strlen(exact), CRULE_NAME_MAX);
}

} // namespace
