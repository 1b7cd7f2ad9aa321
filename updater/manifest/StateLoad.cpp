#include "StateLoad.h"

StateLoad::StateLoad(const QString &pathToUpdate, qint64 earlyLimit)
    : stateFile(ScanState::StatePath(pathToUpdate))
    , folderIdentity(ScanState::FolderIdentity(pathToUpdate))
    , earlyBytes(earlyLimit)
{
    reading = std::thread(
        [this] { result = state.Load(stateFile, folderIdentity, earlyBytes, &fileBytes); });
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
    if (result == ScanState::LoadResult::TooLarge && maxBytes > earlyBytes)
        result = state.Load(stateFile, folderIdentity, maxBytes, &fileBytes);
    if (result != ScanState::LoadResult::Loaded || fileBytes > maxBytes)
        return ScanState();
    return std::move(state);
}
