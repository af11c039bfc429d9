// The compound-text calls: a process-local table of writers behind their handles.
#include "compound_writer.h"
#include "handle_table.h"
#include "note_object.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfitem.h"
#include "notesrt/osmem.h"
#include <cstring>

using notesrt::richtext::CompoundWriter;

namespace {

// Every compound call goes through this one table. The static is set up once, on first use, even
// when several threads arrive together.
notesrt::HandleTable<CompoundWriter>& Writers() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static notesrt::HandleTable<CompoundWriter>& table =
        *new notesrt::HandleTable<CompoundWriter>(0x04000000);
    return table;
}

// The returned shared_ptr keeps the writer alive for the length of a call, even if another thread
// closes or discards the handle meanwhile. It is null for an unknown handle, which callers turn
// into ERR_BAD_HANDLE.
std::shared_ptr<CompoundWriter> Find(DHANDLE compound) {
    return Writers().Get(compound);
}

} // namespace

// Replaces the whole struct, so a caller sets its own values after this call. Null is ignored.
void CompoundTextInitStyle(COMPOUNDSTYLE* style) {
    if (style != nullptr) {
        *style = COMPOUNDSTYLE{JUSTIFY_LEFT, 1440, 0, 0};
    }
}

// Only registers a writer. The note gets no item until CompoundTextClose, and the new handle must
// end in that call or in CompoundTextDiscard.
STATUS CompoundTextCreate(NOTEHANDLE note, const char* itemName, DHANDLE* retCompound) {
    if (retCompound == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retCompound = NULLHANDLE;
    std::shared_ptr<notesrt::store::Note> open;
    // The note is looked up only to reject a bad handle early. The writer keeps the handle, not
    // the note, and CompoundTextClose looks it up again.
    if (STATUS status = notesrt::store::LookupNote(note, &open); status != NOERROR) {
        return status;
    }
    if (itemName == nullptr || itemName[0] == '\0' || std::strlen(itemName) > MAXITEMNAME) {
        return ERR_ITEM_NAME;
    }
    DHANDLE handle = Writers().Add(std::make_shared<CompoundWriter>(note, itemName));
    if (handle == NULLHANDLE) {
        return ERR_MEMORY;
    }
    *retCompound = handle;
    return NOERROR;
}

STATUS CompoundTextDefineStyle(DHANDLE compound, const char* styleName, const COMPOUNDSTYLE* style,
                               DWORD* retStyleId) {
    auto writer = Find(compound);
    if (writer == nullptr) {
        return ERR_BAD_HANDLE;
    }
    if (styleName == nullptr || style == nullptr || retStyleId == nullptr) {
        return ERR_BAD_PARAM;
    }
    return writer->DefineStyle(styleName, *style, retStyleId);
}

STATUS CompoundTextAddTextExt(DHANDLE compound, DWORD styleId, FONTID fontId, const char* text,
                              DWORD textLength, const char* lineDelimiter, DWORD flags, void* reserved) {
    auto writer = Find(compound);
    if (writer == nullptr) {
        return ERR_BAD_HANDLE;
    }
    // Null text is accepted only with length 0. This also rejects null with MAXDWORD, which would
    // otherwise be measured as a C string below.
    if ((text == nullptr && textLength != 0) || reserved != nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string_view body;
    if (text != nullptr) {
        // MAXDWORD as the length means that the text ends at its NUL; any other length is taken as
        // given.
        body = textLength == MAXDWORD ? std::string_view(text) : std::string_view(text, textLength);
    }
    // A null delimiter becomes CR LF, while an empty one is passed on and turns line splitting off
    // in AddText.
    return writer->AddText(styleId, fontId, body, lineDelimiter != nullptr ? lineDelimiter : "\r\n", flags);
}

STATUS CompoundTextAddParagraph(DHANDLE compound, DWORD styleId) {
    auto writer = Find(compound);
    return writer != nullptr ? writer->AddParagraph(styleId) : ERR_BAD_HANDLE;
}

STATUS CompoundTextAddDocLink(DHANDLE compound, DBID replicaId, UNID viewUnid, UNID noteUnid,
                              const char* comment, DWORD flags) {
    auto writer = Find(compound);
    if (writer == nullptr) {
        return ERR_BAD_HANDLE;
    }
    return writer->AddDocLink(replicaId, viewUnid, noteUnid, comment != nullptr ? comment : "", flags);
}

// Turns the collected records into items of the note. The text is returned through none of the
// output parameters; they are only reset, and that happens even when the handle proves bad.
STATUS CompoundTextClose(DHANDLE compound, DHANDLE* retBuffer, DWORD* retBufferSize, char* retFileName,
                         WORD fileNameLength) {
    if (retBuffer != nullptr) {
        *retBuffer = NULLHANDLE;
    }
    if (retBufferSize != nullptr) {
        *retBufferSize = 0;
    }
    if (retFileName != nullptr && fileNameLength > 0) {
        retFileName[0] = '\0';
    }
    // The handle is taken out of the table before anything can fail, so it is spent whatever the
    // result. A second close gives ERR_BAD_HANDLE.
    std::shared_ptr<CompoundWriter> writer = Writers().Remove(compound);
    if (writer == nullptr) {
        return ERR_BAD_HANDLE;
    }
    std::shared_ptr<notesrt::store::Note> note;
    if (STATUS status = notesrt::store::LookupNote(writer->Note(), &note); status != NOERROR) {
        return status;
    }
    // All values are made first, so that a failure leaves the note without any of them.
    std::vector<std::string> values = writer->Values();
    // Room is checked for all values together, before the first Add. There is at least one value
    // even if nothing was written, so an empty compound text still makes an item.
    if (!note->HasRoomFor(values.size())) {
        return ERR_NOTE_ITEMS_FULL;
    }
    // A long text becomes several items of the same name, added in reading order.
    for (const std::string& value : values) {
        note->Add(notesrt::store::Item(writer->ItemName(), 0, value));
    }
    return NOERROR;
}

// Drops the writer with its records; the note is not touched.
STATUS CompoundTextDiscard(DHANDLE compound) {
    return Writers().Remove(compound) != nullptr ? NOERROR : ERR_BAD_HANDLE;
}
