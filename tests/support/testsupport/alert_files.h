// Test helper: the central alert files ("<n>.ALR", "name=value" lines ending in CR LF) in a folder,
// each read into its values.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using AlertFile = std::map<std::string, std::string>;

// Every .ALR file of the folder; a line without "=" (the section line) is left out.
inline std::vector<AlertFile> ReadAlertFiles(const std::string& folder) {
    std::vector<AlertFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".ALR")
            continue;
        AlertFile values;
        std::ifstream in(entry.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        files.push_back(std::move(values));
    }
    return files;
}

} // namespace testsupport
