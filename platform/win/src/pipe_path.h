// Pipe names and where their sockets live.
#pragma once
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace winrt::pipes {

// "\\.\pipe\<name>" (either separator, any case of "pipe"): true with the key of the name (in small
// letters: pipe names ignore case).  False with the last error: ERROR_BAD_NETPATH for another
// computer, ERROR_INVALID_NAME for anything else.  With directory given (the client's side) a pipe
// of another computer that the root knows is accepted, and *directory is where its sockets live.
bool ParsePipeName(const std::string& path, std::string& key, std::string* directory = nullptr);
// Whether the path names a pipe at all (of this computer or another).
bool IsPipePath(const std::string& path);

// A socket address for the key, within the pipe directory under the root, reached through this
// process's descriptor of that directory so that long roots fit.  false when there is no root.
bool SocketAddress(const std::string& key, sockaddr_un& address, socklen_t& length);
// The same in the pipe directory of another computer (as ParsePipeName gave it).
bool SocketAddressAt(const std::string& directory, const std::string& key, sockaddr_un& address,
                     socklen_t& length);
// The same for a socket file in any directory (made when missing).
bool SocketAddressIn(const std::string& dir, const std::string& file, sockaddr_un& address,
                     socklen_t& length);
// The path of the socket file (for removing it).
std::string SocketPath(const std::string& key);

} // namespace winrt::pipes
