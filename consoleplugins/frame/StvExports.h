// The three request exports of a Domino console plug-in, as its frame carries them; the plug-in
// defines the exported symbols and calls these.
#pragma once
#include "consoleplugins/frame/StvPluginFrame.h"

// At most 256 characters of a text from the agent; none is the empty text.
std::string StvCopyText(const char* text);

// Declares the functions that package an export call for the frame, and supplies the exported
// symbols through STV_DEFINE_EXPORTS. The macro's three request exports pass their arguments
// straight to the functions here, while SVPLUGIN_GetTaskStatus, SVPLUGIN_StopTask and
// SVPLUGIN_FreeCookie return 1 without touching the frame. frameExpression is pasted into the
// function bodies, so it is evaluated again on each request call and must give the same frame
// every time. Because the macro defines extern "C" functions, one plug-in library can expand it
// only once.
BOOL StvGetProperties(StvPluginFrame& frame, const char* softwareId, SetPropertyCallback callback);
// As with the other two, FALSE covers a mutex that could not be had, a frame that did not start
// and a wait that ran out; it does not say that the worker left the request undone, since a
// timed-out request may still run.
BOOL StvEnforcePolicy(StvPluginFrame& frame, const char* softwareId, GetPolicyValueCallback callback);
// taskId is limited like softwareId, so two task ids that differ only after their 256th character
// look alike to the worker. cookie is handed on in the request and not written here.
BOOL StvEnforceTask(StvPluginFrame& frame, const char* softwareId, const char* taskId,
                    GetTaskValueCallback callback, DWORD* cookie);

// The six exports of a plug-in whose frame the expression gives.
#define STV_DEFINE_EXPORTS(frameExpression)                                                                  \
    extern "C" {                                                                                             \
    __attribute__((visibility("default"))) BOOL SVPLUGIN_GetProperties(const char* id,                       \
                                                                       SetPropertyCallback cb) {             \
        return StvGetProperties(frameExpression, id, cb);                                                    \
    }                                                                                                        \
    __attribute__((visibility("default"))) BOOL SVPLUGIN_EnforcePolicy(const char* id,                       \
                                                                       GetPolicyValueCallback cb) {          \
        return StvEnforcePolicy(frameExpression, id, cb);                                                    \
    }                                                                                                        \
    __attribute__((visibility("default"))) BOOL                                                              \
    SVPLUGIN_EnforceTask(const char* id, const char* task, GetTaskValueCallback cb, DWORD* cookie) {         \
        return StvEnforceTask(frameExpression, id, task, cb, cookie);                                        \
    }                                                                                                        \
    __attribute__((visibility("default"))) int SVPLUGIN_GetTaskStatus() {                                    \
        return 1;                                                                                            \
    }                                                                                                        \
    __attribute__((visibility("default"))) int SVPLUGIN_StopTask() {                                         \
        return 1;                                                                                            \
    }                                                                                                        \
    __attribute__((visibility("default"))) int SVPLUGIN_FreeCookie() {                                       \
        return 1;                                                                                            \
    }                                                                                                        \
    }
