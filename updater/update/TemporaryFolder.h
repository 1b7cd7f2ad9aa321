#pragma once

#include <QString>

#include <functional>

// The updater's own folder for files on their way into the game folder: "updatefile.tmp" at
// the top of the game folder, so on its file system (a rename into place never copies), under
// a name that publishing leaves out by default, so no game file can lie in it.
QString TemporaryFolderPath(const QString &pathToUpdate);

// Makes the folder when it is missing; false when it cannot be made or something other than a
// folder of its own (a link, a file) stands under its name. Once made, a folder is taken as
// made for the rest of the run (until RemoveTemporaryFolder); LookAgain checks it anew, for
// a file that could not be made in it.
enum class FolderCheck { Once, LookAgain };
bool MakeTemporaryFolder(const QString &folder, FolderCheck check = FolderCheck::Once);

#ifndef Q_OS_WIN
// Creates the named file in the folder (never replacing anything, never following a link)
// through one handle of the folder held for the run, used only while the folder still stands
// under its name, so that a link planted there meanwhile cannot lead the file elsewhere. The
// file's descriptor, open for reading too (a long body's hash reads it back), or -1 with errno
// set.
int CreateTemporaryFile(const QString &folder, const QString &name);
#endif

// Removes whatever stands under the folder's name, never following a link: a link or a file
// itself, or the folder with the files in it (what a killed run left); a folder inside (the
// resume folder, or one that someone else put there) keeps it in place. Run at the start and
// at the end of every sequence.
void RemoveTemporaryFolder(const QString &folder);

// The folder inside it where big files keep what they received between attempts and runs
// (removed only by RemoveResumeFolder, so that a killed or closed run can go on from there).
QString ResumeFolderPath(const QString &temporaryFolder);
// Removes the partial files, never following a link: at the end of a completed sequence,
// when every file is in place or given up for good. Files for which `keep` (given the resume
// folder and the file's name) is true stay: another updater's, while it writes them.
void RemoveResumeFolder(const QString &temporaryFolder,
                        const std::function<bool(const QString &folder, const QString &name)> &keep
                        = nullptr);
