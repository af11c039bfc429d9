// Registry scripts: the keys an in-process server writes on registration, kept as a resource of
// type REGISTRY in the library. The script names the root HKCR and nests keys in braces:
//     [NoRemove|ForceRemove] name [= s 'default'] [{ ... val name = s 'value' ... }]
// '%MODULE%' in a value stands for the library's path; ForceRemove clears the key's old tree first.
#pragma once
#include "winrt/objbase.h"

#include <string>

// Parses the whole script before it writes anything: E_INVALIDARG and no key written when it does
// not parse.
HRESULT LpApplyRegistryScript(const std::string& script, const std::string& modulePath);
// The REGISTRY resource `id` of the library that holds `address`, applied with its path.
HRESULT LpRegisterFromResource(const void* address, unsigned id);
