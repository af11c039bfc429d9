// Names of the message queues that more than one program opens: the hook, the on-access scanner and
// the configuration manager must all name the same queue.
#pragma once

inline constexpr const char OA_QUEUE_NAME[] = "KVG$MQ_OA"; // the on-access scanner's requests
