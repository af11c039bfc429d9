// A settings file value as the import converts it: the first byte chooses the field's declared type,
// the rest is the value text; also the universal id texts of section names.
#include "settingsxfer/Source/VH_EI_Import.h"
#include "settingsxfer/Source/VH_EI_ImportValue.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const WORD kTypes[] = {TYPE_TEXT,
                                  TYPE_TEXT_LIST,
                                  TYPE_NUMBER,
                                  TYPE_NUMBER_RANGE,
                                  TYPE_TIME,
                                  TYPE_TIME_RANGE,
                                  EI_TYPE_UNDECLARED,
                                  0x0100,
                                  1,
                                  2,
                                  3};
    WORD type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
    ImportValue converted;
    ConvertKeyValue(value, type, "Srv1", &converted);
    UNID unid;
    CVH_EI_Import::TextToUnid(value, &unid);
    return 0;
}
