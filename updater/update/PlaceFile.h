#pragma once

#include "manifest/FileStamp.h"

#include <QString>

// Puts a checked file of the updater's temporary folder in its place in the game folder.
//
// The folders that the source and the target share (the game folder and those above it) are
// the player's choice and may be links, to another disk for instance. Every folder below them
// is someone else's to plant: each is reached from its parent's handle, one name at a time,
// and a link, a junction or a file standing where a folder should be ends the placement, so
// no byte is written outside the game folder. A link at the target itself is replaced by the
// rename, never followed.
enum class FilePlacement {
    Failed,
    Renamed, // renamed over the target in one step
    Copied, // copied beside the target (another file system) and renamed over it from there
};

// Makes the folders that lead to `target` below the folders it shares with `source`; also
// tells the permission bits of a regular file standing at the target (-1 for none), which a
// replacement keeps. False when a folder cannot be made or something else stands in its way.
bool MakeTargetFolders(const QString &source, const QString &target, int *keptMode = nullptr);

// Moves `source` over `target` (an empty folder there is removed first). On another file
// system the bytes are copied beside the target under "updatefile.tmp.<16 hex digits>",
// which no game file takes, and renamed over it; `copiedStamp` then receives the stamp of the
// copy, from its handle. The source is gone unless the placement failed; then `error` gets
// the system's code (errno, or GetLastError on Windows) of the call or the check that failed.
// With `swapOverFile`, a regular file at the target trades names with the source, which then
// goes: for a big file, whose rename over an old copy would make ext4 write it out at once.
FilePlacement PlaceFile(const QString &source, const QString &target,
                        FileStamp *copiedStamp = nullptr, bool swapOverFile = false,
                        int *error = nullptr);

// A folder that a copy goes to is first swept of what such copies of a killed run left there,
// once a run. The run's start and end forget which folders were swept.
void ForgetSweptFolders();

// True for a name that a copy beside a target takes: what a run killed mid-copy leaves behind.
bool IsBesideCopyName(const QString &name);
