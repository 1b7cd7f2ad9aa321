/*
 * Reads the state file on a thread started by the constructor; Take joins that thread before it
 * touches the shared members, which have no lock.
 */
#include "StateLoad.h"

#include "app/StartThread.h"

StateLoad::StateLoad(const QString &pathToUpdate, qint64 earlyLimit)
    : stateFile(ScanState::StatePath(pathToUpdate))
    , folderIdentity(ScanState::FolderIdentity(pathToUpdate))
    , earlyBytes(earlyLimit)
{
    early = StartThread(reading, [this] {
        result = state.Load(stateFile, folderIdentity, earlyBytes, &fileBytes);
    });
}

StateLoad::~StateLoad()
{
    Wait();
}

void StateLoad::Wait()
{
    if (reading.joinable())
        reading.join();
}

ScanState StateLoad::Take(qint64 maxBytes)
{
    Wait();
    // Without a thread of its own the state is read now, within the manifest's bound.
    if (!early || (result == ScanState::LoadResult::TooLarge && maxBytes > earlyBytes))
        result = state.Load(stateFile, folderIdentity, maxBytes, &fileBytes);
    // The early read knew only earlyBytes: a 40 MiB state it loaded is still refused when the
    // manifest allows 30 MiB.
    if (result != ScanState::LoadResult::Loaded || fileBytes > maxBytes)
        return ScanState();
    return std::move(state);
}
