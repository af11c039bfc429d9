// qtinesend: a quarantine client of lqhost.  Sends one file with its virus name, action, location,
// sender and owner through lqhost's quarantine object (LogVirus of lqhost.QTine).
//   qtinesend [--root <dir>] --qnumber <n> --file <path> [--name <stored file name>]
//             [--virus <name>] [--action blocked|infected|<number>] [--location <text>]
//             [--sender <name>] [--owner <name>]
// The stored file name defaults to the path.  Prints "logged <qnumber> (<bytes> bytes)".  Exit 0 when
// lqhost took the record, 1 when the file cannot be read or lqhost cannot be reached or refused it,
// 2 for bad arguments.
#include "logcommon/log_interfaces.h"
#include "winrt/objbase.h"
#include "winrt/stringapiset.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::u16string Wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        reinterpret_cast<LPWSTR>(out.data()), n);
    return out;
}

int Usage() {
    std::cerr << "usage: qtinesend [--root <dir>] --qnumber <n> --file <path> [--name <stored name>] "
                 "[--virus <name>] [--action blocked|infected|<n>] [--location <text>] [--sender <name>] "
                 "[--owner <name>]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> o = {{"--virus", "EICAR-Test-File"}, {"--action", "infected"}};
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (i + 1 >= argc || arg.rfind("--", 0) != 0) {
            return Usage();
        }
        o[arg] = argv[i + 1];
    }
    static const char* const known[] = {"--root",   "--qnumber",  "--file",   "--name", "--virus",
                                        "--action", "--location", "--sender", "--owner"};
    for (const auto& [key, value] : o) {
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
            return Usage();
        }
    }
    if (o["--qnumber"].empty() || o["--file"].empty()) {
        return Usage();
    }
    int16_t action = 0;
    if (o["--action"] == "blocked") {
        action = 1;
    } else if (o["--action"] != "infected") {
        try {
            action = static_cast<int16_t>(std::stoi(o["--action"]));
        } catch (const std::exception&) {
            return Usage();
        }
    }
    if (o.count("--root")) {
        WinRtSetRoot(o["--root"].c_str());
    }
    std::ifstream in(o["--file"], std::ios::binary);
    if (!in) {
        std::cerr << "qtinesend: cannot read " << o["--file"] << "\n";
        return 1;
    }
    const std::vector<char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = o.count("--name") ? o["--name"] : o["--file"];

    CoInitialize(nullptr);
    logcommon::IKVGQuarantineVirus* quarantine = nullptr;
    HRESULT hr = CoCreateInstance(logcommon::CLSID_QTine, nullptr, CLSCTX_LOCAL_SERVER,
                                  logcommon::IID_IKVGQuarantineVirus, reinterpret_cast<void**>(&quarantine));
    if (FAILED(hr)) {
        std::cerr << "qtinesend: lqhost's quarantine cannot be reached (0x" << std::hex << hr << ")\n";
        CoUninitialize();
        return 1;
    }
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(content.data(), static_cast<ULONG>(content.size()), nullptr);
    hr = quarantine->LogVirus(Wide(o["--qnumber"]).c_str(), Wide(o["--virus"]).c_str(), Wide(name).c_str(),
                              action, stream, Wide(o["--location"]).c_str(), Wide(o["--sender"]).c_str(),
                              Wide(o["--owner"]).c_str());
    stream->Release();
    quarantine->Release();
    CoUninitialize();
    if (FAILED(hr)) {
        std::cerr << "qtinesend: lqhost refused the record (0x" << std::hex << hr << ")\n";
        return 1;
    }
    std::cout << "logged " << o["--qnumber"] << " (" << content.size() << " bytes)" << std::endl;
    return 0;
}
