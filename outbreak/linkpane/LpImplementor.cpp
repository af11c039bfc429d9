// Identities of the implementor contract.
#include "LpImplementor.h"

// Defines the interface id and the two class id texts that LpImplementor.h declares for its users.
extern "C" const IID IID_IImplementor = {
    0x5220F163, 0x854B, 0x11D3, {0x99, 0x3B, 0x00, 0x00, 0xE8, 0xD8, 0x6C, 0x37}};

const char16_t kHoursActorClassId[] = u"{7015BD7C-C0C3-40ab-8A47-0AAC3F750581}";
const char16_t kMailActorClassId[] = u"{C5212337-6E84-45c6-92B0-F0C3C03028FC}";
