// A VARIANT in the archive: its type word, then the value of a simple type, or for an array of
// numbers the element type, dimensions, element size, each bound (lower bound, count) in the
// order of the array's bound list, and the raw elements.
#pragma once
#include "logcommon/archive.h"
#include "winrt/oleauto.h"

namespace logcommon {

// Arrays of texts, variants or interfaces have no raw form: std::invalid_argument.
void StoreVariant(ArchiveWriter& out, const VARIANT& value);
// A type this form has no place for fails the reader and leaves the value empty.
void LoadVariant(ArchiveReader& in, VARIANT& value);
// Bytes of one element of a raw array, 0 for types without a raw form.
size_t RawElementSize(VARTYPE type);

} // namespace logcommon
