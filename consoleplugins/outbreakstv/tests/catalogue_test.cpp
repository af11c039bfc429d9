// The products' modules from the catalogue of the Windows directory: two products, each library
// serving the kinds it has items of; a product without a library, one whose library is missing and
// an empty catalogue.
#include "consoleplugins/outbreakstv/ObModuleCatalogue.h"
#include "testsupport/win_instance.h"
#include "winrt/fileapi.h"
#include "winrt/profile.h"

#include <gtest/gtest.h>

namespace {

// The ASSERT here leaves only this helper, so a failed write marks the test as failed while the
// test body runs on. The API creates the ini file when it does not exist yet.
void Put(const std::u16string& file, const char16_t* section, const char16_t* key,
         const std::u16string& value) {
    ASSERT_TRUE(WritePrivateProfileStringW(section, key, value.c_str(), file.c_str()));
}

// An empty file is enough: the test expects the module to be listed because its path exists,
// whatever it holds.
void Touch(const char16_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

TEST(ObModuleCatalogue, EachProductsLibraryServesTheKindsItOffers) {
    testsupport::WinInstance win;
    const std::u16string catalogue = rulewiz::ObCatalog::CataloguePath();
    // Cuts the file name but keeps the separator, so dir + u"gone.ini" is a full path beside the
    // catalogue.
    const std::u16string dir = catalogue.substr(0, catalogue.size() - std::u16string(u"Outbreak.ini").size());
    ObModules none;
    // Must run before the first Put, which creates the catalogue.
    EXPECT_FALSE(ObReadModuleCatalogue(catalogue, &none)) << "no catalogue";

    CreateDirectoryW(u"C:\\Talvex", nullptr);
    Touch(u"C:\\Talvex\\VHQObTrg.dll");
    Touch(u"C:\\Talvex\\MailActor.dll");
    // The empty item and Ghost, which gets no ProductGhost value, must not stop the reading.
    // Vorholt stands before Mailer, which fixes the order expected in the actions list below.
    Put(catalogue, u"Products", u"ProductsIndex", u"Vorholt,,Gone,Mailer,Ghost");
    Put(catalogue, u"Products", u"ProductGone", dir + u"gone.ini");
    Put(dir + u"gone.ini", u"PlugIns", u"PlugIn1", u"C:\\Talvex\\Gone.dll");
    Put(dir + u"gone.ini", u"PlugIn1", u"TriggerCount", u"1");
    Put(catalogue, u"Products", u"ProductVorholt", dir + u"vorholt.ini");
    Put(catalogue, u"Products", u"ProductMailer", dir + u"mailer.ini");
    Put(dir + u"vorholt.ini", u"PlugIns", u"PlugIn1", u"C:\\Talvex\\VHQObTrg.dll");
    // A count above zero only says that the library serves the kind: two triggers here, and three
    // actions for Mailer, still give one path each.
    Put(dir + u"vorholt.ini", u"PlugIn1", u"TriggerCount", u"2");
    Put(dir + u"vorholt.ini", u"PlugIn1", u"ActionCount", u"1");
    Put(dir + u"mailer.ini", u"PlugIns", u"PlugIn1", u"C:\\Talvex\\MailActor.dll");
    Put(dir + u"mailer.ini", u"PlugIn1", u"ActionCount", u"3");
    Put(dir + u"mailer.ini", u"PlugIn1", u"NotifyCount", u"1");

    ObModules modules;
    ASSERT_TRUE(ObReadModuleCatalogue(catalogue, &modules));
    EXPECT_EQ(modules.triggers, std::vector<std::u16string>{u"C:\\Talvex\\VHQObTrg.dll"});
    EXPECT_EQ(modules.actions,
              (std::vector<std::u16string>{u"C:\\Talvex\\VHQObTrg.dll", u"C:\\Talvex\\MailActor.dll"}));
    EXPECT_EQ(modules.notifications, std::vector<std::u16string>{u"C:\\Talvex\\MailActor.dll"});
}

} // namespace
