#pragma once

#include <system_error>
#include <thread>
#include <utility>

// Starts `thread` on `work`; false, with `thread` left as it was, when the system cannot make
// one more thread (a low process limit). For a thread that only makes the same work cheaper,
// the caller then does the work on its own thread.
template<typename Work> bool StartThread(std::thread &thread, Work &&work)
{
    try {
        thread = std::thread(std::forward<Work>(work));
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}
