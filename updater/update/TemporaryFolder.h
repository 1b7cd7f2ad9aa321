#pragma once

#include <QString>

// The updater's own folder for files on their way into the game folder: "updatefile.tmp" at
// the top of the game folder, so on its file system (a rename into place never copies), under
// a name that publishing leaves out by default, so no game file can lie in it.
QString TemporaryFolderPath(const QString &pathToUpdate);

// Makes the folder when it is missing; false when it cannot be made or something other than a
// folder of its own (a link, a file) stands under its name.
bool MakeTemporaryFolder(const QString &folder);

// Removes whatever stands under the folder's name, never following a link: a link or a file
// itself, or the folder with the files in it (what a killed run left); a folder that someone
// else put inside keeps it in place. Run at the start and at the end of every sequence.
void RemoveTemporaryFolder(const QString &folder);
