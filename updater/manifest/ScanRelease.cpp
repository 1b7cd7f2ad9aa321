#include "ScanRelease.h"

#include <QThread>

#include <chrono>

void ScanRelease::Give(bool wanted)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        this->wanted = wanted;
    }
    given.notify_all();
}

bool ScanRelease::Wait(const QThread *scanThread)
{
    std::unique_lock<std::mutex> lock(mutex);
    // A stop request comes without a notice here: looked at every few milliseconds.
    while (!wanted) {
        if (scanThread->isInterruptionRequested())
            return false;
        given.wait_for(lock, std::chrono::milliseconds(5));
    }
    return *wanted;
}
