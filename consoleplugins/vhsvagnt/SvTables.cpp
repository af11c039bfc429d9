// The tables themselves.  The on-demand and mailbox tables are the on-access one with its
// prefixes and its scan-settings section changed.
#include "consoleplugins/vhsvagnt/SvTables.h"

namespace {

// Builds the tables that tie note items to console sections and value types, and names the view
// for each document kind. Row lists supply item kind and name, and Add joins each row with a
// section to make an entry, so row order becomes entry order. Tables with fixed sections are built
// on first use and shared by const reference. Those whose section varies per call are built afresh
// and returned by value.
struct Row {
    SvItem item;
    const char* name;
};

// T and TL both become value type 0 in Add and differ only in the item kind; N becomes value type
// 1.
constexpr SvItem T = SvItem::Text;
constexpr SvItem TL = SvItem::TextList;
constexpr SvItem N = SvItem::Number;

// Shared by the on-access, on-demand and mailbox tables, so a change here reaches all three. These
// names take no prefix; only the section differs, for example OAScanSettings against
// ODScanSettings.
const Row kCommonHead[] = {{TL, "CfN"},
                           {TL, "ExN"},
                           {TL, "CfDatabaseList"},
                           {TL, "CfServerList"},
                           {TL, "ExServerList"},
                           {TL, "ExDatabaseList"},
                           {TL, "IncludeErrorFromCM"},
                           {TL, "ExcludeErrorFromCM"},
                           {TL, "cFileExtensionChoices"},
                           {TL, "StoreSettings"},
                           {TL, "StoreExSettings"},
                           {TL, "ExplodeList"},
                           {T, "IsForAllServers"},
                           {T, "CreatedByInstall"}};

// The names start with an underscore because AddScanSections puts the item prefix before them: OD
// and _ScanOLEFlag give OD_ScanOLEFlag.
const Row kAttachment[] = {{TL, "_ScanAllAttachments"},
                           {TL, "_FileExtensionsToScan"},
                           {T, "_ScanCompressedFlag"},
                           {T, "_ScanArchivedFlag"},
                           {T, "_FileHeuristicsFlag"},
                           {T, "_MacroHeuristicsFlag"},
                           {T, "_ScanOLEFlag"},
                           {T, "_FindAllMacrosFlag"},
                           {T, "_DeleteAllMacrosFlag"},
                           {T, "_BlockAttachmentSizeFlag"},
                           {T, "_BlockAttachmentNumberFlag"},
                           {N, "_MaxAttachmentSize"},
                           {N, "_MaxNoOfAttachments"},
                           {T, "_AttachScanAction"},
                           {T, "_AttachScanActionOnFail"},
                           {T, "_SuspiciousFlag"},
                           {T, "_JokeFlag"},
                           {T, "_PasswordProtectedFlag"},
                           {T, "_UnscannableFlag"}};

// The value type is derived from the item kind, so the two cannot disagree within an entry: Number
// gives 1, Text and TextList give 0.
void Add(SvTable& table, const std::string& section, SvItem item, const std::string& name) {
    table.push_back({section, static_cast<unsigned short>(item == SvItem::Number ? 1 : 0), item, name});
}

// The sections after the scan settings, with the item prefix ("OA" or "OD") and the section prefix.
void AddScanSections(SvTable& table, const std::string& sectionPrefix, const std::string& itemPrefix) {
    // The two prefixes are separate because the mailbox table mixes them: section MBAttachment
    // holds OA_JokeFlag, whereas on-demand uses OD for both.
    for (const Row& row : kAttachment)
        Add(table, sectionPrefix + "Attachment", row.item, itemPrefix + row.name);
    Add(table, sectionPrefix + "LotusScript", TL, itemPrefix + "_BanLSList");
    Add(table, sectionPrefix + "LotusScript", T, itemPrefix + "_LSScanAction");
    Add(table, sectionPrefix + "Formula", TL, itemPrefix + "_BanFormulaList");
    Add(table, sectionPrefix + "Formula", T, itemPrefix + "_FormulaScanAction");
    Add(table, sectionPrefix + "Content", TL, itemPrefix + "_BanContentListUNID");
    Add(table, sectionPrefix + "Content", TL, itemPrefix + "_BanContentList");
    Add(table, sectionPrefix + "Content", T, itemPrefix + "_BannedScanAction");
}

// Adds the shared rows under the given section. Without the configuration numbers, 12 of the 14
// rows remain.
void AddHead(SvTable& table, const std::string& section, bool withConfigNumbers) {
    for (const Row& row : kCommonHead) {
        // Held as a std::string so that the comparisons below match the text and not the pointers.
        std::string name = row.name;
        if (!withConfigNumbers && (name == "CfN" || name == "ExN"))
            continue;
        Add(table, section, row.item, name);
    }
}

// Serves both on-access and mailbox documents. The prefix changes section names only; item names
// keep OA_ in both, so the same item travels under OAScanSettings in one table and MBScanSettings
// in the other. Both come to 47 entries: the mailbox drops two head rows and gains two trust rows.
SvTable MakeOnAccess(const std::string& sectionPrefix, bool mailbox) {
    SvTable table;
    const std::string settings = sectionPrefix + "ScanSettings";
    AddHead(table, settings, !mailbox);
    // The list type is spelled out because a range-for cannot deduce one from nested braces. The
    // temporary list lives until the loop ends.
    for (const Row& row : std::initializer_list<Row>{{TL, "OA_DatabaseNames"},
                                                     {TL, "OA_DatabaseNamesToExclude"},
                                                     {TL, "OA_ConfigName"},
                                                     {TL, "OA_DefaultDocFlag"},
                                                     {TL, "OA_ActivitiesToScan"},
                                                     {TL, "OA_WhatToScan"},
                                                     {T, "OA_CanBreakSignatureFlag"}})
        Add(table, settings, row.item, row.name);
    // The trust items exist in the mailbox table alone.
    if (mailbox) {
        Add(table, settings, T, "OA_WhoToTrust");
        Add(table, settings, TL, "OA_WhoToTrustSpecific");
    }
    AddScanSections(table, sectionPrefix, "OA");
    return table;
}

// Follows the same order as the on-access table: shared head, scan settings, then the scan
// sections. Its setting names are written out in full, not built from a prefix, and
// OA_DefaultDocFlag keeps the OA_ form here, so a blanket prefix replacement would change an item
// name.
SvTable MakeOnDemand() {
    SvTable table;
    const std::string settings = "ODScanSettings";
    AddHead(table, settings, true);
    for (const Row& row : std::initializer_list<Row>{{TL, "OD_DatabaseNames"},
                                                     {TL, "OD_DatabaseNamesToExclude"},
                                                     {TL, "OD_ConfigName"},
                                                     {TL, "OA_DefaultDocFlag"},
                                                     {TL, "OD_ActivitiesToScan"},
                                                     {T, "OD_TypeOfScan"},
                                                     {TL, "OD_WhatToScan"},
                                                     {T, "OD_CanBreakSignatureFlag"},
                                                     {T, "OD_CPUPriority"}})
        Add(table, settings, row.item, row.name);
    AddScanSections(table, "OD", "OD");
    return table;
}

// Everything sits in one section. Versions, dates and SS_MaxCMMemory are Text rows and so travel
// with value type 0; only the four thread limits are numbers.
SvTable MakeServer() {
    SvTable table;
    const std::string s = "ServerSpecificSettings";
    for (const Row& row : std::initializer_list<Row>{{T, "SS_ExcludeAppsFlag"},
                                                     {TL, "SS_AppsToExclude"},
                                                     {T, "SS_EnableOAIncrementalFlag"},
                                                     {T, "SS_EnableQuarantineRescanFlag"},
                                                     {T, "SS_CurrentEngineVersion"},
                                                     {T, "SS_CurrentDATVersion"},
                                                     {T, "SS_CurrentExtraDATViruses"},
                                                     {T, "SS_CurrentExtraDATVirusList"},
                                                     {T, "SS_MaxCMMemory"},
                                                     {T, "SS_LastOAScanDate"},
                                                     {T, "SS_LastODScanDate"},
                                                     {T, "SS_AppsToExclude"},
                                                     {T, "SS_DisableReadHook"},
                                                     {T, "IsAlvendInstalled"},
                                                     {T, "OB_OutbreakStatus"},
                                                     {TL, "SS_AdminToNotify"},
                                                     {N, "SS_MinNoOfThreads"},
                                                     {N, "SS_MaxNoOfThreads"},
                                                     {N, "SS_MinNoODThreads"},
                                                     {N, "SS_MaxNoODThreads"}})
        Add(table, s, row.item, row.name);
    return table;
}

// Add copies each name into a std::string, so the returned table does not depend on the row list,
// which ends with the caller's expression.
SvTable WithSection(std::initializer_list<Row> rows, const std::string& section) {
    SvTable table;
    for (const Row& row : rows)
        Add(table, section, row.item, row.name);
    return table;
}

} // namespace

