// Test helper: loopback ports for the servers a test starts.
#pragma once

namespace testsupport {

// A loopback port no socket listens on now (bound and released again).
int FreeLoopbackPort();
// Whether a socket bound to any address could take `port` now.
bool PortIsFree(int port);
// Whether a server accepts connections on the loopback port now.
bool AcceptsOnLoopback(int port);

} // namespace testsupport
