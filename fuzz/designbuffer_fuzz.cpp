// Fuzzes the walk of a design item's records and action buffers over arbitrary values: every record
// and every code span it hands on lies inside the value, and the code is split into lines and blanked
// for the banned-code checks without leaving its bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "docscan/CVH_NS_CodeLines.h"
#include "docscan/CVH_NS_RecordWalk.h"

namespace {

struct Walk {
    const char* pBegin;
    const char* pEnd;
    int depth;
};

STATUS OnRecord(char* pRecord, WORD wSignature, DWORD dwLength, void* pContext) {
    auto* walk = static_cast<Walk*>(pContext);
    if (pRecord < walk->pBegin || dwLength > static_cast<size_t>(walk->pEnd - pRecord))
        abort();
    char* pCode = nullptr;
    DWORD dwCode = 0;
    if (ActionCode(pRecord, wSignature, dwLength, &pCode, &dwCode)) {
        if (pCode < pRecord || dwCode > static_cast<size_t>(pRecord + dwLength - pCode))
            abort();
        for (auto language : {CVH_NS_CodeLines::VH_CODE_FORMULA, CVH_NS_CodeLines::VH_CODE_LOTUSSCRIPT}) {
            CVH_NS_CodeLines lines(language, pCode, dwCode);
            for (size_t i = 0; i < lines.Count(); ++i)
                if (lines.Worked(i).size() != lines.Written(i).size() || lines.Written(i).empty())
                    abort();
            std::vector<CVH_NS_CodeLines::Hit> hits = lines.Find({"kill", "", "Shell"});
            if (!hits.empty())
                lines.SourceRecord(hits.back().uLine);
        }
    }
    // Records inside the record, as the action buffers of hotspots hold them.
    if (walk->depth < 2 && dwLength > 2) {
        Walk inner{pRecord + 2, pRecord + dwLength, walk->depth + 1};
        WalkRecords(pRecord + 2, dwLength - 2, OnRecord, &inner);
    }
    return wSignature == 0x0604 ? 0x604 : NOERROR;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    std::vector<char> value(data, data + size); // its own block, so that a read past it is seen
    Walk walk{value.data(), value.data() + value.size(), 0};
    WalkRecords(value.data(), static_cast<DWORD>(value.size()), OnRecord, &walk);
    return 0;
}
