// DaoWriter's server object called directly: requests through memory streams and shared blocks,
// record-set handles it does not know, refused paths and objects, and replies that do not fit.
#include "daowriter/dao_writerger.h"
#include "logcommon/transfer_block.h"
#include "testsupport/win_instance.h"
#include "winrt/processthreads.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace daowriter;
using logcommon::ArchiveReader;
using logcommon::ArchiveWriter;
using logcommon::CAbstractQuery;
using logcommon::CProperties;
using logcommon::Variant;
namespace block = logcommon::block;

// Each test drives one CDaoWriterger inside the test process: attach a transport, put a stored
// query into the request buffer, then call a method that names the database path. SetUp first
// points the SchemaDLL registry value at the built library, then creates the writer and two empty
// streams. Send fills the request stream, while the shared-memory test writes the same kind of
// archive into a mapped block. Trace lines collect in traces_, so a test can check why a call was
// refused as well as its HRESULT.
class ServerObject : public ::testing::Test {
  protected:
    void SetUp() override {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                  "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        std::string schema = std::string(TALVEX_BIN_DIR) + "/KVGDB_INS.so";
        // The length includes the terminating null, as REG_SZ data requires.
        RegSetValueExA(key, "SchemaDLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(schema.c_str()),
                       static_cast<DWORD>(schema.size() + 1));
        RegCloseKey(key);
        CoInitialize(nullptr);
        // The trace callback captures the fixture, so the writer has to be released while traces_
        // still exists; TearDown sees to that.
        writer_ = new CDaoWriterger(true, [this](const std::string& line) { traces_.push_back(line); });
        CreateStreamOnHGlobal(nullptr, TRUE, &request_);
        CreateStreamOnHGlobal(nullptr, TRUE, &reply_);
        const std::string path = win_.Path("log.mdb");
        // Widens byte by byte, which is right only while the path is plain ASCII.
        path_ = std::u16string(path.begin(), path.end());
    }
    void TearDown() override {
        // Interfaces are released before CoUninitialize, because COM objects must not be used once
        // the apartment is closed.
        writer_->Release();
        request_->Release();
        reply_->Release();
        CoUninitialize();
    }
    // Replaces the whole content of the request stream. Cutting it to zero first keeps the tail of
    // a longer earlier request from trailing a shorter one, and the seek is needed because SetSize
    // does not move the seek pointer. The pointer is left at the end of the archive.
    void Send(const CAbstractQuery& query) {
        ArchiveWriter out;
        query.Store(out);
        ULARGE_INTEGER empty{};
        LARGE_INTEGER zero{};
        request_->SetSize(empty);
        request_->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG written = 0;
        request_->Write(out.Bytes().data(), static_cast<ULONG>(out.Bytes().size()), &written);
    }

    testsupport::WinInstance win_;
    CDaoWriterger* writer_ = nullptr;
    IStream* request_ = nullptr;
    IStream* reply_ = nullptr;
    std::u16string path_;
    std::vector<std::string> traces_;
};

TEST_F(ServerObject, StreamsCarryRequestsAndUnknownRecordSetsAreRefused) {
    EXPECT_EQ(writer_->Execute(path_.c_str()), E_FAIL) << "no transport yet";
    // A failed attach must not spoil the object: the next line attaches a valid pair to the same
    // writer.
    EXPECT_EQ(writer_->AttachStreams(request_, writer_), E_FAIL) << "the writer is no stream";
    ASSERT_EQ(writer_->AttachStreams(request_, reply_), S_OK);
    ASSERT_EQ(writer_->CreateWorkspace(u"1f", u"admin", u""), S_OK);

    CAbstractQuery lookup(nullptr, "Components Query");
    lookup.Parameters().SetString("Name", "n");
    lookup.Parameters().SetString("Version", "v");
    Send(lookup);
    // A marker value: S_FALSE reports that no row matched, and the caller's variable must then
    // keep what it held.
    LONG value = -5;
    EXPECT_EQ(writer_->LookupValue(path_.c_str(), u"Component", &value), S_FALSE);
    EXPECT_EQ(value, -5);

    CAbstractQuery all(nullptr, "SELECT * FROM Components");
    Send(all);
    LONG set = 0;
    ASSERT_EQ(writer_->OpenRecordSet(path_.c_str(), &set), S_OK);
    // A handle or a path without record sets is refused, never answered as done.
    const std::string other = win_.Path("other.mdb");
    const std::u16string otherPath(other.begin(), other.end());
    // Handles count per path. log.mdb has one open set, so set + 1 and 0 are unknown handles there
    // and give E_HANDLE. The other two paths have no record sets at all, so even the valid number
    // in set gives E_FAIL.
    const struct {
        const char16_t* pszPath;
        LONG handle;
        HRESULT expected;
    } unknowns[] = {{path_.c_str(), set + 1, E_HANDLE},
                    {path_.c_str(), 0, E_HANDLE},
                    {otherPath.c_str(), set, E_FAIL},
                    {u"relative.mdb", set, E_FAIL}};
    for (const auto& u : unknowns) {
        SCOPED_TRACE(std::string(u.pszPath, u.pszPath + std::char_traits<char16_t>::length(u.pszPath)) + " " +
                     std::to_string(u.handle));
        // Taken afresh for each row, so that the four calls below must add exactly one line each.
        const size_t traced = traces_.size();
        EXPECT_EQ(writer_->MoveFirst(u.pszPath, u.handle), u.expected);
        EXPECT_EQ(writer_->Move(u.pszPath, u.handle, 1), u.expected);
        EXPECT_EQ(writer_->UpdateRecordSet(u.pszPath, u.handle), u.expected);
        EXPECT_EQ(writer_->CloseRecordSet(u.pszPath, u.handle), u.expected);
        EXPECT_EQ(traces_.size(), traced + 4) << "each refusal is traced";
    }
    struct stat st;
    EXPECT_NE(::stat(other.c_str(), &st), 0) << "no database is made for a record-set call";
    EXPECT_EQ(writer_->MoveFirst(path_.c_str(), set), S_OK) << "the open record set is still there";
    EXPECT_EQ(writer_->CloseRecordSet(path_.c_str(), set), S_OK);
    // With its last set gone the path is in the same state as otherPath above, hence E_FAIL and
    // not E_HANDLE.
    EXPECT_EQ(writer_->CloseRecordSet(path_.c_str(), set), E_FAIL) << "closed once: none is left";

    // A path outside the rules is refused before anything is touched.
    Send(all);
    // The stream holds a valid query here, so the path is the only reason left to refuse.
    EXPECT_EQ(writer_->Execute(u"relative.mdb"), E_FAIL);
    // A request that is no query.
    ULARGE_INTEGER empty{};
    // Now the reverse: the path is acceptable, but the stream has no archive to read.
    request_->SetSize(empty);
    EXPECT_EQ(writer_->Execute(path_.c_str()), E_FAIL);
}

