// lqhost's queue thread: after its start wait it writes the queued records one by one through the
// database manager, and when the queue is empty it runs the retention passes, the extent sweep and
// the database manager's tidy step.  A timer wakes it every two seconds.
#pragma once
#include "logserver/lqhost_app.h"

#include <ctime>

namespace logserver {

class QueueManager {
  public:
    explicit QueueManager(LqhostApp& app) : app_(app) {}
    // Starts the thread (created suspended, its handle duplicated, then resumed); false when it
    // could not.
    bool Start();
    // WM_QUIT to the thread, then up to the wait of the timing header for it to end.
    void Stop();

  private:
    static DWORD Main(void* self);
    void Run();
    void OnIdle(DBManager& manager);
    void Tidy(DBManager& manager);

    LqhostApp& app_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    double lastExchangeRetention_ = 0;
    std::time_t lastTraceRetention_ = 0;
    bool writerGone_ = false;
    LogDbSettings settings_;
    bool settingsRead_ = false;
};

} // namespace logserver