// The local static is built on the first call, with initialisation guarded by the language against
// concurrent callers, and the reference stays usable until the program's static objects are
// destroyed. The other three parameterless functions work the same way.
const SvTable& SvOnAccessTable() {
    static const SvTable table = MakeOnAccess("OA", false);
    return table;
}
const SvTable& SvOnDemandTable() {
    static const SvTable table = MakeOnDemand();
    return table;
}
// Passing MB with the mailbox flag gives MB sections around OA_ items.
const SvTable& SvMailboxTable() {
    static const SvTable table = MakeOnAccess("MB", true);
    return table;
}
const SvTable& SvServerTable() {
    static const SvTable table = MakeServer();
    return table;
}

// The item list is the same for both kinds of update; EnforceTask chooses AUDATSettings or
// AUEngineSettings as the section. AU_ProxyPort is a Text row, so the port travels as text.
SvTable SvAutoUpdateTable(const std::string& section) {
    return WithSection({{T, "AU_ConfigStatus"},
                        {TL, "AU_SelectPlatform"},
                        {T, "AU_ServerName"},
                        {T, "AU_DATEngineUpdSwitch"},
                        {T, "AU_NetworkPath"},
                        {T, "AU_FTPPath"},
                        {T, "AU_DestinationPath"},
                        {T, "AU_TransferMethod"},
                        {T, "AU_UpdAfterXferFlag"},
                        {T, "AU_RunProgAfterUpdFlag"},
                        {T, "AU_ProgramRunStage"},
                        {T, "AU_ProgramToRun"},
                        {T, "AU_UseAnonFTPFlag"},
                        {T, "AU_UseProxyFlag"},
                        {T, "AU_ProxyHost"},
                        {T, "AU_ProxyPort"}},
                       section);
}

