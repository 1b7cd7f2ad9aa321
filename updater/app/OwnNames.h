#pragma once

#include <QStringList>
#include <QStringView>

// The names the updater gives its own files and folders at the top of the game folder. They are
// compared as Windows reads a name: in any letter case, without the dots and blanks it drops at
// the end, and without a ":stream" suffix, so that "UPDATEFILE.TMP." is the updater's folder.

// True when the first component of the path ("/" or "\" separated) is a name the updater writes,
// replaces or deletes in the course of a run: its folder of files on their way in, the manifest
// and its signature, the accepted version, the state file and their temporary companions. A
// manifest entry below one of them would be overwritten or removed by the updater itself.
bool IsUpdaterWorkName(QStringView relativePath);

// True for the work names and for the updater's program, log and settings: none of them is a
// game file, whatever an earlier manifest listed.
bool IsUpdaterOwnName(QStringView relativePath);

// The own names as exclusion patterns from the top of a game folder ("/config.ini",
// "/updatefile.*"), for the publishing tool.
QStringList UpdaterOwnNamePatterns();
