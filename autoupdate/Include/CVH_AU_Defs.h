// Numbers of the auto-update task: its message texts, statuses, request ids and job kinds.
#pragma once
#include "notesrt/global.h"

// Console and status texts (auto-update part of messages.drv).
inline constexpr WORD VHMSG_AU_PROGRAM_NAME = 0x3765;
inline constexpr WORD VHMSG_AU_STATUS_NAME = 0x3766;
inline constexpr WORD VHMSG_AU_STARTING = 0x3343;
inline constexpr WORD VHMSG_AU_STARTED = 0x3344;
inline constexpr WORD VHMSG_AU_IDLE = 0x3347;
inline constexpr WORD VHMSG_AU_STOPPING = 0x3348;
inline constexpr WORD VHMSG_AU_STOPPED = 0x3349;
inline constexpr WORD VHMSG_AU_NO_QUEUES = 0x3767;
inline constexpr WORD VHMSG_AU_ALREADY_RUNNING = 0x37B6;
// A task that ended without its stop left the update-task flag set; this start takes it over.
inline constexpr WORD VHMSG_AU_TAKEN_OVER = 0x37F0;
inline constexpr WORD VHMSG_AU_NO_LOGON = 0x3328;
inline constexpr WORD VHMSG_AU_NO_MEMORY = 0x3303;
inline constexpr WORD VHMSG_AU_UNKNOWN_COMMAND = 0x333E;
inline constexpr WORD VHMSG_AU_HELP_FIRST = 0x3768;
inline constexpr WORD VHMSG_AU_LIST_FIRST = 0x3772;
inline constexpr WORD VHMSG_AU_KEY_STORE = 0x3777;
inline constexpr WORD VHMSG_AU_KEY_HELP = 0x3313;
inline constexpr WORD VHMSG_AU_KEY_LIST = 0x3314;
inline constexpr WORD VHMSG_AU_KEY_ENGINE = 0x3778;
inline constexpr WORD VHMSG_AU_KEY_VERSION = 0x3779;
inline constexpr WORD VHMSG_AU_STORING = 0x37B9;
inline constexpr WORD VHMSG_AU_STORED = 0x37BA;
inline constexpr WORD VHMSG_AU_STORING_PLACEHOLDER = 0x379A;
inline constexpr STATUS VHERR_AU_NO_UPDATE_DB_SETTING = 0x334A;
inline constexpr STATUS VHERR_AU_NO_UPDATE_DB = 0x335E;
// A request the task cannot take: its id and status follow on the console line.
inline constexpr WORD VHMSG_AU_REQUEST_REFUSED = 0x37D4;
// A job ended on an exception; the thread goes on with the next request.
inline constexpr WORD VHMSG_AU_JOB_EXCEPTION = 0x37D5;

// Statuses.
inline constexpr STATUS VHERR_AU_BAD_COMMAND = 0x3351;
inline constexpr STATUS VHERR_AU_INVALID_ARGUMENT = 0x3315;
inline constexpr STATUS VHERR_AU_NO_REQUEST_MEMORY = 0x3302;
inline constexpr STATUS VHERR_AU_REQUEST_LOCK = 0x331C;
inline constexpr STATUS VHERR_AU_STOPPED = 0x3785;
inline constexpr STATUS VHERR_AU_CLAIM_FAILED = 0x33A4;
// A request shorter than the values its kind carries.
inline constexpr STATUS VHERR_AU_SHORT_REQUEST = 0x37DA;

// Messages on KVG$MQ_AU.
inline constexpr WORD MSG_DIAG_PING = 0x104;
inline constexpr WORD MSG_DIAG_REPLY = 0x105;
inline constexpr WORD DIAG_TASK_UPDATE = 0x108;
inline constexpr WORD MSG_AU_PROFILE_AV = 0x1E;
inline constexpr WORD MSG_AU_PROFILE_SPAM = 0x1F;
inline constexpr WORD MSG_AU_UPDATE_AV = 0x132;
inline constexpr WORD MSG_AU_UPDATE_SPAM = 0x133;

inline constexpr const char AU_REQUEST_QUEUE[] = "KVG$MQ_AU";
inline constexpr const char AU_DIAG_QUEUE[] = "KVG$MQ_CM_DIAG";
inline constexpr const char AU_WORKER_QUEUE_BASE[] = "KVG$MQ_TMU";

// Job kinds.
inline constexpr WORD AU_JOB_PROFILE_UPDATE = 1;
inline constexpr WORD AU_JOB_PROFILE_SPAM_UPDATE = 2;
inline constexpr WORD AU_JOB_PROFILE_TRANSFER_ONLY = 3;
inline constexpr WORD AU_JOB_INSTALL_STORED_PACKAGE = 4;
inline constexpr WORD AU_JOB_UPDATE = 5;
inline constexpr WORD AU_JOB_SPAM_UPDATE = 6;
inline constexpr WORD AU_JOB_STORE_SIGNATURE_PACKAGE = 7;
inline constexpr WORD AU_JOB_STORE_ENGINE_PACKAGE = 8;

// The job request block handed to the job thread (little-endian fields at fixed offsets).
inline constexpr DWORD AU_JOB_REQUEST_SIZE = 550;
inline constexpr WORD AU_JOB_OFFSET_KIND = 0;
inline constexpr WORD AU_JOB_OFFSET_PLATFORM = 2;
inline constexpr WORD AU_JOB_OFFSET_NOTEID = 4;
inline constexpr WORD AU_JOB_OFFSET_VERSION = 8;
inline constexpr WORD AU_JOB_OFFSET_PATH_LENGTH = 32;
inline constexpr WORD AU_JOB_OFFSET_PATH = 36;
inline constexpr WORD AU_JOB_VERSION_CHARS = 4;
inline constexpr WORD AU_JOB_PATH_MAX_CHARS = 256; // without the terminating 0
