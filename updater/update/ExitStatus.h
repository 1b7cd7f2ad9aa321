#pragma once

// The updater's exit status: 0 only when the game was started, one value for each way the
// run can end without it. The README lists them.
enum class ExitStatus : int {
    GameStarted = 0,
    ClosedBeforeEnd = 1, // the window was closed before the update ended
    NoManifest = 2, // no server delivered the manifest, or its URL is not valid
    ManifestNotUsable = 3, // the manifest could not be unpacked
    FilesGivenUp = 4, // listed files could not be updated on any server
    FolderNotWritable = 5, // the game folder refused a write, the manifest's included
    NoSpace = 6, // the update does not fit, or a write was refused for want of room
    GameNotStarted = 7, // the game is missing or could not be started
    TooFewOpenFiles = 8, // the system's limit of open files leaves too few to run at all
};
