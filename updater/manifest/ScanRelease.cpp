/*
 * Passes the run's yes or no to the scan thread through an optional guarded by the mutex.
 */
#include "ScanRelease.h"

#include "StopWait.h"

void ScanRelease::Give(bool wanted)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        this->wanted = wanted;
    }
    // Notified after unlocking, so the woken thread finds the mutex free.
    given.notify_all();
}

bool ScanRelease::Wait(const QThread *scanThread)
{
    std::unique_lock<std::mutex> lock(mutex);
    return WaitUnlessStopped(given, lock, scanThread, std::chrono::milliseconds(5),
                             [this] { return wanted.has_value(); })
        && *wanted;
}
