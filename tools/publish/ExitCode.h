#pragma once

// Exit codes of zey.updater.publish, as its --help and the README list them.
enum ExitCode {
    ExitSuccess = 0, // published; or --check found nothing to fetch
    ExitFilesToFetch = 1, // --check: the updater would fetch the files listed
    ExitUsage = 2, // bad options or arguments, missing GAME_DIR, overlapping folders
    ExitRefused = 3, // a game file the updater could not take back; nothing written
    ExitIoError = 4, // a file could not be read or written; MIRROR_DIR left as it was
};
