// The alerting plug-in's two operations: the recipients and settings of the alerting product
// reported to the console, and a policy's complete set of recipients put in their place.
#pragma once
#include "consoleplugins/frame/StvTypes.h"

BOOL AlvGetProperties(const char* softwareId, SetPropertyCallback callback);
// The new set is built and checked whole before any recipient changes; when writing it fails the
// old set is put back and the answer is FALSE.
BOOL AlvEnforcePolicy(const char* softwareId, GetPolicyValueCallback callback);

inline constexpr char kAlvRecipientsKey[] =
    "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\Recipients";
inline constexpr char kAlvSettingsKey[] =
    "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion";
