// Shared helpers of the database, note, item and view wrapper tests: a fresh instance per test and
// builders of databases, notes, raw item values and views through the runtime's own calls.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "notesrt/notesrt.h"
#include "CVH_UT_String.h"
#include "testsupport/temp_instance.h"

namespace nsftest {

using Bytes = std::string;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Little-endian bytes of a value, for building raw item payloads.
template <typename T> Bytes Raw(const T& value) {
    return Bytes(reinterpret_cast<const char*>(&value), sizeof value);
}

inline std::u16string Wide(const CVH_String& str) {
    return std::u16string(str.GetWide(), str.GetLength());
}
inline std::string Native(const CVH_String& str) {
    CVH_UT_String copy(str);
    const char* psz = copy.GetNative();
    return psz != nullptr ? psz : "";
}

class NsfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_Instance = std::make_unique<testsupport::TempInstance>();
        CheckUnicodeTranslation();
    }
    void TearDown() override {
        for (NOTEHANDLE hNote : m_OpenNotes)
            NSFNoteClose(hNote);
        for (DBHANDLE hDb : m_OpenDbs)
            NSFDbClose(hDb);
    }

    const std::string& DataDir() const { return m_Instance->dataDir(); }

    // Creates and opens a database, closed at the end of the test.
    DBHANDLE CreateDb(const std::string& strPath) {
        EXPECT_EQ(NSFDbCreate(strPath.c_str(), DBCLASS_NOTEFILE, FALSE), NOERROR) << strPath;
        DBHANDLE hDb = NULLHANDLE;
        EXPECT_EQ(NSFDbOpen(strPath.c_str(), &hDb), NOERROR) << strPath;
        m_OpenDbs.push_back(hDb);
        return hDb;
    }

    // A new, unsaved note, closed at the end of the test.
    NOTEHANDLE NewNote(DBHANDLE hDb, WORD wClass = NOTE_CLASS_DOCUMENT) {
        NOTEHANDLE hNote = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(hDb, &hNote), NOERROR);
        NSFNoteSetInfo(hNote, _NOTE_CLASS, &wClass);
        m_OpenNotes.push_back(hNote);
        return hNote;
    }
    // Forgets a note handle the test closed itself.
    void Forget(NOTEHANDLE hNote) { std::erase(m_OpenNotes, hNote); }

    static NOTEID Save(NOTEHANDLE hNote) {
        EXPECT_EQ(NSFNoteUpdate(hNote, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(hNote, _NOTE_ID, &id);
        return id;
    }

    // The LMBCS form of a UTF-8 text.
    static std::string LMBCS(const std::string& strNative) {
        std::string out(strNative.size() * 3 + 1, '\0');
        WORD wLength = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, strNative.data(), WORD(strNative.size()),
                                   out.data(), WORD(out.size()));
        out.resize(wLength);
        return out;
    }

    // Saves a note of the class with text items (UTF-8 values); returns its note id.
    NOTEID AddNote(DBHANDLE hDb, const Fields& fields, WORD wClass = NOTE_CLASS_DOCUMENT) {
        NOTEHANDLE hNote = NewNote(hDb, wClass);
        for (const auto& [name, value] : fields) {
            const std::string strValue = LMBCS(value);
            EXPECT_EQ(
                NSFItemSetText(hNote, name.c_str(), strValue.c_str(), static_cast<WORD>(strValue.size())),
                NOERROR);
        }
        NOTEID id = Save(hNote);
        NSFNoteClose(hNote);
        Forget(hNote);
        return id;
    }

    // A view note: its title, selection and sorted columns.
    NOTEID AddView(DBHANDLE hDb, const std::string& strTitle, const std::string& strFormula,
                   const std::vector<std::string>& columns) {
        NOTEHANDLE hNote = NewNote(hDb, NOTE_CLASS_VIEW);
        NSFItemSetText(hNote, VIEW_TITLE_ITEM, strTitle.c_str(), MAXWORD);
        NSFItemSetText(hNote, VIEW_FORMULA_ITEM, strFormula.c_str(), MAXWORD);
        for (const std::string& column : columns)
            NSFItemAppendTextList(hNote, VIEW_SORT_COLUMNS_ITEM, column.c_str(), MAXWORD, TRUE);
        NOTEID id = Save(hNote);
        NSFNoteClose(hNote);
        Forget(hNote);
        return id;
    }

    // Appends an item of any type from its payload (the value without the type word).
    static void AppendRaw(NOTEHANDLE hNote, const std::string& strName, WORD wType, const Bytes& payload,
                          WORD wFlags = 0) {
        ASSERT_EQ(NSFItemAppend(hNote, wFlags, strName.c_str(), 0, wType, payload.data(),
                                static_cast<DWORD>(payload.size())),
                  NOERROR)
            << strName;
    }

    // Payloads of the record-carrying types.
    static Bytes FileObject(const std::string& strFileName, DWORD dwSize, WORD wHostType = 0) {
        Bytes b = Raw(WORD(0)) + Raw(DWORD(7)); // object type file, object id
        b += Raw(WORD(strFileName.size())) + Raw(wHostType) + Raw(WORD(0)) + Raw(WORD(0)) + Raw(WORD(0));
        b += Raw(dwSize) + Bytes(16, '\0') + strFileName;
        return b;
    }
    static Bytes MimePart(DWORD dwFlags, BYTE cType, const std::string& strBoundary,
                          const std::string& strHeaders, const std::string& strBody) {
        Bytes b = Raw(WORD(2)) + Raw(dwFlags) + Raw(cType) + Raw(BYTE(0));
        b += Raw(WORD(strBoundary.size() + strHeaders.size() + strBody.size()));
        b += Raw(WORD(strBoundary.size())) + Raw(WORD(strHeaders.size())) + Raw(WORD(0)) + Raw(DWORD(0));
        return b + strBoundary + strHeaders + strBody;
    }
    static Bytes Rfc822Text(DWORD dwFlags, const std::string& strBody) {
        Bytes b = Raw(WORD(10)) + Raw(dwFlags) + Raw(WORD(0)) + Raw(WORD(0)) + Raw(WORD(0));
        return b + Raw(WORD(strBody.size())) + strBody;
    }

    // The value of the first item of the name: type word and payload.
    static Bytes ItemValue(NOTEHANDLE hNote, const char* pszName) {
        BLOCKID bidValue = NULLBLOCKID;
        DWORD dwLength = 0;
        if (NSFItemInfo(hNote, pszName, 0, nullptr, nullptr, &bidValue, &dwLength) != NOERROR)
            return "<none>";
        Bytes value(OSLockBlock(const char, bidValue), dwLength);
        OSUnlockBlock(bidValue);
        return value;
    }

  private:
    std::unique_ptr<testsupport::TempInstance> m_Instance;
    std::vector<DBHANDLE> m_OpenDbs;
    std::vector<NOTEHANDLE> m_OpenNotes;
};

} // namespace nsftest
