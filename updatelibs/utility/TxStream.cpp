// File streams: a table of operations over one open file.
#include <cstring>
#include "TxExport.h"
#include "TxFiles.h"
#include "Txkrnl32.h"
#include "winrt/timeapi.h"

namespace {

// A missing stream or record becomes an invalid handle, so the file call fails and the operation
// returns its usual failure value.
HANDLE FileOf(TxStream* stream) {
    return stream && stream->record ? stream->record->file : INVALID_HANDLE_VALUE;
}

// The attribute operations work by path, not by handle, so a relative name is looked up in the
// folder current at the time of the call.
const char* NameOf(TxStream* stream) {
    return stream && stream->record ? stream->record->name.text : nullptr;
}

int Read(TxStream* s, void* buffer, int count) {
    return FileRead(FileOf(s), buffer, count);
}
int Write(TxStream* s, const void* buffer, int count) {
    return FileWrite(FileOf(s), buffer, count);
}
int Seek(TxStream* s, int distance, int origin) {
    return FileSeek(FileOf(s), distance, origin);
}
int AtEnd(TxStream* s) {
    return FileEof(FileOf(s));
}
int Length(TxStream* s) {
    return FileLength(FileOf(s));
}
int GetAttributes(TxStream* s, int* bits) {
    return FileGetAttributes(NameOf(s), bits);
}
int SetAttributes(TxStream* s, int bits) {
    return FileSetAttributes(NameOf(s), bits);
}
// Nothing here sets this field, so it keeps the 0 of the cleared block.
int Get(TxStream* s) {
    return s && s->record ? s->record->zero : 0;
}

// Packs like FileSetLastAccess. The year test stands before the conversion, so words built from a
// year under 80 are not used.
bool ToFileTime(const TxDateTime* t, FILETIME* out) {
    WORD date = static_cast<WORD>(((t->year - 80) << 9) | (t->month << 5) | t->day);
    WORD time = static_cast<WORD>((t->hour << 11) | (t->minute << 5) | (t->second / 2));
    return t->year >= 80 && txkrnl::FromDosDateTime(date, time, out);
}

// Cleared first, so a time that MS-DOS words cannot express comes out as all zeros.
void FromFileTime(const FILETIME& ft, TxDateTime* t) {
    std::memset(t, 0, sizeof *t);
    WORD date = 0, time = 0;
    if (!txkrnl::ToDosDateTime(ft, &date, &time))
        return;
    t->year = static_cast<uint16_t>((date >> 9) + 80);
    t->month = static_cast<uint16_t>((date >> 5) & 15);
    t->day = static_cast<uint16_t>(date & 31);
    t->hour = static_cast<uint16_t>(time >> 11);
    t->minute = static_cast<uint16_t>((time >> 5) & 63);
    t->second = static_cast<uint16_t>((time & 31) * 2);
}

int SetTimes(TxStream* s, const TxDateTime* creation, const TxDateTime* access, const TxDateTime* write) {
    FILETIME times[3];
    const TxDateTime* given[3] = {creation, access, write};
    // Every given time is converted before the file is touched, so one bad date leaves all three
    // unchanged. Null entries are passed on as null, which keeps that time as it is.
    for (int i = 0; i < 3; ++i)
        if (given[i] && !ToFileTime(given[i], &times[i]))
            return 0;
    return SetFileTime(FileOf(s), creation ? &times[0] : nullptr, access ? &times[1] : nullptr,
                       write ? &times[2] : nullptr);
}

// Returns 1 once the times are read, even if one of them cannot be converted and is delivered as
// zeros.
int GetTimes(TxStream* s, TxDateTime* creation, TxDateTime* access, TxDateTime* write) {
    FILETIME times[3];
    if (!GetFileTime(FileOf(s), &times[0], &times[1], &times[2]))
        return 0;
    TxDateTime* outs[3] = {creation, access, write};
    for (int i = 0; i < 3; ++i)
        if (outs[i])
            FromFileTime(times[i], outs[i]);
    return 1;
}

} // namespace

// Flag 1 creates or empties the file and wins over flag 8, which opens an existing one for reading
// and writing; without either it is opened for reading. So 9 creates and 0 only reads.
TX_EXPORT int StreamInit(TxStream** table, const char* path, int flags) {
    if (!table || !path)
        return 0;
    auto* stream = static_cast<TxStream*>(txkrnl::GlobalBlock(sizeof(TxStream)));
    auto* record = static_cast<TxStreamRecord*>(txkrnl::GlobalBlock(sizeof(TxStreamRecord)));
    HANDLE file = INVALID_HANDLE_VALUE;
    // The file is opened only when both blocks exist, so running out of memory here cannot empty
    // an existing file.
    if (stream && record)
        file = (flags & 1) ? FileCreate(path) : FileOpen(path, (flags & 8) ? 1 : 2);
    // The name is copied only once the file is open. If either step fails, everything gained so
    // far is released and `*table` is left untouched.
    if (file == INVALID_HANDLE_VALUE || !String_Init(&record->name, path)) {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        txkrnl::FreeGlobalBlock(record);
        txkrnl::FreeGlobalBlock(stream);
        return 0;
    }
    record->file = file;
    stream->record = record;
    stream->read = Read;
    stream->write = Write;
    stream->seek = Seek;
    stream->atEnd = AtEnd;
    stream->length = Length;
    stream->getAttributes = GetAttributes;
    stream->setAttributes = SetAttributes;
    stream->get = Get;
    stream->setTimes = SetTimes;
    stream->getTimes = GetTimes;
    *table = stream;
    return 1;
}

// Takes the parts down from the inside: the handle and the name are reached through the record,
// and the record through the stream. Clearing `*table` makes a second call return 0.
TX_EXPORT int StreamEnd(TxStream** table) {
    if (!table || !*table)
        return 0;
    TxStream* stream = *table;
    if (stream->record) {
        CloseHandle(stream->record->file);
        String_End(&stream->record->name);
        txkrnl::FreeGlobalBlock(stream->record);
    }
    txkrnl::FreeGlobalBlock(stream);
    *table = nullptr;
    return 1;
}
