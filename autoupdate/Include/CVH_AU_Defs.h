// Numbers of the auto-update task: its message texts, statuses, request ids and job kinds.
#pragma once
#include "notesrt/global.h"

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
