#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Runs the event loop until the condition holds or the time is up; true if it holds. Unlike
// QTest::qWaitFor, which sleeps 10 ms between turns of the loop, it wakes for every event: the
// updater's transfers run in the main thread and must go at their own pace under test.
inline bool WaitInEventLoop(const std::function<bool()> &condition, int timeoutMs)
{
    if (condition())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || clock.hasExpired(timeoutMs))
            loop.quit();
    });
    check.start();
    loop.exec();
    return condition();
}
