#pragma once

#include <QFile>
#include <QString>

// Opens a file of the updater's own folder for reading and writing, made when missing (and
// emptied with `truncate`), never through a link: a link planted under the name could
// otherwise lead the download's bytes into any file the player may write.
bool OpenOwnFile(QFile &file, const QString &path, bool truncate);

// Opens a game file's old copy for reading, never through a link, and only a plain file.
bool OpenOldCopy(QFile &file, const QString &path);

// Puts a big file of the updater's folder in the target's place, as BodyWriter::PlaceOver does
// (no link below the game folder followed), trading names with an old copy standing there
// rather than renaming over it. False when it failed, with the system's words in `why`; the
// source is gone otherwise.
bool PlaceBigFile(const QString &from, const QString &to, QString *why = nullptr);
