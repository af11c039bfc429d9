// Named message queues shared by every process of the instance.  A queue lives while some process
// has it open.  Messages of a lower priority number are taken first; within one priority, in order
// of arrival.  The quota counts messages (0: MQ_DEFAULT_QUOTA).
#pragma once
#include "global.h"

typedef DHANDLE MQHANDLE;

#define MQ_MAX_NAME 100
#define MQ_MAX_MSGSIZE 0xFFFF
#define MQ_DEFAULT_QUOTA 1000
#define MQ_WAIT_FOR_MSG 0x0001 // MQGet option: wait up to the time-out (0: without limit)
#define MQ_OPEN_CREATE 0x0001  // MQOpen option: create the queue when it does not exist

STATUS MQCreate(const char* name, WORD quota, DWORD options);
STATUS MQOpen(const char* name, DWORD options, MQHANDLE* retQueue);
STATUS MQClose(MQHANDLE queue, DWORD options);
STATUS MQPut(MQHANDLE queue, WORD priority, const char* buffer, WORD length, DWORD options);
// Takes the next message.  Without MQ_WAIT_FOR_MSG, an empty queue gives ERR_MQ_EMPTY at once; with it,
// a wait that runs out gives ERR_MQ_TIMEOUT.  A message longer than bufLength gives
// ERR_MQ_BFR_TOO_SMALL and stays queued.  ERR_MQ_QUITTING once quit is pending.
STATUS MQGet(MQHANDLE queue, char* buffer, WORD bufLength, DWORD options, DWORD timeout, WORD* retLength);
WORD MQGetCount(MQHANDLE queue);
// Marks the queue as being shut down: waiting readers wake and every read gives ERR_MQ_QUITTING.
void MQPutQuitMsg(MQHANDLE queue);
BOOL MQIsQuitPending(MQHANDLE queue);
