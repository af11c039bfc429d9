// nsfdump's lines of a database, and the program on an instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include "notesrt/attach.h"
#include "notesrt/compound.h"
#include "notesrt/nsferr.h"
#include "notesrt/notesrt.h"
#include "tools/nsfdump/nsfdump_core.h"
#include "testsupport/attachments.h"
#include "testsupport/child_process.h"
#include "testsupport/mail_sample.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/temp_instance.h"

namespace {

// Internet mail keeps its headers as Internet text: shown by the header's body, folds joined.
TEST(NsfDump, AnInternetHeaderIsShownByItsBody) {
    testsupport::TempInstance instance;
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail.box", &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    // The Received header is folded with a tab, and the empty line ends the headers.
    testsupport::AppendInternetMail(hNote,
                                    "Subject: [SPAM] prize\r\nReceived: from a\r\n\tby b\r\n\r\nbody\r\n");
    // The dump searches the database, so the note has to be stored before DumpDocuments can find
    // it.
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NSFNoteClose(hNote);
    std::vector<std::string> lines;
    ASSERT_EQ(nsfdump::DumpDocuments(hDb, {"Subject", "Received"}, &lines), NOERROR);
    ASSERT_EQ(lines.size(), 1u);
    // The match covers both items in one piece, so it also checks their order and the single space
    // between them.
    EXPECT_NE(lines[0].find(" Subject=[SPAM] prize Received=from a by b"), std::string::npos) << lines[0];
    NSFDbClose(hDb);
}

// A number item is shown as its number, not as an empty text.
TEST(NsfDump, ANumberItemIsShownAsItsNumber) {
    testsupport::TempInstance instance;
    ASSERT_EQ(NSFDbCreate("config.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("config.nsf", &hDb), NOERROR);
    NOTEHANDLE hNote = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
    // Zero must show as 0 and not as an empty text, 2 without a decimal point and 1.5 with its
    // fraction.
    for (const auto& [name, value] : {std::pair<const char*, double>{"Zero", 0}, {"Count", 2}, {"Size", 1.5}})
        NSFItemSetNumber(hNote, name, &value);
    ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
    NSFNoteClose(hNote);
    std::vector<std::string> lines;
    ASSERT_EQ(nsfdump::DumpDocuments(hDb, {"Zero", "Count", "Size"}, &lines), NOERROR);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" Zero=0 Count=2 Size=1.5"), std::string::npos) << lines[0];
    NSFDbClose(hDb);
}

TEST(NsfDump, ALinePerDocumentWithItsChosenItems) {
    testsupport::TempInstance instance;
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail.box", &hDb), NOERROR);
    // An ASSERT in here leaves just the lambda and not the test; the count of lines checked later
    // would show a note that was not stored. Without bList the note has no SendTo at all, which is
    // the case shown as "-".
    auto add = [&](WORD wClass, const char* pszSubject, bool bList) {
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        // The class is set before the note is stored, since the search picks notes by it.
        NSFNoteSetInfo(hNote, _NOTE_CLASS, &wClass);
        NSFItemSetText(hNote, "Subject", pszSubject, MAXWORD);
        if (bList) {
            NSFItemCreateTextList(hNote, "SendTo", "Bob", MAXWORD);
            NSFItemAppendTextList(hNote, "SendTo", "Carol", MAXWORD, TRUE);
        }
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
    };
    add(NOTE_CLASS_DOCUMENT, "first", true);
    // The form is stored between two documents, so finding "second" at index 1 shows that it was
    // passed over and not just put last.
    add(NOTE_CLASS_FORM, "a form", false);
    add(NOTE_CLASS_DOCUMENT, "second", false);
    {
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFItemSetText(hNote, "Subject", "attached", MAXWORD);
        const std::string file = instance.dataDir() + "/a.txt";
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("text", f);
        // The file is closed first, so that its text is on disk when the attachments are made from
        // it.
        std::fclose(f);
        // Both attachments come from a.txt under names of their own, so the dump has to show the
        // attachment's name and not that of the source file.
        for (const char* pszName : {"one.txt", "two.txt"})
            ASSERT_EQ(NSFNoteAttachFile(hNote, "$FILE", 5, file.c_str(), pszName, HOST_STREAM), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
    }
    {
        NOTEHANDLE hNote = NULLHANDLE;
        ASSERT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        DHANDLE hCompound = NULLHANDLE;
        ASSERT_EQ(CompoundTextCreate(hNote, "Body", &hCompound), NOERROR);
        // The line end inside the text makes two lines in the rich text, which the dump joins as
        // "Found. / See".
        CompoundTextAddTextExt(hCompound, STYLE_ID_DEFAULT, 0, "Found.\nSee", MAXDWORD, "\n",
                               COMP_PRESERVE_LINES, nullptr);
        // The first braces are the file half and the second the note half, each with its low word
        // first. The dump shows the high word of each half first, so the expected text begins with
        // the twos and goes on with ones, fours and threes.
        const UNID linked{{{0x11111111, 0x22222222}}, {{0x33333333, 0x44444444}}};
        ASSERT_EQ(CompoundTextAddDocLink(hCompound, DBID{}, UNID{}, linked, "the log", 0), NOERROR);
        ASSERT_EQ(CompoundTextClose(hCompound, nullptr, nullptr, nullptr, 0), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NSFNoteClose(hNote);
    }
    std::vector<std::string> bodies;
    ASSERT_EQ(nsfdump::DumpDocuments(hDb, {"Body"}, &bodies), NOERROR);
    // Four documents were stored besides the form, and they come back in the order they were made:
    // "first", "second", the one with attachments and the one with the rich text. The indexes
    // below rely on that.
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_NE(bodies[3].find(" Body=Found. / See"), std::string::npos) << bodies[3] << ": the text";
    EXPECT_NE(bodies[3].find(" <link 22222222111111114444444433333333>"), std::string::npos)
        << bodies[3] << ": the linked note";
    std::vector<std::string> lines;
    ASSERT_EQ(nsfdump::DumpDocuments(hDb, {"Subject", "SendTo"}, &lines), NOERROR);
    ASSERT_EQ(lines.size(), 4u) << "documents only";
    std::vector<std::string> files;
    ASSERT_EQ(nsfdump::DumpDocuments(hDb, {"$FILE"}, &files), NOERROR);
    EXPECT_NE(files[2].find(" $FILE=one.txt;two.txt"), std::string::npos)
        << files[2] << ": the attachments' names";
    // The first document has no attachment, so the item is missing and not empty.
    EXPECT_NE(files[0].find(" $FILE=-"), std::string::npos) << files[0];
    EXPECT_NE(lines[0].find(" Subject=first SendTo=Bob;Carol"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" Subject=second SendTo=-"), std::string::npos) << lines[1];
    // The id is padded with zeros to eight digits, so the first space is at index 8 whatever the
    // id is.
    EXPECT_EQ(lines[0].find(' '), 8u) << "the note id first, in eight digits";
    NSFDbClose(hDb);

    // The program runs as a process of its own on the same instance, after this test has closed
    // its handle.
    const auto result = testsupport::RunProcess(
        {TALVEX_BIN_DIR "/nsfdump", instance.iniArg(), "mail.box", "Subject"}, std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find(" Subject=second"), std::string::npos) << result.output;
    // A database that does not open gives exit code 1; 2 is kept for wrong usage.
    const auto missing = testsupport::RunProcess({TALVEX_BIN_DIR "/nsfdump", instance.iniArg(), "gone.nsf"},
                                                 std::chrono::seconds(20));
    EXPECT_EQ(missing.exitCode, 1);
}

// The attachments of one document written out as they are stored; only plain file names are written.
TEST(NsfDump, TheAttachmentsOfADocumentAreWrittenOutByteForByte) {
    testsupport::TempInstance instance;
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    DBHANDLE hDb = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("mail.box", &hDb), NOERROR);
    // 70000 bytes is more than a 16-bit length can count, so a size cut to 65535 or wrapped to
    // 4464 would show up.
    const std::string bytes = testsupport::PatternBytes(70000);
    const std::string file = instance.dataDir() + "/source.bin";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything is attached from it.
    std::ofstream(file, std::ios::binary) << bytes;
    // The document's UNID as the lines show it, with attachments of these names.
    auto document = [&](const std::vector<const char*>& names, WORD encoding) {
        NOTEHANDLE hNote = NULLHANDLE;
        // EXPECT is used because the lambda returns a string; an ASSERT would need a function
        // returning void.
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        for (const char* pszName : names)
            EXPECT_EQ(NSFNoteAttachFile(hNote, "$FILE", 5, file.c_str(), pszName, encoding), NOERROR);
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
        NSFNoteClose(hNote);
        return testsupport::UnidText(UNID{oid.File, oid.Note});
    };
    // The attachments are stored compressed, so equal bytes below prove that extraction expands
    // them again.
    const std::string both = document({"one.bin", "two.bin"}, COMPRESS_LZ1);
    const std::string out = instance.dataDir() + "/out";
    // The directory is made here because ExtractAttachments does not create it.
    std::filesystem::create_directories(out);
    std::vector<std::string> names;
    std::string error;
    ASSERT_EQ(nsfdump::ExtractAttachments(hDb, both, out, &names, &error), NOERROR) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"one.bin", "two.bin"}));
    for (const char* pszName : {"/one.bin", "/two.bin"}) {
        std::ifstream in(out + pszName, std::ios::binary);
        // The comparison is made inside EXPECT_TRUE, so a mismatch reports the file name and does
        // not print 70000 bytes.
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes) << pszName;
    }

    // The first case stores its document while the array is being built, so the database must
    // still be open here. The 32 zeros are a well-formed UNID and fail when the note is opened,
    // while "12AB" fails on its length before any note is looked up.
    struct Case {
        const char* what;
        std::string unid;
        STATUS expected;
    } cases[] = {
        {"a name with a directory part", document({"../escaped.bin"}, 0), ERR_BAD_PARAM},
        {"no such document", std::string(32, '0'), ERR_INVALID_NOTE},
        {"no UNID", "12AB", ERR_BAD_PARAM},
    };
    for (const Case& c : cases) {
        // ExtractAttachments appends to names and leaves error alone on success, so results of an
        // earlier case would spoil the checks below.
        names.clear();
        error.clear();
        EXPECT_EQ(ERR(nsfdump::ExtractAttachments(hDb, c.unid, out, &names, &error)), ERR(c.expected))
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        // Each case fails before a first file is written, so no name may be reported.
        EXPECT_TRUE(names.empty()) << c.what;
    }
    // From the directory "out", the name "../escaped.bin" would lead to this path in the data
    // directory.
    EXPECT_FALSE(std::filesystem::exists(instance.dataDir() + "/escaped.bin"));
    NSFDbClose(hDb);

    const auto result = testsupport::RunProcess(
        {TALVEX_BIN_DIR "/nsfdump", instance.iniArg(), "mail.box", "--extract", both, out},
        std::chrono::seconds(20));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The output is compared as a whole: one line for each file in item order, with the size of
    // the expanded file. The files from the call above are still in the directory, so this run
    // also extracts over existing ones.
    EXPECT_EQ(result.output, "one.bin 70000\ntwo.bin 70000\n");
}

} // namespace
