// The alert configuration's recipient store and configuration transfer, next to the same number of
// plain registry reads and writes: load and save of 2000 recipients; REGOUT then REGIN of a tree of
// 2000 values; and the transfer of 4000 values against 2000.
//   alvcfg_bench [recipients]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "alerting/alertconfig/src/config_keys.h"
#include "perf_line.h"
#include "alerting/alertconfig/src/recipient_list.h"
#include "testsupport/win_instance.h"
#include "alerting/alertconfig/src/transfer.h"
#include "winrt/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pointer is valid only as long as the string. A temporary such as W(Name(i)) lasts until the
// call it is passed to returns, but the result must not be kept.
LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

// Fill and PlainReadsAndWrites both name their values through this, so the plain reads find what
// Fill wrote.
std::u16string Name(int n) {
    std::string digits = "Recipient" + std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// Text(7) gives Priority Level:"1" Type:"Forward" Recipient:"\\HOST7" with a space at either end;
// the number keeps the recipients distinct.
std::u16string Text(int n) {
    std::string digits = std::to_string(n);
    return u" Priority Level:\"1\" Type:\"Forward\" Recipient:\"\\\\HOST" +
           std::u16string(digits.begin(), digits.end()) + u"\" ";
}

// Creates the key when it is absent; the caller closes it.
HKEY Open(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot open the key\n");
        std::exit(1);
    }
    return key;
}

// Writes into the registry of the test instance that the caller has set up, so one must exist
// first.
void Fill(int count) {
    HKEY key = Open(alvcnfg::kRecipientsKey);
    for (int i = 0; i < count; ++i) {
        std::u16string text = Text(i);
        RegSetValueExW(key, W(Name(i)), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * 2));
    }
    RegCloseKey(key);
}

template <class Body> double Seconds(Body body) {
    auto start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// count plain reads and count plain writes of recipient-sized texts.
double PlainReadsAndWrites(int count) {
    HKEY key = Open(alvcnfg::kRecipientsKey);
    // Only the loops and the read buffer are timed; opening and closing the key are not.
    double seconds = Seconds([&] {
        std::vector<BYTE> data(4096);
        for (int i = 0; i < count; ++i) {
            // The query replaces size with the length of the value read, so it is set again each
            // time. Otherwise the buffer would seem too small once the text grows, as from HOST9
            // to HOST10.
            DWORD size = static_cast<DWORD>(data.size()), type = 0;
            RegQueryValueExW(key, W(Name(i)), nullptr, &type, data.data(), &size);
        }
        // Puts back the same texts under the same names, so the store is unchanged and a second
        // call does equal work.
        for (int i = 0; i < count; ++i) {
            std::u16string text = Text(i);
            RegSetValueExW(key, W(Name(i)), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2));
        }
    });
    RegCloseKey(key);
    return seconds;
}

// Each call has an instance of its own and fills it before the clock starts.
double Transfer(int count) {
    testsupport::WinInstance win;
    Fill(count);
    return Seconds([] {
        // The import reads the tree that the export has just written, so the order matters; a
        // failed export skips the import.
        if (!alvcnfg::ExportConfiguration(false, u"SOFTWARE\\Bench\\Alerting") ||
            !alvcnfg::ImportConfiguration(false, u"SOFTWARE\\Bench\\Alerting")) {
            std::fprintf(stderr, "transfer failed\n");
            std::exit(1);
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    double loadSave = 0, plain = 0;
    {
        testsupport::WinInstance win;
        Fill(count);
        plain = PlainReadsAndWrites(count);
        alvcnfg::RecipientList list;
        loadSave = Seconds([&] {
            list.Load(HKEY_LOCAL_MACHINE);
            // Checks that every recipient was loaded before saving, so that a partial load cannot
            // pass for a fast one.
            if (list.size() != static_cast<size_t>(count) ||
                list.Save(HKEY_LOCAL_MACHINE) != alvcnfg::SaveResult::Saved) {
                std::fprintf(stderr, "load or save failed\n");
                std::exit(1);
            }
        });
    }
    benchperf::PrintPerf("alvcfg_load_save_recipients", loadSave * 1000, "ms", plain * 1000, "<=1.5");
    double transfer = Transfer(count);
    double transferPlain = 0;
    {
        testsupport::WinInstance win;
        Fill(count);
        // An export and an import each read and write every value once.
        transferPlain = PlainReadsAndWrites(count) + PlainReadsAndWrites(count);
    }
    benchperf::PrintPerf("alvcfg_regout_regin", transfer * 1000, "ms", transferPlain * 1000, "<=1.5");
    // Twice the values should take about twice the time: a ratio of 2 is linear growth, 4 would be
    // quadratic, and the aim of 2.2 leaves a tenth for noise.
    double doubled = Transfer(2 * count);
    benchperf::PrintPerf("alvcfg_transfer_4000_vs_2000", doubled / transfer, "x", -1, "value<=2.2");
    return 0;
}
