// Names: abbreviating and canonicalising into bounded buffers, the ID name and the server list.
#include "notesrt/names.h"

#include "notesrt/init.h"
#include "notesrt/kfm.h"
#include "notesrt/nsferr.h"

#include "notesrt/nstatus.h"
#include "notesrt/osenv.h"
#include "notesrt/osmem.h"
#include "testsupport/temp_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testsupport::TempInstance;

namespace {

// Both conversions start from the same name, so a row also shows that a name already in the wanted
// form comes back unchanged.
struct NameCase {
    std::string name;
    std::string abbreviated;
    std::string canonical;
};

class NameForms : public testing::TestWithParam<NameCase> {};

// Works for DNAbbreviate and DNCanonicalize alike, as they share one signature. A failed call
// comes back as "<error>", which no row of the table expects.
std::string Convert(decltype(&DNAbbreviate) convert, const std::string& name, STATUS* status = nullptr,
                    WORD size = 512) {
    // The converter is told size, but the buffer has 8 guard bytes more. With size 10 the bytes 10
    // to 17 must still be 0x7F after the call.
    std::vector<char> buf(size + 8, '\x7F');
    // Starts off nonzero, so the zero expected after a failure must have been written by the call.
    WORD length = 0xBEEF;
    STATUS s = convert(0, nullptr, name.c_str(), buf.data(), size, &length);
    if (status) {
        *status = s;
    }
    for (size_t i = size; i < buf.size(); ++i) {
        EXPECT_EQ(buf[i], '\x7F') << "wrote past the buffer";
    }
    if (s != NOERROR) {
        EXPECT_EQ(length, 0);
        return "<error>";
    }
    // The reported length leaves out the terminator: "Srv1/Org1" gives 9.
    EXPECT_EQ(length, strlen(buf.data()));
    return buf.data();
}

TEST_P(NameForms, AbbreviatesAndCanonicalises) {
    const NameCase& c = GetParam();
    EXPECT_EQ(Convert(DNAbbreviate, c.name), c.abbreviated) << c.name;
    EXPECT_EQ(Convert(DNCanonicalize, c.name), c.canonical) << c.name;
}

// Unlabelled parts get their labels by position: first CN, last O, those between OU. A two-letter
// last part is the country only if an organisation is left before it: "Srv1/Org1/DE" ends in C=DE,
// but "Srv1/DE" in O=DE. A name of one part gets no label.
INSTANTIATE_TEST_SUITE_P(
    Names, NameForms,
    testing::Values(
        NameCase{"CN=Srv1/O=Org1", "Srv1/Org1", "CN=Srv1/O=Org1"},
        NameCase{"Srv1/Org1", "Srv1/Org1", "CN=Srv1/O=Org1"}, NameCase{"Srv1", "Srv1", "Srv1"},
        NameCase{"Mail One/Sales/East/Org", "Mail One/Sales/East/Org", "CN=Mail One/OU=Sales/OU=East/O=Org"},
        NameCase{"Srv1/Org1/DE", "Srv1/Org1/DE", "CN=Srv1/O=Org1/C=DE"},
        NameCase{"Srv1/DE", "Srv1/DE", "CN=Srv1/O=DE"},
        NameCase{"cn=Srv1/ou = Dev/o=Org1/c=US", "Srv1/Dev/Org1/US", "CN=Srv1/OU=Dev/O=Org1/C=US"},
        NameCase{" Srv1 / Org1 ", "Srv1/Org1", "CN=Srv1/O=Org1"}, NameCase{"", "", ""},
        // A character whose LMBCS group holds the bytes of "/" and "A" is not a separator.
        NameCase{"CN=A\x14\x2F\x41"
                 "B/O=Org",
                 "A\x14\x2F\x41"
                 "B/Org",
                 "CN=A\x14\x2F\x41"
                 "B/O=Org"}));

TEST(NameForms, NeverWritePastTheBuffer) {
    STATUS status;
    // "Srv1/Org1" is 9 bytes: 10 fit with the terminator, 9 do not.
    EXPECT_EQ(Convert(DNAbbreviate, "CN=Srv1/O=Org1", &status, 10), "Srv1/Org1");
    EXPECT_EQ(Convert(DNAbbreviate, "CN=Srv1/O=Org1", &status, 9), "<error>");
    EXPECT_EQ(status, ERR_BUFFER_TOO_SMALL);
    // "CN=Srv1/O=Org1" is 14 bytes, so 14 leave no room for the terminator.
    EXPECT_EQ(Convert(DNCanonicalize, "Srv1/Org1", &status, 14), "<error>");
    EXPECT_EQ(status, ERR_BUFFER_TOO_SMALL);
    char buf[4];
    // A null name, a null buffer and a buffer of size 0 are bad parameters, told apart from a
    // buffer that is too small.
    EXPECT_EQ(DNCanonicalize(0, nullptr, nullptr, buf, sizeof buf, nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(DNAbbreviate(0, nullptr, "x", nullptr, 0, nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(DNAbbreviate(0, nullptr, "x", buf, 0, nullptr), ERR_BAD_PARAM);
}

// Folds status and name into one string, so a test compares either with a single EXPECT_EQ; a
// failure reads as the code in angle brackets.
std::string UserName() {
    char name[MAXUSERNAME + 1];
    STATUS status = SECKFMGetUserName(name);
    return status == NOERROR ? name : "<" + std::to_string(status) + ">";
}

TEST(UserName, IsTheServerNameOfNotesIni) {
    {
        // The inner scope ends the instance before the last check, which needs a runtime that is
        // no longer initialised.
        TempInstance instance;
        EXPECT_EQ(UserName(), "CN=Srv1/O=Org1");
        OSSetEnvironmentVariable("ServerName", "Srv1");
        EXPECT_EQ(UserName(), "Srv1");
        OSSetEnvironmentVariable("ServerName", "Mail One/Org");
        EXPECT_EQ(UserName(), "CN=Mail One/O=Org");
        OSSetEnvironmentVariable("ServerName", "");
        EXPECT_EQ(UserName(), "<" + std::to_string(ERR_NO_USERNAME) + ">");
        // A name of 300 characters must be refused, not cut to fit.
        OSSetEnvironmentVariable("ServerName", std::string(300, 'n').c_str());
        EXPECT_EQ(UserName(), "<" + std::to_string(ERR_BUFFER_TOO_SMALL) + ">");
    }
    EXPECT_EQ(UserName(), "<" + std::to_string(ERR_NOINIT) + ">");
}

// The name of the ID in use follows KeyFilename, also when the runtime is ended and started again
// on the same instance with another KeyFileName.
TEST(UserName, IsTheNameOfTheIdFileKeyFilenameNames) {
    TempInstance instance;
    // server.id is made by its bare name and later chosen by full path, srv2.id the other way
    // round, so both spellings must lead to the data directory. "Admin/Org1" is given abbreviated
    // and must come back canonical.
    ASSERT_EQ(SECKFMCreateIDFile("server.id", "CN=Srv1/O=Org1"), NOERROR);
    ASSERT_EQ(SECKFMCreateIDFile("admin.id", "Admin/Org1"), NOERROR);
    ASSERT_EQ(SECKFMCreateIDFile((instance.dataDir() + "/srv2.id").c_str(), "CN=Srv2/O=Org1"), NOERROR);
    // None of the IDs holds this name, so it shows whether a name came from ServerName or from an
    // ID file.
    OSSetEnvironmentVariable("ServerName", "CN=Named/O=Org1");
    EXPECT_EQ(UserName(), "CN=Named/O=Org1") << "without KeyFilename";
    OSSetEnvironmentVariable("KeyFilename", "admin.id");
    EXPECT_EQ(UserName(), "CN=Admin/O=Org1");
    // A key file that can't be found is an error; the name does not fall back to ServerName.
    OSSetEnvironmentVariable("KeyFilename", "missing.id");
    EXPECT_EQ(UserName(), "<" + std::to_string(ERR_ID_FILE) + ">");

    OSSetEnvironmentVariable("KeyFilename", "admin.id");
    std::string iniArg = instance.iniArg();
    char program[] = "names_test";
    char* argv[] = {program, iniArg.data(), nullptr};
    const std::string serverId = instance.dataDir() + "/server.id";
    const std::pair<std::string, std::string> switches[] = {
        {"srv2.id", "CN=Srv2/O=Org1"}, {serverId, "CN=Srv1/O=Org1"}, {"admin.id", "CN=Admin/O=Org1"}};
    EXPECT_EQ(UserName(), "CN=Admin/O=Org1");
    // The variable is set while the runtime is still up and must outlast the restart. Between
    // NotesTerm and the new start there is no name at all, so one kept from the earlier ID would
    // show.
    for (const auto& [key, name] : switches) {
        OSSetEnvironmentVariable("KeyFileName", key.c_str()); // the same variable in another case
        NotesTerm();
        EXPECT_EQ(UserName(), "<" + std::to_string(ERR_NOINIT) + ">");
        ASSERT_EQ(NotesInitExtended(2, argv), NOERROR);
        char value[MAXENVVALUE + 1] = {};
        ASSERT_TRUE(OSGetEnvironmentString("KeyFilename", value, MAXENVVALUE));
        EXPECT_EQ(value, key);
        EXPECT_EQ(UserName(), name) << key;
    }
}

// The block holds a WORD count, then one WORD length per name, then the texts without terminators.
// For the single name "CN=Srv1/O=Org1" the text starts at byte 4 and ends at byte 18.
std::vector<std::string> ServerList() {
    MEMHANDLE handle = NULLHANDLE;
    EXPECT_EQ(NSGetServerList(nullptr, &handle), NOERROR);
    std::vector<std::string> names;
    const BYTE* block = OSLock(BYTE, handle);
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded and the empty list returned.
    if (block == nullptr) {
        ADD_FAILURE() << "no block";
        return names;
    }
    DWORD size = 0;
    OSMemGetSize(handle, &size);
    WORD count;
    memcpy(&count, block, sizeof count);
    const BYTE* text = block + sizeof(WORD) * (1 + count);
    for (WORD i = 0; i < count; ++i) {
        WORD length;
        memcpy(&length, block + sizeof(WORD) * (1 + i), sizeof length);
        names.emplace_back(reinterpret_cast<const char*>(text), length);
        text += length;
    }
    // The lengths must not lead past the end of the block, though the block may be larger than its
    // contents.
    EXPECT_LE(DWORD(text - block), size);
    OSUnlock(handle);
    OSMemFree(handle);
    return names;
}

TEST(ServerList, HoldsTheServerAndTheListedServersOnce) {
    // Blanks around entries and the empty entry are dropped. Names are compared canonically and
    // without case, so "cn=srv1/o=org1" repeats the server itself and "srv2/org1" the first entry.
    // The server's own name comes first.
    TempInstance instance({{"ServerList", " Srv2/Org1, cn=srv1/o=org1 ,,CN=Srv3/O=Org1,srv2/org1"}});
    EXPECT_EQ(ServerList(), (std::vector<std::string>{"CN=Srv1/O=Org1", "CN=Srv2/O=Org1", "CN=Srv3/O=Org1"}));
    OSSetEnvironmentVariable("ServerList", "");
    EXPECT_EQ(ServerList(), (std::vector<std::string>{"CN=Srv1/O=Org1"}));
    // With neither a server name nor a list the call still succeeds and hands out a block, with a
    // count of 0.
    OSSetEnvironmentVariable("ServerName", "");
    EXPECT_EQ(ServerList(), (std::vector<std::string>{}));
    EXPECT_EQ(NSGetServerList(nullptr, nullptr), ERR_BAD_PARAM);
}

} // namespace
