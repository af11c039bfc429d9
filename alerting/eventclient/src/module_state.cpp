// The library's load state and the population context built on it.
#include "module_state.h"
#include "population.h"
#include "winrt/kernel.h"

namespace kveventu {

LibraryState& Library() {
    static LibraryState state;
    return state;
}

PopulationContext LibraryContext() {
    PopulationContext context;
    context.resources = Library().resources;
    context.languageCode = Library().languageCode;
    context.tick = [] { return GetTickCount(); };
    context.lookupAddress = LookUpLocalAddress;
    return context;
}

} // namespace kveventu
