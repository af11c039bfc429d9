// Detection records for the outbreak-response service, handed to its transport through the task's
// binding.  Exposure never affects the scan: every failure only leaves the record out.
#include <algorithm>
#include <cstring>
#include "CVH_NS_ScanSession.h"
#include "docscan/outbreaklink/CVH_UT_OutbreakLink.h"
#include "base/diag/CVH_UT_TraceScope.h"
#include "base/diag/vhDebug.h"

namespace {

constexpr size_t kMaxNameUnits = 259; // 260 with the terminator
constexpr DWORD kNameOffset = 84;
constexpr WCHAR kSourceTag[] = u"KVGVHX";

void PutDword(BYTE* pBlock, size_t uOffset, DWORD dwValue) {
    std::memcpy(pBlock + uOffset, &dwValue, sizeof dwValue);
}

// The text as UTF-16 units, cut to the longest name a record carries.  The OEM code page is the
// native one, so a name passes unchanged.
std::u16string RecordName(const CVH_UT_String& strText) {
    const WCHAR* pwsz = strText.GetWide();
    std::u16string strName(pwsz != nullptr ? pwsz : u"");
    if (strName.size() > kMaxNameUnits)
        strName.resize(kMaxNameUnits);
    return strName;
}

void PutName(BYTE* pBlock, size_t uOffset, const std::u16string& strName) {
    std::memcpy(pBlock + uOffset, strName.c_str(), (strName.size() + 1) * sizeof(WCHAR));
}

} // namespace

void CVH_NS_ScanSession::ExposeIfWatched(const CVH_UT_String& strName, long lSize,
                                         const CVH_UT_String& strDetection, int iInfected, int iRepaired) {
    if (m_pOutbreakBinding != nullptr && (m_Job.ScanType == 0 || m_Job.ScanType == 4 || m_Job.ScanType == 5))
        ExposeDataToOutbreak(strName, lSize, strDetection, iInfected, iRepaired);
}

int CVH_NS_ScanSession::ExposeDataToOutbreak(CVH_UT_String strObjectName, long lSize,
                                             CVH_UT_String strDetectionName, int iInfected, int iRepaired) {
    vhTrace(CVH_NS_SCANSESSION, DBG_IN, "ExposeDataToOutbreak: START");
    auto* pLink = static_cast<const CVH_UT_OutbreakLink*>(m_pOutbreakBinding);
    int iResult = 0;
    if (pLink == nullptr || !pLink->m_bInitialised) {
        vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "ExposeDataToOutbreak: Pellix not loaded");
    } else {
        vhTrace(CVH_NS_SCANSESSION, DBG_INFO, "ExposeDataToOutbreak: About To Expose");
        // Both offsets and the size come from the cut names, so they always point at what is written.
        std::u16string strName = RecordName(strObjectName);
        std::u16string strDetection = RecordName(strDetectionName);
        size_t uSize = 88 + 2 * (strName.size() + strDetection.size());
        KVGHANDLE hBlock = pLink->m_pfnMemAlloc(0, uSize);
        BYTE* pBlock = hBlock != 0 ? static_cast<BYTE*>(pLink->m_pfnMemLock(hBlock)) : nullptr;
        if (hBlock != 0 && pBlock == nullptr)
            pLink->m_pfnMemFree(hBlock);
        if (pBlock != nullptr) {
            std::memset(pBlock, 0, uSize);
            std::memcpy(pBlock, kSourceTag, sizeof kSourceTag);
            PutDword(pBlock, 32, 0xFFFFFFFF);
            PutDword(pBlock, 36, 1);
            PutDword(pBlock, 48, kNameOffset);
            PutDword(pBlock, 52, static_cast<DWORD>(lSize));
            DWORD dwDetectionOffset = static_cast<DWORD>(kNameOffset + 2 * (strName.size() + 1));
            PutDword(pBlock, 56, dwDetectionOffset);
            PutDword(pBlock, 60, iInfected ? 1 : 0);
            PutDword(pBlock, 64, iRepaired ? 1 : 0);
            PutName(pBlock, kNameOffset, strName);
            PutName(pBlock, dwDetectionOffset, strDetection);
            pLink->m_pfnMemUnlock(hBlock);
            pLink->m_pfnSubmitNewData(hBlock);
            iResult = 1;
        }
    }
    vhTrace(CVH_NS_SCANSESSION, DBG_OUT, "ExposeDataToOutbreak: END");
    return iResult;
}
