// Fuzz target: menu, accelerator and dialog resources read from a library's file.
#include "winrt/uitemplates.h"
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<winrt::ui::MenuItem> menu;
    winrt::ui::ParseMenu(data, size, &menu);
    std::vector<winrt::ui::Accelerator> table;
    winrt::ui::ParseAccelerators(data, size, &table);
    winrt::ui::DialogTemplate dialog;
    winrt::ui::ParseDialog(data, size, &dialog);
    return 0;
}
