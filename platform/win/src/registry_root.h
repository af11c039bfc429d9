// Where the registry file lives and the one connection to it that a process keeps.
#pragma once
#include <memory>
#include <string>
#include "registry_store.h"

namespace winrt::registry {

// The Windows-side root of the process (WinRtGetRoot).
std::string Root();

// The store of the current root, opened on first use and again after the root changed or the
// process forked (a connection must not cross a fork).
LONG CurrentStore(std::shared_ptr<Store>* store);

} // namespace winrt::registry
