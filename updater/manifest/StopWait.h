#pragma once

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

// Waits on `changed` until `ready` holds, or until the scan's thread is asked to stop: such a
// request comes without a notice to the condition, so it is looked at every `poll`. False on
// a stop, with `ready` still false. A null thread never stops.
template<typename Ready>
bool WaitUnlessStopped(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                       const QThread *scanThread, std::chrono::milliseconds poll, Ready ready)
{
    while (!ready()) {
        if (scanThread && scanThread->isInterruptionRequested())
            return false;
        changed.wait_for(lock, poll);
    }
    return true;
}
