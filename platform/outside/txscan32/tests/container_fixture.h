// The fixture of the engine's container tests: a workspace where the system's tools make the
// objects, and a scan of one object that gives its findings and not-scanned reports with the paths
// they belong to.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include "engine_fixture.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace enginetest {

// A directory of its own for the objects of one test, removed with it, and the system's tools run
// in it.
class Workspace {
  public:
    Workspace() : m_dir("txscan-box") {}
    std::string Path(const std::string& name) const { return m_dir.Path(name); }
    void Write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs a tool in the directory (no shell); its output goes to `output` and its input comes from
    // `input` when named.  The exit code.
    int Run(const std::vector<std::string>& argv, const std::string& output = "",
            const std::string& input = "") const {
        testsupport::ChildOptions options;
        options.pipeInput = false;
        options.inputFile = input.empty() ? "/dev/null" : Path(input);
        options.pipeOutput = false;
        options.outputFile = output.empty() ? "/dev/null" : Path(output);
        if (!output.empty())
            std::filesystem::remove(Path(output)); // the child appends
        std::vector<std::string> args{"-C", m_dir.Path()};
        args.insert(args.end(), argv.begin(), argv.end());
        testsupport::ChildProcess tool("/usr/bin/env", args, options);
        return tool.Started() ? tool.Wait() : -1;
    }

  private:
    testsupport::TempDir m_dir;
};

// Bytes that do not pack, the same for the same seed.
inline std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

// The object's findings, each with the path the engine named last before it.
struct Finding {
    std::string name, path;
    bool operator==(const Finding& o) const { return name == o.name && path == o.path; }
};
inline std::ostream& operator<<(std::ostream& os, const Finding& f) {
    return os << f.name << " in " << f.path;
}
inline std::vector<Finding> Findings(const ScanObject& object) {
    std::vector<Finding> out;
    std::string path;
    for (const Event& e : object.events) {
        if (e.message == AVM_OBJECT_NAME)
            path = e.text;
        if (e.message == AVM_INFECTED)
            out.push_back({e.text, path});
    }
    return out;
}
// The reasons of message 1044 with the path they belong to.
inline std::vector<std::pair<std::string, uintptr_t>> NotScanned(const ScanObject& object) {
    std::vector<std::pair<std::string, uintptr_t>> out;
    std::string path;
    for (const Event& e : object.events) {
        if (e.message == AVM_OBJECT_NAME)
            path = e.text;
        if (e.message == AVM_NOT_SCANNED)
            out.push_back({path, e.value});
    }
    return out;
}

class ContainerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        engine = std::make_unique<OpenEngine>(lib, ShippedEngineDir());
        ASSERT_EQ(engine->status, AVERR_OK);
    }
    struct Scan {
        std::vector<Finding> findings;
        std::vector<std::pair<std::string, uintptr_t>> notScanned;
        AV_SCANRESULT result{};
        uint16_t status = 0;
    };
    Scan ScanBytes(const std::string& bytes, const std::string& fullName, OpenEngine* with = nullptr,
                   std::vector<uint16_t> flags = {AVP_SCAN_ARCHIVES}) {
        ScanObject object(bytes, fullName);
        Scan scan;
        scan.result.wSize = AV_SCANRESULT_SIZE;
        scan.status =
            object.Scan(lib, (with ? with : engine.get())->Handle(), std::move(flags), &scan.result);
        scan.findings = Findings(object);
        scan.notScanned = NotScanned(object);
        return scan;
    }
    EngineLib lib;
    std::unique_ptr<OpenEngine> engine;
    Workspace box;
};

} // namespace enginetest
