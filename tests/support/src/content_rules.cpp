/*
 * Writes content rule documents and enters them in the ban lists of a configuration note.
 * WriteContentRule saves one rule and hands back its UNID as text and, if asked, its note ID;
 * BanContent takes lists of these two and stores them as text lists whose item names start with
 * the given prefix. Both replace list items through SetTextList and close the note they opened,
 * whether or not the writing went well.
 */
#include "testsupport/content_rules.h"
#include <cstring>
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "testsupport/nsf_handles.h"

namespace testsupport {

namespace {

// The item replaced by a text list of these values.
STATUS SetTextList(NOTEHANDLE hNote, const char* pszItem, const std::vector<std::string>& values) {
    // The old item has to go first, or the new values would be added to it. The status is dropped
    // so that an item that does not exist yet does not stop the write. With no values the item
    // just stays deleted and NOERROR comes back.
    NSFItemDelete(hNote, pszItem, static_cast<WORD>(std::strlen(pszItem)));
    STATUS status = NOERROR;
    for (size_t i = 0; status == NOERROR && i < values.size(); ++i) {
        const WORD wLength = static_cast<WORD>(values[i].size());
        // The first value creates the list and the later ones extend it. TRUE lets equal values
        // stand side by side.
        status = i == 0 ? NSFItemCreateTextList(hNote, pszItem, values[i].c_str(), wLength)
                        : NSFItemAppendTextList(hNote, pszItem, values[i].c_str(), wLength, TRUE);
    }
    return status;
}

} // namespace

std::string WriteContentRule(DBHANDLE hDb, const ContentRuleSpec& rule, NOTEID* pId) {
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteCreate(hDb, &hNote) != NOERROR)
        return {};
    NSFItemSetText(hNote, "Form", "ContentRules", MAXWORD);
    NSFItemSetText(hNote, "CR_Name", rule.description.c_str(), MAXWORD);
    NSFItemSetText(hNote, "CR_Description", rule.description.c_str(), MAXWORD);
    NSFItemSetText(hNote, "CR_FilterSubjectFlag", rule.bSubject ? "1" : "0", MAXWORD);
    NSFItemSetText(hNote, "CR_FilterBodyFlag", rule.bBody ? "1" : "0", MAXWORD);
    NSFItemSetText(hNote, "CR_FilterAttachmentFlag", rule.bAttachment ? "1" : "0", MAXWORD);
    NSFItemSetText(hNote, "CR_AllAnyWord", rule.bAllWords ? "1" : "0", MAXWORD);
    NSFItemSetText(hNote, "CR_AttachmentName", rule.attachmentName.c_str(), MAXWORD);
    // The form keeps an empty phrase list as one empty value.
    SetTextList(hNote, "CR_Phrase1", rule.phrases.empty() ? std::vector<std::string>{""} : rule.phrases);
    std::string unid;
    // The identifiers are read only after a successful save. If the save fails, the result is
    // empty as after a failed create, and *pId keeps its old value.
    if (NSFNoteUpdate(hNote, 0) == NOERROR) {
        ORIGINATORID oid{};
        NSFNoteGetInfo(hNote, _NOTE_OID, &oid);
        unid = UnidText(UNID{oid.File, oid.Note});
        if (pId != nullptr)
            NSFNoteGetInfo(hNote, _NOTE_ID, pId);
    }
    NSFNoteClose(hNote);
    return unid;
}

STATUS BanContent(DBHANDLE hDb, NOTEID config, const std::string& prefix,
                  const std::vector<std::string>& unids, const std::vector<NOTEID>& ids,
                  const std::string& action) {
    NOTEHANDLE hNote = NULLHANDLE;
    if (STATUS status = NSFNoteOpen(hDb, config, 0, &hNote); status != NOERROR)
        return status;
    std::vector<std::string> idTexts;
    // Note IDs are stored as decimal text: 0x8FA becomes "2298".
    for (NOTEID id : ids)
        idTexts.push_back(std::to_string(id));
    // Each step runs only when the one before it succeeded, and the update comes last, so a
    // failure on the way leaves the stored note as it was.
    STATUS status = SetTextList(hNote, (prefix + "WhatToScan").c_str(), {"F", "B"});
    if (status == NOERROR)
        status = SetTextList(hNote, (prefix + "BanContentListUNID").c_str(), unids);
    if (status == NOERROR)
        status = SetTextList(hNote, (prefix + "BanContentList").c_str(), idTexts);
    if (status == NOERROR)
        status = NSFItemSetText(hNote, (prefix + "BannedScanAction").c_str(), action.c_str(), MAXWORD);
    if (status == NOERROR)
        status = NSFNoteUpdate(hNote, 0);
    NSFNoteClose(hNote);
    return status;
}

} // namespace testsupport
