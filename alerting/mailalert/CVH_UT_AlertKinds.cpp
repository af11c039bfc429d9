// The alert-kind and finding tables of the mail alerts.
#include "CVH_UT_AlertKinds.h"

#include <iterator>

namespace {

// Chooses the alert kind for a finding and keeps the data that belongs to each kind. RowForFinding
// joins the two tables: FindAlertKind turns a finding's kind and action into an alert kind, and
// FindRow looks up that kind's row. This table is writable because its rows also hold the cached
// configurations; callers get pointers straight into it, and ForgetConfigs empties only the
// caches.
CVH_UT_AlertKindRow g_AlertKinds[] = {
    {0, 1, 1804, nullptr},    {1, 2, 1805, nullptr},    {2, 3, 1807, nullptr},    {4, 5, 1806, nullptr},
    {6, 7, 1805, nullptr},    {7, 8, 1805, nullptr},    {8, 101, 1808, nullptr},  {9, 102, 1809, nullptr},
    {10, 201, 1810, nullptr}, {11, 202, 1811, nullptr}, {12, 301, 1812, nullptr}, {13, 302, 1813, nullptr},
    {14, 401, 1818, nullptr}, {15, 501, 0, nullptr},
};

struct FindingRow {
    WORD wFindingKind;
    DWORD dwAction;
    DWORD dwAlertKind;
};

// Searched in order: the first row of the kind and action counts.
constexpr FindingRow g_Findings[] = {
    {1, 0, 2},  {1, 1, 0},  {1, 2, 1},  {1, 3, 2},   {1, 7, 6},   {2, 0, 2},   {2, 1, 0},
    {2, 2, 1},  {2, 3, 2},  {2, 7, 6},  {2, 5, 4},   {3, 0, 13},  {3, 2, 12},  {3, 3, 13},
    {4, 3, 2},  {5, 3, 2},  {6, 0, 7},  {6, 2, 7},   {6, 3, 7},   {6, 1, 6},   {6, 5, 4},
    {7, 0, 9},  {7, 2, 8},  {7, 3, 9},  {8, 0, 11},  {8, 2, 10},  {8, 3, 11},  {9, 0, 14},
    {9, 2, 14}, {9, 3, 14}, {10, 0, 2}, {10, 1, 15}, {10, 2, 15}, {10, 3, 15}, {10, 7, 6},
};
// The searches run over the whole array without an end row; whoever adds or removes a row must
// change this count too.
static_assert(std::size(g_Findings) == 35);

} // namespace

CVH_UT_AlertKindRow* CVH_UT_AlertKinds::Rows(size_t* pCount) {
    if (pCount)
        *pCount = std::size(g_AlertKinds);
    return g_AlertKinds;
}

// Compares the stored kind and does not index by it, because the kinds have gaps: there is no 3,
// so kind 4 stands at index 3.
CVH_UT_AlertKindRow* CVH_UT_AlertKinds::FindRow(DWORD dwAlertKind) {
    for (CVH_UT_AlertKindRow& row : g_AlertKinds)
        if (row.dwAlertKind == dwAlertKind)
            return &row;
    return nullptr;
}

// When no row fits, *pdwAlertKind is left as it was.
BOOL CVH_UT_AlertKinds::FindAlertKind(WORD wFindingKind, DWORD dwAction, DWORD* pdwAlertKind) {
    for (const FindingRow& row : g_Findings)
        if (row.wFindingKind == wFindingKind && row.dwAction == dwAction) {
            if (pdwAlertKind)
                *pdwAlertKind = row.dwAlertKind;
            return TRUE;
        }
    return FALSE;
}

// Finding kind 3 with action 2 gives alert kind 12, whose row has configuration key 301 and event
// id 1812.
CVH_UT_AlertKindRow* CVH_UT_AlertKinds::RowForFinding(WORD wFindingKind, DWORD dwAction) {
    DWORD dwAlertKind = 0;
    return FindAlertKind(wFindingKind, dwAction, &dwAlertKind) ? FindRow(dwAlertKind) : nullptr;
}

void CVH_UT_AlertKinds::ForgetConfigs() {
    for (CVH_UT_AlertKindRow& row : g_AlertKinds)
        row.pConfig.reset();
}
