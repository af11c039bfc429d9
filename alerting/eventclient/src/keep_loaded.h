// What the library keeps for the life of the process (configuration read once, its watches) is made
// once and never destroyed; the library stays loaded from then on, so that unloading it cannot leave
// those objects behind without a reference.
#pragma once

namespace kveventu {

void KeepLibraryLoaded();

} // namespace kveventu