// The section carries the rule's number, such as ContentRule3. CR_Description is also the key
// EnforceContentRules looks documents up by, so removing it here would leave new documents without
// that item from the table.
SvTable SvContentRuleTable(const std::string& section) {
    return WithSection({{T, "CR_Description"},
                        {T, "CR_FilterAttachmentFlag"},
                        {T, "CR_AttachmentName"},
                        {T, "CR_FilterBodyFlag"},
                        {T, "CR_FilterSubjectFlag"},
                        {TL, "CR_Phrase1"},
                        {T, "CR_AllAnyWord"}},
                       section);
}

// EA_Key is deliberately no row here: EnforceEmailAlertSettings fetches it separately to find the
// document, and writing the table leaves the key item out.
SvTable SvEmailAlertTable(const std::string& section) {
    return WithSection({{T, "EA_MsgTrigger"},
                        {TL, "EA_NotifyOtherName"},
                        {T, "EA_NotifySenderFlag"},
                        {T, "EA_SenderSubject"},
                        {T, "EA_SenderMessage"},
                        {T, "EA_NotifyRecipientFlag"},
                        {T, "EA_RecipientSubject"},
                        {T, "EA_RecipientMessage"},
                        {T, "EA_NotifyAdminFlag"},
                        {T, "EA_AdminSubject"},
                        {T, "EA_AdminMessage"},
                        {T, "EA_NotifyOtherFlag"},
                        {T, "EA_OtherSubject"},
                        {T, "EA_OtherMessage"}},
                       section);
}

// Returns string literals, which the caller must not free. An unknown kind gives an empty string,
// not null. Some of these names are also written out in EnforceContentRules,
// EnforceEmailAlertSettings and EnforceTask, so a renamed view must be changed in both places.
const char* SvKindView(int kind) {
    switch (kind) {
    case kSvOnAccess:
        return "(OASTV)";
    case kSvOnDemand:
        return "(ODSTV)";
    case kSvAutoUpdate:
        return "(AutoUpdate)";
    case kSvContentRule:
        return "(ContentRules)";
    case kSvMailbox:
        return "Mailbox Settings";
    case kSvEmailAlert:
        return "(EmailAlerts)";
    case kSvServer:
        return "(ServerSpecific)";
    }
    return "";
}
