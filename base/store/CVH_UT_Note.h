// One note of an open database: opened by id or universal id, created, or taken over; its items
// loaded into typed item wrappers kept in six arrays by kind; items appended and deleted; saved, closed.
#pragma once
#include "notesrt/nsfdata.h"
#include "CVH_UT_Item.h"
#include "base/text/CVH_UT_String.h"

// Kinds of LoadItems (a mask) and GetItem (one value; 0 every array but the MIME parts).
inline constexpr WORD VH_ITEMS_ANY = 0x0000;
inline constexpr WORD VH_ITEMS_TEXT = 0x0001;
inline constexpr WORD VH_ITEMS_TEXTLIST = 0x0002;
inline constexpr WORD VH_ITEMS_NUMBER = 0x0004;
inline constexpr WORD VH_ITEMS_NUMBERRANGE = 0x0008;
inline constexpr WORD VH_ITEMS_TIME = 0x0010;
inline constexpr WORD VH_ITEMS_TIMERANGE = 0x0020;
inline constexpr WORD VH_ITEMS_RICHTEXT = 0x0040;
inline constexpr WORD VH_ITEMS_ATTACHMENT = 0x0080;
inline constexpr WORD VH_ITEMS_ACTION = 0x0100;
inline constexpr WORD VH_ITEMS_ALL = 0x00FF;

class CVH_UT_Note {
  public:
    CVH_UT_Note();
    // Takes over a note the caller opened; without bTakeOwnership the handle stays the caller's and
    // Close leaves it open.  A zero database or note handle throws CVH_UT_Exception(VHERR_NOTE_NO_HANDLE).
    CVH_UT_Note(DBHANDLE hDb, NOTEID NoteID, NOTEHANDLE hNote, WORD wOpenFlags, BOOL bTakeOwnership);
    ~CVH_UT_Note();
    CVH_UT_Note(const CVH_UT_Note&) = delete;
    CVH_UT_Note& operator=(const CVH_UT_Note&) = delete;

    // Both do nothing and return 0 while an id of their kind (or any open note) is held.
    STATUS Open(DBHANDLE hDb, NOTEID NoteID, WORD wOpenFlags);
    STATUS Open(DBHANDLE hDb, UNID NoteUNID, WORD wOpenFlags);
    // A new, empty note; its note id stays 0 until it is saved and opened again.
    STATUS Create(DBHANDLE hDb);

    // Appends the item's new value under its name (the value passes to the note) and binds the item
    // to the new note item; texts, numbers and times are filed and then belong to the note, items of
    // other types stay the caller's.
    STATUS AppendItem(CVH_UT_Item* pItem);
    // Every item of the name; loaded item objects are left as they are.
    STATUS DeleteItem(const CVH_UT_String& sFieldName);
    // The note item of the wIndex-th loaded MIME part; VHERR_ITEM_NOT_FOUND for an index past the count.
    STATUS DeleteMimePart(WORD wIndex);
    // Loads the items of the kinds in the mask (MIME parts and qualifying RFC822 texts always); with a
    // list of names (";" between them, compared exactly) only those, added to what is loaded.
    STATUS LoadItems(WORD wKindMask, CVH_UT_String sFieldNameList);
    STATUS EraseItems();
    // Copies the first loaded item of the name (any case) among the arrays of the kind into rItem;
    // VHERR_ITEM_NOT_FOUND when there is none or the kind is unknown.
    STATUS GetItem(const CVH_UT_String& sFieldName, CVH_UT_Item& rItem, WORD wKind);
    BOOL IsItemPresent(const CVH_UT_String& sFieldName);
    STATUS Update(WORD wUpdateFlags);
    // Closes an own open note and clears the handles and ids; a borrowed or missing one: nothing, 0.
    STATUS Close();
    STATUS Erase();

    DBHANDLE GetDbHandle() const { return m_hDb; }
    NOTEHANDLE GetNoteHandle() const { return m_hNote; }
    NOTEID GetNoteID() const { return m_NoteID; }
    UNID GetUNID() const { return m_NoteUNID; }
    WORD GetOpenFlags() const { return m_wOpenFlags; }
    BOOL IsBorrowed() const { return m_bBorrowed; }

  private:
    DBHANDLE m_hDb = NULLHANDLE;
    NOTEHANDLE m_hNote = NULLHANDLE;
    NOTEID m_NoteID = 0;
    UNID m_NoteUNID{};
    WORD m_wOpenFlags = 0;
    DWORD m_bBorrowed = FALSE;

  public:
    // Set by whoever changes the note and wants it saved; cleared at construction.
    DWORD m_bChanged = 0;
    // The loaded items by kind; the note owns them.
    CVH_UT_Item** m_pTextFields = nullptr;
    WORD m_numTextFields = 0;
    CVH_UT_Item** m_pNumberFields = nullptr;
    WORD m_numNumberFields = 0;
    CVH_UT_Item** m_pTimeFields = nullptr;
    WORD m_numTimeFields = 0;
    CVH_UT_Item** m_pRichTextFields = nullptr; // rich text and actions
    WORD m_numRichTextFields = 0;
    CVH_UT_Item** m_pMimeFields = nullptr;
    WORD m_numMimeFields = 0;
    CVH_UT_Item** m_pAttachments = nullptr;
    WORD m_numAttachments = 0;

  private:
    enum ItemArray {
        VH_ARRAY_TEXTS,
        VH_ARRAY_NUMBERS,
        VH_ARRAY_TIMES,
        VH_ARRAY_RICHTEXT,
        VH_ARRAY_MIME,
        VH_ARRAY_ATTACHMENTS,
        VH_ARRAY_NONE
    };
    // The array a loaded item of this type and name goes into, VH_ARRAY_NONE when it is not loaded.
    static ItemArray ArrayForValue(WORD wDataType, const char* pszName, BLOCKID bidValue, DWORD dwValueLength,
                                   WORD wKindMask);
    // FALSE when the array cannot grow (the item is not filed).
    BOOL File(ItemArray eArray, CVH_UT_Item* pItem);
    void ReadUNID();
};
