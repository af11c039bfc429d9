/* The C interface of the anti-spam engine library libspamassassin: its records, callbacks and entry points.
 * Handles are 32-bit numbers (0 = failure), never addresses; flags are one byte, non-zero = success. */
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SA_EXPORT __attribute__((visibility("default")))
#else
#define SA_EXPORT
#endif

typedef uint32_t sa_handle_t;
typedef uint8_t sa_flag_t;

/* Version record of entry points 6 and 7: the engine writes the number into `version`; its last three
 * decimal digits are the minor part (1002 reads 1.002). */
typedef struct sa_version {
    uint32_t reserved;
    uint32_t version;
} sa_version_t;

/* Endpoint record of entry point 11. The argument text was a 32-bit field and is pointer-sized here:
 *   -C "<dir>Rules" --profile-path "<dir>Profiles" --nodebug     (or -D in place of --nodebug)
 * Either separator is taken in the paths; directory names are matched without regard to case. */
typedef struct sa_endpoint {
    uint32_t reserved[4];
    const char* arguments;
} sa_endpoint_t;

/* Called once per scan with the engine's checker version and the total score; 0 ends the scan as failed. */
typedef int32_t (*sa_overall_result_cb)(sa_handle_t scanner, void* reserved, const char* checker_version,
                                        double score);
/* Called once per fired rule, in the order the rules fired; 0 ends the scan as failed. */
typedef int32_t (*sa_each_rule_cb)(sa_handle_t scanner, void* reserved, double score, const char* name,
                                   const char16_t* description);
/* Every engine message of a policy. `log_path` is the engine's default log file (may be null), `reason`
 * one of SA_REASON_*; a callback that wants the message written passes it on to sa_current_logging_impl. */
typedef void (*sa_log_cb)(sa_handle_t policy, const char* log_path, int32_t level, const char* component,
                          int32_t reason, const char* message);

/* Levels of log messages. */
enum { SA_LOG_ERROR = 1, SA_LOG_WARNING = 2, SA_LOG_INFO = 3, SA_LOG_DEBUG = 4 };

/* Reasons carried with log messages (0 for plain information). */
enum {
    SA_REASON_NONE = 0,
    SA_REASON_BAD_ARGUMENTS = 1,  /* the endpoint argument text was not understood */
    SA_REASON_NO_RULES = 2,       /* the rules directory is missing or holds no rule file */
    SA_REASON_RULE_SKIPPED = 3,   /* rules that the engine cannot evaluate were left out */
    SA_REASON_RULE_FILE = 4,      /* a rule file or an included file could not be read */
    SA_REASON_SCAN_TIMEOUT = 5,   /* a scan ran out of its time */
    SA_REASON_SCAN_TRUNCATED = 6, /* a message was longer than the engine scans; the rest was not read */
    SA_REASON_MATCH_LIMIT = 7,    /* a pattern gave up on a text at its match limit */
    SA_REASON_NO_SCAN_DATA = 8    /* a scan was started without a message, or before rules were loaded */
};

/* Engine version reported by entry point 6 (1.001). */
#define SA_ENGINE_VERSION 1001u

/* Names of the preference lists of entry points 21 and 22. */
#define SA_LIST_WHITELIST "whitelist_from"
#define SA_LIST_BLACKLIST "blacklist_from"

/* The 28 entry points, in the order in which callers resolve them. */
SA_EXPORT int32_t sa_sdk_init(void);                                                            /* 1 */
SA_EXPORT void sa_sdk_uninit(void);                                                             /* 2 */
SA_EXPORT uint32_t sa_get_major_version(void);                                                  /* 3 */
SA_EXPORT uint32_t sa_get_minor_version(void);                                                  /* 4 */
SA_EXPORT uint32_t sa_get_micro_version(void);                                                  /* 5 */
SA_EXPORT sa_flag_t sa_prefs_get_engine_version(sa_handle_t prefs, sa_version_t* version);      /* 6 */
SA_EXPORT sa_flag_t sa_prefs_get_rules_version(sa_handle_t prefs, sa_version_t* version);       /* 7 */
SA_EXPORT sa_handle_t sa_policy_new(const char* name);                                          /* 8 */
SA_EXPORT void sa_policy_set_log_callback(sa_handle_t policy, sa_log_cb callback);              /* 9 */
SA_EXPORT void sa_current_logging_impl(sa_handle_t policy, const char* log_path, int32_t level, /* 10 */
                                       const char* component, int32_t reason, const char* format, ...);
SA_EXPORT sa_flag_t sa_policy_set_spamd_endpoint(sa_handle_t policy, const sa_endpoint_t* endpoint); /* 11 */
SA_EXPORT void sa_policy_set_connection_timeout(sa_handle_t policy, uint32_t timeout);               /* 12 */
SA_EXPORT void sa_policy_set_connection_retries(sa_handle_t policy, uint32_t retries);               /* 13 */
SA_EXPORT sa_handle_t sa_scanner_new(sa_handle_t policy);                                            /* 14 */
SA_EXPORT void sa_scanner_set_timeout(sa_handle_t scanner, uint32_t seconds);                        /* 15 */
SA_EXPORT void sa_scanner_set_scan_data(sa_handle_t scanner, uint32_t length, const char* data);     /* 16 */
SA_EXPORT sa_flag_t sa_scanner_scan_data_wide(sa_handle_t scanner, sa_overall_result_cb overall,     /* 17 */
                                              sa_each_rule_cb each_rule);
