// The run-time library's low-level file calls, stat and chdir as the Windows side knows them, with
// its text mode: reading a text-mode file hands each CR LF pair over as LF and ends the file at a
// Ctrl-Z byte.  Handles are ordinary descriptors; errno is set as by the Linux calls.  Paths as in
// fileapi.h.
#pragma once
#include <cstdio>
#include <sys/stat.h>
#include "winrt/wintypes.h"

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_RANDOM 0x0010
#define _O_SEQUENTIAL 0x0020
#define _O_NOINHERIT 0x0080
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

#define _S_IWRITE 0x0080
#define _S_IREAD 0x0100

// Share modes are accepted and not enforced: Linux has no mandatory sharing.
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

// Neither _O_TEXT nor _O_BINARY means text mode, the run-time library's default.  With _O_CREAT a
// new file gets read-only permissions unless permission has _S_IWRITE.
int _open(const char* path, int flags, int permission = _S_IREAD | _S_IWRITE);
int _wopen(const WCHAR* path, int flags, int permission = _S_IREAD | _S_IWRITE);
int _sopen(const char* path, int flags, int share, int permission = _S_IREAD | _S_IWRITE);
int _wsopen(const WCHAR* path, int flags, int share, int permission = _S_IREAD | _S_IWRITE);
// Bytes delivered, 0 at the end of the file, -1 on failure.
int _read(int handle, void* buffer, unsigned int count);
// A seek clears a Ctrl-Z end, so reading can go on past it.
long _lseek(int handle, long offset, int origin);
int _close(int handle);

// The run-time library's stat record is Linux's; a path that names nothing under any case gives -1
// with errno ENOENT (a drive-letter path too: there is no such drive).
struct _stat : public ::stat {};
#define _S_IFMT S_IFMT
#define _S_IFDIR S_IFDIR
#define _S_IFREG S_IFREG
int _stat(const char* path, struct _stat* buffer);
int _wstat(const WCHAR* path, struct _stat* buffer);
// Changes the current directory (there is no drive to change).
int _chdir(const char* path);
int _wchdir(const WCHAR* path);

// Buffered streams over a Windows-style path (either separator, names without regard to case): the
// modes of the run-time library ("r", "w", "a", with "+" and "b"; "t" and "b" change nothing here).
// NULL with errno set on failure; EINVAL for another mode.  The stream is closed with fclose.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
FILE* WinRtFopen(const char* path, const char* mode);

// Sets the size of an open descriptor: cut, or extended with zero bytes.  0, or -1 with errno.
int _chsize(int handle, long size);
