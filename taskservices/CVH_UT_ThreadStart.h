// The hand-over of a start block between the manager and a thread: the manager puts the block's
// handle into a 32-bit slot, the thread takes it out, clears the slot, copies the block and frees it.
#pragma once
#include "notesrt/global.h"
#include "CVH_UT_ThreadMgrDefs.h"

class CVH_UT_ThreadStart {
  public:
    // For thread procedures.  FALSE when the slot is missing or empty, or the block cannot be
    // locked; a handle taken from the slot is freed in every case.
    static BOOL TakeStartBlock(MEMHANDLE* phSlot, THREADMGR_STARTBLOCK* pCopy);

    // For the manager: a new block filled with the copy, its handle in *phBlock.
    static STATUS AllocStartBlock(const THREADMGR_STARTBLOCK& rContent, MEMHANDLE* phBlock);
    // Puts a handle into the slot; a block the slot still held is freed.
    static void PutHandle(MEMHANDLE* phSlot, MEMHANDLE hBlock);
    // Takes whatever the slot holds (NULLHANDLE once the thread took it) and clears it.
    static MEMHANDLE TakeHandle(MEMHANDLE* phSlot);
    // Frees a block the slot still holds: its thread never took it.
    static void FreeUntaken(MEMHANDLE* phSlot);
};
