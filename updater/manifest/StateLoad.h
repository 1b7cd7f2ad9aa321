#pragma once

#include "ScanState.h"

#include <QString>

#include <thread>

// The state file of a game folder read on a thread of its own from the moment the object is
// made: the read and parse of a large state (a sixth of a second for 200,000 files) runs while
// the manifest arrives and is unpacked, so the scan finds it ready.
//
// What the state may hold is bounded by the manifest, which is not known yet when the read
// starts: the read takes a file of up to EarlyBytes at once, and Take applies the manifest's
// bound afterwards. A larger file waits for Take and its bound. The state's trust is judged
// file by file against what the file system says at the scan, so reading it early proves
// nothing more than reading it late.
class StateLoad {
public:
    explicit StateLoad(const QString &pathToUpdate, qint64 earlyLimit = EarlyBytes);
    ~StateLoad();
    StateLoad(const StateLoad &) = delete;
    StateLoad &operator=(const StateLoad &) = delete;

    // Waits for the read. The state, when its file held no more than maxBytes; else an empty
    // one, as a state too large for its game always was. Once only.
    ScanState Take(qint64 maxBytes);

    // About twice the state of 250,000 files: nearly every game's state, read at once.
    static constexpr qint64 EarlyBytes = qint64(64) << 20;

private:
    void Wait();

    const QString stateFile;
    const QString folderIdentity;
    const qint64 earlyBytes;
    ScanState state;
    ScanState::LoadResult result = ScanState::LoadResult::Missing;
    qint64 fileBytes = 0;
    bool early = false; // the read runs on its thread
    std::thread reading;
};
