// Shared helpers of the mailbox and memo tests: notes.ini product settings and the engine versions
// published in the update coordination block of a temporary instance.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include "CVH_UT_AUCommunication.h"
#include "CVH_UT_SharedMemoryFile.h"
#include "notesrt/osenv.h"
#include "nsf_fixture.h"
#include "winrt/kernel.h"

class MailBoxTest : public nsftest::NsfTest {
  protected:
    void SetUp() override {
        NsfTest::SetUp();
        WinRtSetRoot((DataDir() + "/.win").c_str());
        ASSERT_EQ(m_Comms.Create(), NOERROR);
        void* pData = nullptr;
        BOOL bFirst = FALSE;
        ASSERT_EQ(m_View.Create(CVH_UT_String("vhx$aucomm"), sizeof(AUCOMM_BLOCK), &pData, &bFirst), NOERROR);
        m_pBlock = static_cast<AUCOMM_BLOCK*>(pData);
        SetProducts(1);
        Publish("4.1.60", 4321, 0);
    }

    static void SetIni(const char* pszName, const char* pszValue) {
        OSSetEnvironmentVariable(pszName, pszValue);
    }
    // The TALVEX_INSTALLED_PRODUCTS bits: 1 anti-virus, 2 anti-spam.
    static void SetProducts(int nMask) {
        char szValue[8];
        std::snprintf(szValue, sizeof szValue, "%04x", nMask);
        SetIni("TALVEX_INSTALLED_PRODUCTS", nMask == 0 ? nullptr : szValue);
    }
    // What an engine update publishes: the engine's version text, its DAT version number and the
    // number of extra signatures.
    void Publish(const char* pszEngine, unsigned uDat, long lExtra) {
        std::memset(m_pBlock->szEngineVersion, 0, sizeof m_pBlock->szEngineVersion);
        std::strncpy(m_pBlock->szEngineVersion, pszEngine, sizeof m_pBlock->szEngineVersion - 1);
        std::snprintf(m_pBlock->szDatVersion, sizeof m_pBlock->szDatVersion, "%d.%1d.%02d", uDat / 1000,
                      uDat % 1000 / 100, uDat % 100);
        std::snprintf(m_pBlock->szExtraCount, sizeof m_pBlock->szExtraCount, "%ld", lExtra);
        DWORD dwEngine = 0;
        for (const char* p = pszEngine; *p; ++p)
            if (*p != '.')
                dwEngine = dwEngine * 10 + DWORD(*p - '0');
        m_pBlock->dwNumericVersion = dwEngine * 65536u + uDat;
    }

    static std::string Text(NOTEHANDLE hNote, const char* pszItem) {
        char szText[256] = {};
        NSFItemGetText(hNote, pszItem, szText, sizeof szText);
        return szText;
    }
    static BOOL Has(NOTEHANDLE hNote, const char* pszItem) { return NSFItemIsPresent(hNote, pszItem, 0); }
    static void SetText(NOTEHANDLE hNote, const char* pszItem, const std::string& strValue) {
        ASSERT_EQ(NSFItemSetText(hNote, pszItem, strValue.c_str(), WORD(strValue.size())), NOERROR);
    }

    CVH_UT_AUCommunication m_Comms;
    CVH_UT_SharedMemoryFile m_View;
    AUCOMM_BLOCK* m_pBlock = nullptr;
};
