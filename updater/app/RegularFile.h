#pragma once

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

// Opens for reading a file that someone else may have put in the game folder: a link at the
// path is not followed and a pipe is not waited on, and anything but a regular file is
// refused. False when nothing usable stands there.
// `unbuffered` skips QFile's buffer, for a reader that takes big blocks at a time.
bool OpenRegularFile(QFile &file, const QString &path, bool unbuffered = false);

// Reads such a file whole; false when it cannot be opened so or holds more than maxBytes.
bool ReadRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes);
