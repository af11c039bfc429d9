// The registry keys of the alerting product's configuration.
#pragma once

namespace alvcnfg {

// Registry paths written without a root key, so code that opens them has to name the hive itself.
// Recipients, CurrentVersion and LocalComputerName lie below kConfigKey; kBackupKey is its
// sibling, so deleting the configuration tree does not take it along.
inline constexpr char16_t kConfigKey[] = u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend";
inline constexpr char16_t kBackupKey[] = u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend BU";
inline constexpr char16_t kCurrentVersionKey[] =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion";
inline constexpr char16_t kRecipientsKey[] =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\Recipients";
inline constexpr char16_t kLocalComputerNameKey[] =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\LocalComputerName";
inline constexpr char16_t kPlatformKey[] =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\TxPAL\\CurrentVersion";

} // namespace alvcnfg
