// The central alert folder's test.
#include "folder_test.h"
#include "registry_text.h"
#include "recipient_test.h"
#include "service_state.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"

namespace alvcnfg {
namespace {

// Tests a central alert folder in three steps that stop at the first failure: the alert service
// must run on the target, a file in the folder must open for writing, and the sample alert must
// copy in. The message id returned tells which step ended the test.
std::u16string Join(const std::u16string& dir, const char16_t* name) {
    if (dir.empty() || dir.back() == u'\\' || dir.back() == u'/')
        return dir + name;
    return dir + u"\\" + name;
}

} // namespace

unsigned TestAlertFolder(const UtilityCalls& utility, const std::u16string& target,
                         const std::u16string& folder, const std::u16string& installDir,
                         unsigned long& copyError) {
    copyError = 0;
    if (!IsAlertServiceRunning(utility, target))
        return kServiceNotRunning;
    // OPEN_ALWAYS keeps the contents of an existing file and creates a missing one, which then
    // stays in the folder.
    HANDLE file =
        CreateFileW(W(Join(folder, u"Centalrt.txt")), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kFolderNotWritable;
    CloseHandle(file);
    // FALSE lets the copy replace the test.alr of an earlier test.
    if (installDir.empty() ||
        !CopyFileW(W(Join(installDir, u"test.alr")), W(Join(folder, u"test.alr")), FALSE)) {
        // Without an installation directory no copy was tried, so GetLastError would hold an
        // unrelated error.
        copyError = installDir.empty() ? ERROR_PATH_NOT_FOUND : GetLastError();
        return kTestFailed;
    }
    return kTestSent;
}

} // namespace alvcnfg
