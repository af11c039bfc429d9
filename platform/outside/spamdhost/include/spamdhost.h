// spamdhost, the anti-spam COM server library: here only its self-registration, which writes and
// removes its class under HKEY_CLASSES_ROOT in the instance's registry.
#pragma once

// The class it registers and its programmatic name.
#define SPAMDHOST_CLSID_TEXT "{5B8D2E61-3C4A-4F7B-9E12-7A6C0D4B9F23}"
#define SPAMDHOST_PROGID "Talvex.SpamdHost"
// HKCR keys it writes: CLSID\<class>\InprocServer32 (its own path as the default value, and
// "ThreadingModel" "Both"), CLSID\<class>\ProgID and <progid>\CLSID.
