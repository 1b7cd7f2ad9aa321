#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <optional>

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

// Holds a scan's result back until the run says whether it still wants it: the scan may begin
// while the run is still storing the manifest, and a run that then fails must never see the
// result of a scan it no longer wants.
class ScanRelease {
public:
    void Give(bool wanted);
    // Waits for Give. True when the result is wanted; false when it is not, or once the
    // thread is asked to stop (the window is closing).
    bool Wait(const QThread *scanThread);

private:
    std::mutex mutex;
    std::condition_variable given;
    std::optional<bool> wanted;
};
