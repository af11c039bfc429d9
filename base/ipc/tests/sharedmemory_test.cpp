// Named shared memory on a temporary instance: names, the first creator's zero fill, what a later
// user sees, in one process and across processes, and misuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include "base/ipc/CVH_UT_SharedMemoryFile.h"
#include "base/diag/CVH_UT_Status.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

// The cases open blocks through several objects under one name and compare what Create reports
// with what the memory holds. The fixture first points the Win32 layer at a root inside the
// temporary instance, and only then are names built and blocks created. Refusals come back in two
// ways: a size that does not fit is a returned status, while misuse is a thrown DWORD, which
// CreateThrows turns into a value to compare. That helper ignores the status Create returns, so
// its NOERROR means only that nothing was thrown.
DWORD CreateThrows(CVH_UT_SharedMemoryFile& block, const CVH_UT_String& strName, void** ppData,
                   BOOL* pbFirst) {
    try {
        block.Create(strName, 64, ppData, pbFirst);
    } catch (DWORD dwStatus) {
        return dwStatus;
    }
    return NOERROR;
}

bool AllZero(const void* pData, size_t size) {
    const BYTE* pBytes = static_cast<const BYTE*>(pData);
    for (size_t i = 0; i < size; ++i)
        if (pBytes[i] != 0)
            return false;
    return true;
}

class SharedMemoryTest : public ::testing::Test {
  protected:
    // m_Instance is declared further down but is initialised before this body runs, so dataDir()
    // can already be used.
    SharedMemoryTest() { WinRtSetRoot(WinRoot().c_str()); }
    std::string WinRoot() const { return m_Instance.dataDir() + "/.win"; }
    static CVH_UT_String Name(const char* pszLogical) {
        CVH_UT_String strName;
        CVH_UT_SharedMemoryFile::BuildName(CVH_UT_String(pszLogical), &strName);
        return strName;
    }

    testsupport::TempInstance m_Instance{testsupport::IniLines{{"ServerName", "CN=Mail One/O=Org"}}};
};

TEST_F(SharedMemoryTest, NameCarriesPrefixAndServer) {
    CVH_UT_String strName = Name("CM");
    // "VHX$" is followed directly by the logical name "CM", then by the common name of the
    // ServerName setting: "CN=Mail One/O=Org" gives "MAIL_ONE", in upper case with the blank as an
    // underscore.
    EXPECT_EQ(std::u16string(strName.GetWide(), strName.GetLength()), u"VHX$CMMAIL_ONE");
}

TEST_F(SharedMemoryTest, FirstCreatorGetsZerosLaterUsersItsData) {
    CVH_UT_SharedMemoryFile first;
    void* pFirst = nullptr;
    BOOL bFirst = FALSE;
    ASSERT_EQ(first.Create(Name("WP"), 4096, &pFirst, &bFirst), NOERROR);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_TRUE(bFirst);
    EXPECT_TRUE(AllZero(pFirst, 4096));
    // 17 bytes are the 16 characters and their terminator.
    std::memcpy(pFirst, "work in progress", 17);

    CVH_UT_SharedMemoryFile second;
    void* pSecond = nullptr;
    // Starts as the opposite of the expected answer, so the check fails if Create leaves the flag
    // alone.
    BOOL bSecond = TRUE;
    ASSERT_EQ(second.Create(Name("WP"), 4096, &pSecond, &bSecond), NOERROR);
    EXPECT_FALSE(bSecond);
    EXPECT_STREQ(static_cast<const char*>(pSecond), "work in progress");

    // A user that asks for more than the block holds is refused rather than let past its end.
    CVH_UT_SharedMemoryFile larger;
    // Starts as a non-null pointer, so that the null check below proves the failed Create cleared
    // it.
    void* pLarger = &pLarger;
    BOOL bLarger = TRUE;
    EXPECT_EQ(larger.Create(Name("WP"), 8192, &pLarger, &bLarger), VHERR_SHMEM_MAP);
    EXPECT_EQ(pLarger, nullptr);
    EXPECT_FALSE(bLarger);
    // The failure left it empty: it can take a block again.
    EXPECT_EQ(larger.Create(Name("WP"), 4096, &pLarger, &bLarger), NOERROR);

    // The block goes with its last user; the next creator starts from zeros again.
    first.Close();
    second.Close();
    // The retry above made this object a user too, so the block lives until this Close.
    larger.Close();
    first.Close(); // a second Close does nothing
    ASSERT_EQ(first.Create(Name("WP"), 4096, &pFirst, &bFirst), NOERROR);
    EXPECT_TRUE(bFirst);
    EXPECT_TRUE(AllZero(pFirst, 4096));
}

TEST_F(SharedMemoryTest, MisuseThrows) {
    CVH_UT_SharedMemoryFile block;
    void* pData = nullptr;
    BOOL bFirst = FALSE;
    EXPECT_EQ(CreateThrows(block, Name("SP"), nullptr, &bFirst), VHERR_SHMEM_NO_OUTPUT);
    EXPECT_EQ(CreateThrows(block, Name("SP"), &pData, nullptr), VHERR_SHMEM_NO_OUTPUT);
    // The two refused calls left the object unused, so it can still take a block.
    ASSERT_EQ(CreateThrows(block, Name("SP"), &pData, &bFirst), NOERROR);
    void* pAgain = nullptr;
    EXPECT_EQ(CreateThrows(block, Name("SP"), &pAgain, &bFirst), VHERR_OBJECT_STATE);
    // A different name is refused as well: what counts is that the object already holds a block.
    EXPECT_EQ(CreateThrows(block, Name("OTHER"), &pAgain, &bFirst), VHERR_OBJECT_STATE);
}

TEST_F(SharedMemoryTest, AnotherProcessCreatesFirstAndThisOneSeesItsData) {
    testsupport::ChildProcess creator(
        TALVEX_TEST_BIN_DIR "/ipc_child_sharedmemory",
        {m_Instance.iniArg(), WinRoot(), "CM", "1024", "written by the first creator"});
    ASSERT_TRUE(creator.Started());
    // Reading the child's report first fixes the order: its Create is done before this process
    // calls its own.
    ASSERT_EQ(creator.ReadLine(), "first=1 zero=1");

    CVH_UT_SharedMemoryFile block;
    void* pData = nullptr;
    BOOL bFirst = TRUE;
    ASSERT_EQ(block.Create(Name("CM"), 1024, &pData, &bFirst), NOERROR);
    EXPECT_FALSE(bFirst);
    EXPECT_STREQ(static_cast<const char*>(pData), "written by the first creator");
}

} // namespace
