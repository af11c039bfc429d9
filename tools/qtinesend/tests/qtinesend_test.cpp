// qtinesend hands files to lqhost's quarantine: each becomes a Viruses row with its exact bytes,
// its action code and its people.
#include "logservice/logserver/tests/log_service_fixture.h"

namespace {

// Adds the tool itself to the log service fixture: File makes an input, Run sends it, and the
// tests then look at the exit code or read the database directly.
class QtineSend : public logtest::LogService {
  protected:
    testsupport::ProcessResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), logtest::kBin + "/qtinesend");
        return testsupport::RunProcess(args);
    }
    // The stream is a temporary, so it is closed at the end of its statement and the bytes are
    // written before the path reaches the tool. Binary mode keeps them unchanged.
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = win_.Path(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(QtineSend, ThreeRecordsBecomeRowsWithTheirBytes) {
    // The length is given because the text holds zero bytes: without it the string would end after
    // the first 4 of its 13 bytes.
    const std::string blocked("PK\x03\x04\0\0binary\xff", 13);
    const auto a = File("invoice.zip", blocked);
    const auto b = File("eicar.com", "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR");
    const auto c = File("report.doc", "macro");
    ASSERT_EQ(Run({"--qnumber", "QT-1", "--file", a, "--name", "invoice.zip", "--virus", "Blocked attachment",
                   "--action", "blocked", "--location", "mail.box", "--sender", "Bob Brown", "--owner",
                   "Alice Adams"})
                  .exitCode,
              0);
    // Name and action are left to the tool's defaults: the path becomes the stored name and
    // "infected" becomes code 0.
    ASSERT_EQ(Run({"--qnumber", "QT-2", "--file", b, "--owner", "Dan Dale"}).exitCode, 0);
    // The action as a number takes the tool's other branch, the one that converts digits.
    ASSERT_EQ(Run({"--qnumber", "QT-3", "--file", c, "--action", "0", "--virus", "W97M.Test"}).exitCode, 0);
    ASSERT_EQ(WaitForCount("SELECT * FROM Viruses", 3), 3);

    dao::CDaoDatabase db;
    db.Open(database_, false, true);
    dao::CDaoRecordset set(&db);
    set.Open(dao::dbOpenSnapshot, "SELECT * FROM Viruses WHERE QNumber = 'QT-1'");
    ASSERT_FALSE(set.IsEOF());
    const dao::Value content = set.GetFieldValue("Virus");
    // Compared over the whole byte range, so a value cut at the first zero byte would not pass.
    EXPECT_EQ(std::string(content.AsBytes().begin(), content.AsBytes().end()), blocked);
    EXPECT_EQ(set.GetFieldValue("FileName").AsText(), "invoice.zip");
    EXPECT_EQ(set.GetFieldValue("VirusName").AsText(), "Blocked attachment");
    EXPECT_EQ(set.GetFieldValue("Action").AsLong(), 1);
    EXPECT_EQ(set.GetFieldValue("Location").AsText(), "mail.box");
    EXPECT_EQ(set.GetFieldValue("Sender").AsText(), "Bob Brown");
    EXPECT_EQ(set.GetFieldValue("Owner").AsText(), "Alice Adams");
    dao::CDaoRecordset second(&db);
    second.Open(dao::dbOpenSnapshot, "SELECT * FROM Viruses WHERE QNumber = 'QT-2'");
    ASSERT_FALSE(second.IsEOF());
    EXPECT_EQ(second.GetFieldValue("FileName").AsText(), b);
    EXPECT_EQ(second.GetFieldValue("Action").AsLong(), 0);
}

// The tool checks its arguments before it opens the file. That is why "sometimes" gives 2 although
// "x" need not exist, and why a missing file with good arguments gives 1.
TEST_F(QtineSend, BadArgumentsAndAMissingFileFail) {
    EXPECT_EQ(Run({"--file", "x"}).exitCode, 2);
    EXPECT_EQ(Run({"--qnumber", "Q", "--file", "x", "--action", "sometimes"}).exitCode, 2);
    EXPECT_EQ(Run({"--qnumber", "Q", "--file", win_.Path("none")}).exitCode, 1);
}

} // namespace
