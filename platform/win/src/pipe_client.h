// The client side of named pipes: connecting, waiting for a free instance, and the handle calls
// that CreateFile, ReadFile and WriteFile route to pipes.
#pragma once
#include "pipe_end.h"

#include <memory>
#include <string>

namespace winrt::pipes {

// CreateFile on a pipe path: a handle, or INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenClient(const std::string& path, DWORD access, DWORD flags);
// The pipe end of a handle, nullptr (last error untouched) for any other handle.
std::shared_ptr<PipeEnd> EndOf(HANDLE handle);

} // namespace winrt::pipes
