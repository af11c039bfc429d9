// One probe's selection: the log documents of this server that are still unprocessed, at most a
// batch of them, collected as note ids before any is opened.
#pragma once
#include <functional>
#include <vector>
#include "notesrt/nsfdata.h"
#include "base/text/CVH_UT_String.h"

inline constexpr STATUS RP_BATCH_FULL = 10; // ends a search once the batch is full

// The selection of a product's unprocessed log documents of the server (1 anti-virus: LogServer,
// 2 anti-spam: LG_ServerName); the name enters escaped.
CVH_UT_String BuildLogSelection(WORD wProduct, const CVH_UT_String& strServer);

// Collects, in ascending note-id order, at most wBatchSize documents the selection picks.  0 (also
// when the batch filled), VHERR_RP_STOPPING once *pbStop is set, or the runtime's status.
STATUS CollectUnprocessed(DBHANDLE hDb, WORD wProduct, const CVH_UT_String& strServer, WORD wBatchSize,
                          const BOOL* pbStop, std::vector<NOTEID>* pIds);
// The same, asking shouldStop at every document the search looks at.
STATUS CollectUnprocessedUntil(DBHANDLE hDb, WORD wProduct, const CVH_UT_String& strServer, WORD wBatchSize,
                               const std::function<bool()>& shouldStop, std::vector<NOTEID>* pIds);
