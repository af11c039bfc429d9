// Starts the registry writer helper: a process of its own that sets values under one HKLM key.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "testsupport/child_process.h"

inline testsupport::ChildProcess StartWriter(const std::string& root, const std::string& key,
                                             const std::string& prefix, int count) {
    testsupport::ChildProcess writer(std::string(TALVEX_TEST_BIN_DIR) + "/winrt_child_registry_writer",
                                     {root, key, prefix, std::to_string(count)},
                                     testsupport::SharedStreams());
    EXPECT_TRUE(writer.Started());
    return writer;
}
