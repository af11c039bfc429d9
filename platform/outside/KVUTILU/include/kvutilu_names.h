// Every export of KVUTILU by name, the library's own table and the one its binders look up.
// KVUTILU_CALL: a function with results; KVUTILU_OTHER: one this build answers "not supported".
#pragma once

// One name per line: the formatter packs these lists differently at each pass.
// clang-format off
#define KVUTILU_CALLS(X)                                                                                     \
    X(UTIL_CmdLineInit)                                                                                      \
    X(UTIL_CmdLineTerm)                                                                                      \
    X(UTIL_CmdLineFindSwitch)                                                                                \
    X(UTIL_CmdLineGetOptionValue)                                                                            \
    X(UTIL_NameValidateItem)                                                                                 \
    X(UTIL_NameIsDevice)                                                                                     \
    X(UTIL_NameHasDriveLetter)                                                                               \
    X(UTIL_NameIsUNCPath)                                                                                    \
    X(UTIL_NameStripServerNameFromUNCPath)                                                                   \
    X(UTIL_NameReturnServerName)                                                                             \
    X(UTIL_NameIsDirectory)                                                                                  \
    X(UTIL_NameReturnFirstFile)                                                                              \
    X(UTIL_GetOsVersion)                                                                                     \
    X(UTIL_NotifyUser)                                                                                       \
    X(UTIL_LocalBrowse)                                                                                      \
    X(UTIL_RemoteBrowseEx)

// Applies the macro passed as X to one name after another with nothing in between, so X must bring
// its own ending: a whole function body in others.cpp, a lookup and a count in the library test.
// Each name here gets a stub definition, so an export that gains a real body has to move to
// KVUTILU_CALLS, or its two definitions clash. A move leaves the total of 119 that the test
// expects; a new name raises it. Keep the backslash on every line but the last, and put no //
// comment inside, since it would swallow the names after it.
#define KVUTILU_OTHERS(X)                                                                                      \
    X(UTIL_CmdLineGetSwitchCount)                                                                              \
    X(UTIL_CmdLineGetSwitchName) X(UTIL_CmdLineGetArgument) X(UTIL_CmdLineGetArgumentCount) X(                 \
        UTIL_CmdLineHasArguments) X(UTIL_CmdLineSetPrefix) X(UTIL_CmdLineGetRaw) X(UTIL_CmdLineRemoveSwitch)   \
        X(UTIL_NameIsValidComputer) X(UTIL_NameIsValidShare) X(UTIL_NameIsValidFile) X(                        \
            UTIL_NameIsValidDirectory) X(UTIL_NameIsRelativePath) X(UTIL_NameMakeFullPath)                     \
            X(UTIL_NameMakeUNCPath) X(UTIL_NameReturnShareName) X(UTIL_NameReturnExtension) X(                 \
                UTIL_NameReturnFileName) X(UTIL_NameReturnDirectory) X(UTIL_NameAppendBackslash)               \
                X(UTIL_NameRemoveBackslash) X(UTIL_NameHasWildcards) X(UTIL_NameIsRootDirectory) X(            \
                    UTIL_NameIsNetworkDrive) X(UTIL_NameIsRemovableDrive) X(UTIL_NameIsCDROMDrive)             \
                    X(UTIL_NameIsLocalComputer) X(UTIL_NameCompare) X(UTIL_NameShorten) X(UTIL_NameExpand) X(  \
                        UTIL_NameQuote) X(UTIL_NameUnquote) X(UTIL_NameIsFile) X(UTIL_NameCreateDirectory)     \
                        X(UTIL_NameDeleteDirectory) X(UTIL_NameGetTempFile) X(UTIL_NameGetTempPath) X(         \
                            UTIL_NameGetSystemDirectory) X(UTIL_NameGetWindowsDirectory)                       \
                            X(UTIL_NameGetProgramDirectory) X(UTIL_GetOsVersionEx) X(UTIL_GetOsBuild) X(       \
                                UTIL_GetOsServicePack) X(UTIL_IsServerProduct) X(UTIL_IsTerminalServer)        \
                                X(UTIL_IsAdministrator) X(UTIL_GetComputerName) X(UTIL_GetUserName) X(         \
                                    UTIL_GetDomainName) X(UTIL_GetLanguage) X(UTIL_GetCodePage)                \
                                    X(UTIL_NotifyUserEx) X(UTIL_NotifyUserTimed) X(UTIL_NotifyUserText) X(     \
                                        UTIL_NotifyEventLog) X(UTIL_LocalBrowseEx) X(UTIL_RemoteBrowse)        \
                                        X(UTIL_BrowseForComputer) X(UTIL_BrowseForPrinter) X(                  \
                                            UTIL_BrowseForFolder) X(UTIL_BrowseForUser) X(UTIL_StrCopy)        \
                                            X(UTIL_StrCopyN) X(UTIL_StrCat) X(UTIL_StrCatN) X(                 \
                                                UTIL_StrCompare) X(UTIL_StrCompareNoCase) X(UTIL_StrTrim)      \
                                                X(UTIL_StrTrimLeft) X(UTIL_StrTrimRight) X(UTIL_StrToUpper) X( \
                                                    UTIL_StrToLower) X(UTIL_StrFind) X(UTIL_StrReplace)        \
                                                    X(UTIL_StrToWide) X(UTIL_StrToNarrow) X(UTIL_StrFormat) X( \
                                                        UTIL_StrLoadResource) X(UTIL_RegOpenKey)               \
                                                        X(UTIL_RegCloseKey) X(UTIL_RegReadString) X(           \
                                                            UTIL_RegWriteString) X(UTIL_RegReadDword)          \
                                                            X(UTIL_RegWriteDword) X(UTIL_RegDeleteTree) X(     \
                                                                UTIL_RegCopyTree) X(UTIL_RegKeyExists)         \
                                                                X(UTIL_FileCopy) X(UTIL_FileDelete) X(         \
                                                                    UTIL_FileExists) X(UTIL_FileGetSize)       \
                                                                    X(UTIL_FileGetVersion) X(                  \
                                                                        UTIL_FileGetTime)                      \
                                                                        X(UTIL_FileSetAttributes) X(           \
                                                                            UTIL_ServiceIsRunning)             \
                                                                            X(UTIL_ServiceStart) X(            \
                                                                                UTIL_ServiceStop)              \
                                                                                X(UTIL_ServiceQueryStatus) X(  \
                                                                                    UTIL_MemAlloc)             \
                                                                                    X(UTIL_MemFree) X(         \
                                                                                        UTIL_TimeGetLocal)     \
                                                                                        X(UTIL_WindowCenter)   \
                                                                                            X(UTIL_HelpShow)
// clang-format on

// 16 functions with results and 103 others: 119 names.