TEST_F(ServerObject, AReplyThatDoesNotFitTheBlockFailsWhole) {
    HANDLE requestBlock =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, block::kBlockBytes, nullptr);
    HANDLE replyBlock =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, block::kBlockBytes, nullptr);
    // A length of 0 maps the whole section, so put can reach any offset in the block.
    auto* view = static_cast<uint8_t*>(MapViewOfFile(requestBlock, FILE_MAP_WRITE, 0, 0, 0));
    // Writes a request as the server expects it: a marker saying the archive is inline, then the
    // archive at its fixed offset. The size check keeps the copy inside the view.
    auto put = [&](const CAbstractQuery& query) {
        ArchiveWriter out;
        query.Store(out);
        ASSERT_LE(out.Bytes().size(), block::kBlockBytes - block::kRequestArchiveAt);
        block::Put32(view, block::kPlacementAt, block::kPlacementInline);
        std::copy(out.Bytes().begin(), out.Bytes().end(), view + block::kRequestArchiveAt);
    };
    // The server keeps the handles it is given (in this process they are valid as they are).
    HANDLE mine = nullptr, theirs = nullptr;
    // The server gets duplicates, so the test's own handles stay its own to close at the end.
    DuplicateHandle(GetCurrentProcess(), requestBlock, GetCurrentProcess(), &mine, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    DuplicateHandle(GetCurrentProcess(), replyBlock, GetCurrentProcess(), &theirs, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    // Handles travel as LONG; Windows handles have only 32 significant bits, so the narrowing
    // loses nothing.
    ASSERT_EQ(writer_->AttachSharedMemory(static_cast<LONG>(reinterpret_cast<uintptr_t>(mine)),
                                          static_cast<LONG>(reinterpret_cast<uintptr_t>(theirs))),
              S_OK);

    // Sized so that one blob fits a reply and two, 60000 bytes, do not.
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 30000);
    VARIANT blob;
    VariantInit(&blob);
    blob.vt = VT_ARRAY | VT_UI1;
    // The variant owns the array from here on; VariantClear frees it, so bytes must not be
    // destroyed separately.
    blob.parray = bytes;
    // Two rows with different numbers let the join below put both blobs into a single row.
    for (const char* number : {"Q1", "Q2"}) {
        CAbstractQuery add(nullptr, "SELECT * FROM Viruses");
        add.Fields().SetString("QNumber", number);
        add.Fields().SetValue("Virus", blob);
        put(add);
        ASSERT_EQ(writer_->AddRecord(path_.c_str()), S_OK);
    }
    VariantClear(&blob);

    CAbstractQuery one(nullptr, "SELECT QNumber, Virus FROM Viruses WHERE QNumber = 'Q1'");
    put(one);
    LONG set = 0;
    EXPECT_EQ(writer_->OpenRecordSet(path_.c_str(), &set), S_OK) << "30000 bytes fit";
    // Two blobs in one row are more than the block holds: refused, never cut.
    CAbstractQuery two(nullptr, "SELECT a.Virus AS A, b.Virus AS B FROM Viruses AS a, Viruses AS b "
                                "WHERE a.QNumber = 'Q1' AND b.QNumber = 'Q2'");
    put(two);
    LONG tooLarge = 0;
    EXPECT_EQ(writer_->OpenRecordSet(path_.c_str(), &tooLarge), E_FAIL);
    // E_FAIL alone could also mean a rejected query; the last trace line ties it to the reply
    // size.
    ASSERT_FALSE(traces_.empty());
    EXPECT_NE(traces_.back().find("does not fit"), std::string::npos) << traces_.back();
    UnmapViewOfFile(view);
    CloseHandle(requestBlock);
    CloseHandle(replyBlock);
}

} // namespace
