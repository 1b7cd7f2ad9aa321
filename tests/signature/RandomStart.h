#pragma once

#include <QThread>

#include <cstdlib>
#include <ctime>

// A run starts on the server that srand(time) then rand() picks from the whole server list.
// Waits for a second whose pick, and the next second's, is not `avoided`, so that a test can
// make sure that the run meets another server first, even when the updater takes a moment to
// start.
inline void WaitForStartOtherThan(int avoided, int serverCount)
{
    const auto pick = [serverCount](std::time_t second) {
        std::srand(static_cast<unsigned>(second));
        return std::rand() % serverCount;
    };
    for (;;) {
        const std::time_t now = std::time(nullptr);
        if (pick(now) != avoided && pick(now + 1) != avoided)
            return;
        while (std::time(nullptr) == now)
            QThread::msleep(10);
    }
}
