#pragma once

#include <QByteArray>
#include <QString>

// Reading a file that someone else may have planted in MIRROR_DIR: opened once, a link at its
// name is not followed, a pipe is not waited on, and only a regular file is read.
enum class PlainFileRead {
    Read,
    Missing, // nothing stands at the path
    Unusable, // a link, a pipe or another special file, too large, or unreadable
};

PlainFileRead ReadPlainFile(const QString &path, qint64 maxSize, QByteArray *bytes,
                            QString *errorString);
// The same for the file of that name in the folder behind the handle.
PlainFileRead ReadPlainFileAt(int folder, const QString &name, qint64 maxSize, QByteArray *bytes,
                              QString *errorString);

// Replaces whatever stands at the path (a link included, which is not followed) with a new
// file of these bytes, mode 0644, in one rename: a reader sees the old file or the new one.
bool ReplaceFile(const QString &path, const QByteArray &bytes, QString *errorString);
// The same for the entry of that name in the folder behind the handle; shownPath names it in
// messages.
bool ReplaceFileAt(int folder, const QString &name, const QString &shownPath,
                   const QByteArray &bytes, QString *errorString);
