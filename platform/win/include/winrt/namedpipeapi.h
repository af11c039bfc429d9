// Named pipes "\\.\pipe\<name>" of the instance, overlapped I/O on them, and the computer's name.
// A pipe is a Unix-domain socket under the Windows-side root; only processes of the instance's user
// may connect.  ReadFile and WriteFile (fileapi.h) take pipe handles, with or without OVERLAPPED.
#pragma once
#include "winrt/fileapi.h"
#include "winrt/sysinfo.h"
#include "winrt/winerror.h"
#include "winrt/wintypes.h"

// Results are Win32 error codes here: Internal holds the operation's error (ERROR_IO_PENDING while
// it runs), InternalHigh the bytes moved.  hEvent, when given, is reset at the start and set at the end.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

#define FILE_FLAG_OVERLAPPED 0x40000000u
#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001
#define PIPE_UNLIMITED_INSTANCES 255
#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

#define ERROR_BAD_NETPATH 53
#define ERROR_BROKEN_PIPE 109
#define ERROR_SEM_TIMEOUT 121
#define ERROR_BAD_PIPE 230
#define ERROR_PIPE_BUSY 231
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
#define ERROR_PIPE_CONNECTED 535
#define ERROR_PIPE_LISTENING 536
#define ERROR_OPERATION_ABORTED 995
#define ERROR_IO_INCOMPLETE 996
#define ERROR_IO_PENDING 997

// An instance of the pipe; this process may make up to maxInstances (PIPE_UNLIMITED_INSTANCES: any
// number), then ERROR_PIPE_BUSY.  A name that a live pipe of another process has: ERROR_ACCESS_DENIED.
// A new instance is listening: a client may connect before ConnectNamedPipe is called.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, SECURITY_ATTRIBUTES* security);
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, SECURITY_ATTRIBUTES* security);
// Waits for a client.  Overlapped: FALSE with ERROR_IO_PENDING, the event set once a client is there.
// A client already there: FALSE with ERROR_PIPE_CONNECTED.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);
// Ends the client's connection (its reads and writes then fail with ERROR_BROKEN_PIPE); the instance
// takes the next client after the next ConnectNamedPipe.
BOOL DisconnectNamedPipe(HANDLE pipe);
// Until an instance is free to connect to: ERROR_SEM_TIMEOUT when the time ran out, ERROR_FILE_NOT_FOUND
// when there is no such pipe.
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut);
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut);
// Connects (waiting as WaitNamedPipe), writes one message, reads one reply in message mode and
// closes.  A longer reply: FALSE with ERROR_MORE_DATA and the part that fits.
BOOL CallNamedPipeA(LPCSTR name, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read,
                    DWORD timeOut);
BOOL CallNamedPipeW(LPCWSTR name, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD read,
                    DWORD timeOut);
// The read mode (PIPE_READMODE_*) of this end; a client starts in byte read mode.
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount,
                             LPDWORD collectDataTimeout);
// The result of an overlapped operation.  Still running: wait TRUE waits for it, else FALSE with
// ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, LPDWORD transferred, BOOL wait);
// Ends every pending operation on the handle with ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file);

// GetComputerNameA/W: winrt/sysinfo.h.