SA_EXPORT void sa_scanner_delete(sa_handle_t scanner);                                          /* 18 */
SA_EXPORT void sa_policy_delete(sa_handle_t policy);                                            /* 19 */
SA_EXPORT sa_handle_t sa_prefs_new(sa_handle_t policy);                                         /* 20 */
SA_EXPORT sa_flag_t sa_prefs_clear_list(sa_handle_t prefs, const char* list);                   /* 21 */
SA_EXPORT void sa_prefs_set_list(sa_handle_t prefs, uint32_t count, const char* const* entries, /* 22 */
                                 const char* list);
SA_EXPORT sa_flag_t sa_prefs_restore_default_rules(sa_handle_t prefs);                                /* 23 */
SA_EXPORT sa_flag_t sa_prefs_get_rules_as_string(sa_handle_t prefs, char* buffer, uint32_t capacity); /* 24 */
SA_EXPORT sa_flag_t sa_prefs_get_rules_as_string_wide(sa_handle_t prefs, char16_t* buffer,            /* 25 */
                                                      uint32_t capacity);
SA_EXPORT void sa_prefs_disable_rule(sa_handle_t prefs, const char* name); /* 26 */
SA_EXPORT sa_flag_t sa_prefs_save(sa_handle_t prefs);                      /* 27 */
SA_EXPORT void sa_prefs_delete(sa_handle_t prefs);                         /* 28 */

/* The caller's context value of a policy or a scanner (null until set): how a callback, which receives
 * only the handle, finds its caller's object. */
SA_EXPORT void sa_policy_set_context(sa_handle_t policy, void* context);
SA_EXPORT void* sa_policy_get_context(sa_handle_t policy);
SA_EXPORT void sa_scanner_set_context(sa_handle_t scanner, void* context);
SA_EXPORT void* sa_scanner_get_context(sa_handle_t scanner);

/* Types of the entry points for callers that resolve them by name. */
typedef int32_t (*sa_sdk_init_fn)(void);
typedef void (*sa_sdk_uninit_fn)(void);
typedef uint32_t (*sa_get_version_part_fn)(void);
typedef sa_flag_t (*sa_prefs_get_version_fn)(sa_handle_t, sa_version_t*);
typedef sa_handle_t (*sa_policy_new_fn)(const char*);
typedef void (*sa_policy_set_log_callback_fn)(sa_handle_t, sa_log_cb);
typedef void (*sa_current_logging_impl_fn)(sa_handle_t, const char*, int32_t, const char*, int32_t,
                                           const char*, ...);
typedef sa_flag_t (*sa_policy_set_spamd_endpoint_fn)(sa_handle_t, const sa_endpoint_t*);
typedef void (*sa_policy_set_number_fn)(sa_handle_t, uint32_t);
typedef sa_handle_t (*sa_scanner_new_fn)(sa_handle_t);
typedef void (*sa_scanner_set_timeout_fn)(sa_handle_t, uint32_t);
typedef void (*sa_scanner_set_scan_data_fn)(sa_handle_t, uint32_t, const char*);
typedef sa_flag_t (*sa_scanner_scan_data_wide_fn)(sa_handle_t, sa_overall_result_cb, sa_each_rule_cb);
typedef void (*sa_handle_delete_fn)(sa_handle_t);
typedef sa_handle_t (*sa_prefs_new_fn)(sa_handle_t);
typedef sa_flag_t (*sa_prefs_clear_list_fn)(sa_handle_t, const char*);
typedef void (*sa_prefs_set_list_fn)(sa_handle_t, uint32_t, const char* const*, const char*);
typedef sa_flag_t (*sa_prefs_handle_fn)(sa_handle_t);
typedef sa_flag_t (*sa_prefs_get_rules_as_string_fn)(sa_handle_t, char*, uint32_t);
typedef sa_flag_t (*sa_prefs_get_rules_as_string_wide_fn)(sa_handle_t, char16_t*, uint32_t);
typedef void (*sa_prefs_disable_rule_fn)(sa_handle_t, const char*);
typedef void (*sa_set_context_fn)(sa_handle_t, void*);
typedef void* (*sa_get_context_fn)(sa_handle_t);

/* The 28 names in resolution order, for callers that look them up one after the other. */
#define SA_ENTRY_POINT_NAMES                                                                                 \
    "sa_sdk_init", "sa_sdk_uninit", "sa_get_major_version", "sa_get_minor_version", "sa_get_micro_version",  \
        "sa_prefs_get_engine_version", "sa_prefs_get_rules_version", "sa_policy_new",                        \
        "sa_policy_set_log_callback", "sa_current_logging_impl", "sa_policy_set_spamd_endpoint",             \
        "sa_policy_set_connection_timeout", "sa_policy_set_connection_retries", "sa_scanner_new",            \
        "sa_scanner_set_timeout", "sa_scanner_set_scan_data", "sa_scanner_scan_data_wide",                   \
        "sa_scanner_delete", "sa_policy_delete", "sa_prefs_new", "sa_prefs_clear_list", "sa_prefs_set_list", \
        "sa_prefs_restore_default_rules", "sa_prefs_get_rules_as_string",                                    \
        "sa_prefs_get_rules_as_string_wide", "sa_prefs_disable_rule", "sa_prefs_save", "sa_prefs_delete"

#ifdef __cplusplus
}
#endif
