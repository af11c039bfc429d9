// The package checks: a signature of the site's key, or the installation's seal on a package the
// task built itself; a seal never stands in for the signature that downloaded files need.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include "autoupdate/Include/CVH_AU_PackageCheck.h"
#include "updatelibs/pkgsign/pkgsign.h"
#include "testsupport/temp_instance.h"
#include "codes/VH_Codes.h"

namespace {

class PackageCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pkgsign::MakeKeyPair(pkgsign::KeyKind::Ed25519, 0, m_Dir.Path("site.pem"),
                                         m_Dir.Path("site.pub"), &error))
            << error;
        m_pInstance = std::make_unique<testsupport::TempInstance>(
            testsupport::IniLines{{TALVEX_AU_PUBLIC_KEY, m_Dir.Path("site.pub")}});
        Write("dat-4312.zip", "PK patched signature files");
    }
    void Write(const std::string& name, const std::string& contents) {
        std::ofstream(m_Dir.Path(name), std::ios::binary) << contents;
    }
    std::string Package() const { return m_Dir.Path("dat-4312.zip"); }

    testsupport::TempDir m_Dir{"au-packagecheck"};
    std::unique_ptr<testsupport::TempInstance> m_pInstance;
};

TEST_F(PackageCheckTest, ASealedPackagePassesUntilItOrItsNameChanges) {
    EXPECT_EQ(AU_CheckPackage(Package()), VHERR_AU_BAD_SIGNATURE);
    ASSERT_EQ(AU_SealPackage(Package()), NOERROR);
    EXPECT_EQ(AU_CheckPackage(Package()), NOERROR);
    EXPECT_EQ(AU_CheckSignature(Package()), VHERR_AU_BAD_SIGNATURE) << "a seal is no signature";

    // Renamed: the seal names the file.
    std::filesystem::copy_file(Package(), m_Dir.Path("dat-4399.zip"));
    std::filesystem::copy_file(Package() + ".mac", m_Dir.Path("dat-4399.zip.mac"));
    std::string reason;
    EXPECT_EQ(AU_CheckPackage(m_Dir.Path("dat-4399.zip"), &reason), VHERR_AU_BAD_SIGNATURE);
    EXPECT_EQ(reason, "the installation's seal does not fit");
    // Changed after sealing.
    Write("dat-4312.zip", "PK other files");
    EXPECT_EQ(AU_CheckPackage(Package()), VHERR_AU_BAD_SIGNATURE);
    // A seal of another installation (another key) does not fit either.
    ASSERT_EQ(AU_SealPackage(Package()), NOERROR);
    EXPECT_EQ(AU_CheckPackage(Package()), NOERROR);
    m_pInstance.reset();
    m_pInstance = std::make_unique<testsupport::TempInstance>(
        testsupport::IniLines{{TALVEX_AU_PUBLIC_KEY, m_Dir.Path("site.pub")}});
    EXPECT_EQ(AU_CheckPackage(Package()), VHERR_AU_BAD_SIGNATURE);
}

TEST_F(PackageCheckTest, ASignedPackagePassesBothChecks) {
    std::string error;
    ASSERT_TRUE(pkgsign::SignFile(m_Dir.Path("site.pem"), Package(), &error)) << error;
    EXPECT_EQ(AU_CheckSignature(Package()), NOERROR);
    EXPECT_EQ(AU_CheckPackage(Package()), NOERROR);
    Write("dat-4312.zip.mac", "0123");
    EXPECT_EQ(AU_CheckPackage(Package()), NOERROR) << "the signature decides first";
}

} // namespace
