// Fuzzes the hook's reading of a message's top-level MIME headers: any bytes give a value that is a
// part of the headers, free of line breaks, parameters and surrounding blanks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "scantasks/emhook/CVH_EM_MimeHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string headers(reinterpret_cast<const char*>(data), size);
    const std::string value = EMMimeHeaderValue(headers, "content-type");
    if (value.size() > headers.size() || headers.find(value) == std::string::npos)
        abort();
    if (value.find_first_of("\r\n;") != std::string::npos)
        abort();
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '\t'))
        abort();
    EMIsPkcs7Entity(headers);
    return 0;
}
