// The records that the minimal test task exchanges with another process over its internal queues.
#pragma once
#include "notesrt/global.h"

#define TXM_REQUEST_QUEUE "KVG$MQ_TX_TEST"
#define TXM_REPLY_QUEUE "KVG$MQ_TX_TEST_REPLY"
#define TXM_MSG_REQUEST 0x0F01
#define TXM_MSG_REPLY 0x0F02

#pragma pack(push, 1)
struct TXM_RECORD {
    WORD wMsgID;
    WORD wSequence;
    char szText[22]; // terminated
};
#pragma pack(pop)
static_assert(sizeof(TXM_RECORD) == 26);
