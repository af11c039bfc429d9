// The settings tests' instance: the fixture configuration database on a temporary instance, in UTC,
// and the library loaded as the wizard loads it.
#pragma once
#include "settingsxfer/Source/Export_Import_Configuration.h"
#include "tools/nsffixture/fixture_writer.h"

#include "testsupport/files.h"
#include "testsupport/temp_instance.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace settingstest {

inline const std::string kFixtureDir = std::string(TALVEX_SOURCE_DIR) + "/data/fixtures";
inline const char* const kDatabase = "talvex/vhx53_config.nsf";
inline const char* const kUnid = "5E77E0010000000100000000000000A"; // the fixture's UNIDs end in 1 to F

// Time texts of the expected files are UTC.
class UtcZone {
  public:
    UtcZone() {
        const char* tz = getenv("TZ");
        had_ = tz != nullptr;
        saved_ = tz ? tz : "";
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        had_ ? setenv("TZ", saved_.c_str(), 1) : unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string saved_;
};

class SettingsInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        instance_ = std::make_unique<testsupport::TempInstance>();
        std::string error;
        ASSERT_EQ(nsffixture::WriteFixtureFile(kFixtureDir + "/settingsexport.json", &error), NOERROR)
            << error;
    }
    void TearDown() override { instance_.reset(); }
    std::string DataPath(const std::string& name) const { return instance_->dataDir() + "/" + name; }
    // Writes a further fixture given as JSON (its databases must be new), its first database at
    // path when one is given.
    void WriteFixture(const std::string& json, const std::string& path = "") {
        nsffixture::Fixture fixture;
        std::string error;
        ASSERT_TRUE(nsffixture::ParseFixture(json, "", &fixture, &error)) << error;
        if (!path.empty()) {
            fixture.databases.at(0).path = path;
        }
        ASSERT_EQ(nsffixture::WriteFixture(fixture, &error), NOERROR) << error;
    }

    UtcZone utc_;
    std::unique_ptr<testsupport::TempInstance> instance_;
};

// TalvexExpImp.so from the program directory, its exports bound by name.
class Library {
  public:
    Library() {
        handle_ = dlopen(TALVEX_BIN_DIR "/TalvexExpImp.so", RTLD_NOW | RTLD_LOCAL);
        if (handle_ != nullptr) {
            Export = reinterpret_cast<PFN_ExportSettings>(dlsym(handle_, "ExportSettings"));
            ErrorStr = reinterpret_cast<PFN_GetErrorStr>(dlsym(handle_, "GetErrorStr"));
            Import = reinterpret_cast<PFN_ImportSettings>(dlsym(handle_, "ImportSettings"));
        }
    }
    ~Library() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    bool Loaded() const { return Export != nullptr && ErrorStr != nullptr && Import != nullptr; }
    // The last error text as GetErrorStr hands it out (without terminator), "" for -2.
    std::string ErrorText() const {
        char buffer[600];
        int n = ErrorStr(buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, n) : "";
    }

    PFN_ExportSettings Export = nullptr;
    PFN_GetErrorStr ErrorStr = nullptr;
    PFN_ImportSettings Import = nullptr;

  private:
    void* handle_ = nullptr;
};

} // namespace settingstest
