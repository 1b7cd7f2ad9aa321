#pragma once

#include <QString>

// Why the updater could not take back a file or folder of this name, as a phrase that follows
// the name in a message ("holds a backslash..."); empty when the name is fine.
//
// Players run the updater on Windows, so a name that Windows cannot hold is refused as well as
// one that the manifest or the download URL cannot carry.
QString NameProblem(const QString &name);

// The key under which Windows compares two names of one folder: names with the same key
// would be one file there.
QString WindowsNameKey(const QString &name);

// True for a name of the shape of a Windows short name, such as UPDATE~1.VER: at the top of a
// player's game folder such a name may stand for one of the updater's own files there.
bool IsShortNameShape(const QString &name);
