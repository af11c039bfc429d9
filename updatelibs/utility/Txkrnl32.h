// Txkrnl32, the file and disk utility library that the outside archive libraries call by ordinal:
// files and folders, raw disks, global memory, linked lists, counted strings and file streams.
// Records that hold addresses have pointer-sized fields (they never leave the process).
#pragma once
#include <cstdint>
#include "winrt/wintypes.h"

extern "C" {

// Library attribute bits.
#define TX_ATTR_ARCHIVE 0x01
#define TX_ATTR_DIRECTORY 0x02
#define TX_ATTR_HIDDEN 0x04
#define TX_ATTR_NORMAL 0x08
#define TX_ATTR_READONLY 0x10
#define TX_ATTR_SYSTEM 0x20
#define TX_ATTR_COMPRESSED 0x80
#define TX_ATTR_OFFLINE 0x200

// A counted string: the caller owns the record, the library the text.
struct TxString {
    char* text; // null while empty
    int length;
    char* position;  // of the character search
    int backwards;   // its direction
    int character;   // the character searched
    char* nextToken; // where the next token search starts, null when none
};

// A list node begins with these two links; the rest is the caller's.
struct TxListNode {
    TxListNode* previous;
    TxListNode* next;
};

struct TxList {
    TxListNode* first;
    TxListNode* last;
    int count;
};

// Date and time of the stream operations: year counted from 1900, seconds even.
struct TxDateTime {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};
static_assert(sizeof(TxDateTime) == 12);

struct TxStreamRecord {
    int zero;
    TxString name;
    HANDLE file;
};

struct TxStream;
struct TxStream {
    TxStreamRecord* record;
    int (*read)(TxStream*, void* buffer, int count);
    int (*write)(TxStream*, const void* buffer, int count);
    int (*seek)(TxStream*, int distance, int origin);
    int (*atEnd)(TxStream*);
    int (*length)(TxStream*);
    int (*getAttributes)(TxStream*, int* bits);
    int (*setAttributes)(TxStream*, int bits);
    int (*get)(TxStream*);
    int (*setTimes)(TxStream*, const TxDateTime* creation, const TxDateTime* access, const TxDateTime* write);
    int (*getTimes)(TxStream*, TxDateTime* creation, TxDateTime* access, TxDateTime* write);
};

int AssertCheck(int a, int b, int c);

int DiskRead(int drive, int logical, void* buffer, int bufferSize, int sector, int cylinder, int head,
             int count);
int DiskWrite(int drive, int logical, const void* buffer, int sector, int cylinder, int head, int count);
int DiskGetInfo(const char* devicePath, int* tracksPerCylinder, uint16_t* zero, int* sectorsPerTrack,
                int* bytesPerSector);
int DiskGetSpace(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                 DWORD* totalClusters);
int DiskIsFloppy(const char* root);
UINT DiskGetType(const char* root);
int DiskGetFloppyType(int drive);
int DiskGetFloppyStatus(int drive);
int DiskIsDriveLocked(int drive);

int FileExists(const char* path);
int FileSize(const char* path);
HANDLE FileCreate(const char* path);
HANDLE FileOpen(const char* path, int mode);
HANDLE FileOpenOffLine(const char* path, int mode);
int FileSeek(HANDLE file, int distance, int origin);
int FileClose(HANDLE file);
int FileRead(HANDLE file, void* buffer, int count);
int FileWrite(HANDLE file, const void* buffer, int count);
int FileDelete(const char* path);
int FileLength(HANDLE file);
int FileEof(HANDLE file);
int FileGetSize(const char* path, int* size);
int FileSetSize(const char* path, int size);
int FileChangeSize(HANDLE file, int size);
int FileGetLastAccess(const char* path, uint8_t* hour, uint8_t* minute, uint8_t* second, uint8_t* year,
                      uint8_t* month, uint8_t* day);
int FileSetLastAccess(const char* path, int hour, int minute, int second, int year, int month, int day);
int FileSetAttributes(const char* path, int bits);
int FileGetAttributes(const char* path, int* bits);
int FileGetUniqueName(char* buffer, int size);
int FileGetUniqueNameEx(const char* prefix, const char* directory, char* buffer, int size);
int FileCanCreate(const char* path, int keep);
int FolderExists(const char* path);
int FolderCanCreate(int a, int b);
int FileSystemGetType(const char* path);

void* MemoryPermAlloc(int size);
void* MemoryPermFree(void* memory);
void* MemoryTempAlloc(int size);
void MemoryTempFree(void* memory);
int V86_MEMCPY(uint32_t a, uint32_t b, uint32_t c);
void V86_END(void);

int StreamInit(TxStream** table, const char* path, int flags);
int StreamEnd(TxStream** table);

int String_Init(TxString* string, const char* text);
int String_End(TxString* string);
char* String_Get(TxString* string);
int String_Append(TxString* string, const TxString* other);
char* String_Contains(TxString* string, const TxString* other);
int String_Length(const TxString* string);
int String_Compare(const TxString* string, const TxString* other);
int String_ComparePtr(const TxString* string, const char* text);
void String_Upper(TxString* string);
void String_Lower(TxString* string);
char* String_FindFirstChar(TxString* string, int character, int backwards);
char* String_FindNextChar(TxString* string);
int String_FindFirstToken(TxString* string, TxString* out);
int String_FindNextToken(TxString* string, TxString* out);
int String_TruncateAt(TxString* string, int index);
int String_RemoveAt(TxString* string, int index, int count);

int LinkedList_Init(TxList** header);
void LinkedList_End(TxList** header);
int LinkedList_AddHead(TxList* header, TxListNode* node);
TxListNode* LinkedList_RemoveTail(TxList* header);
int LinkedList_GetCount(const TxList* header);
TxListNode* LinkedList_PeekAt(const TxList* header, int index);
TxListNode* LinkedList_RemoveAt(TxList* header, int index);

} // extern "C"
