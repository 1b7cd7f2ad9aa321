#pragma once

#include <QByteArray>
#include <QString>

// Appends one line to log.txt in the working directory when ActivateLog is on. The file is
// opened and closed for every line; a failed write is silently lost.
void WriteLog(QByteArray message);

// Log text is Latin-1: characters outside it become '?'.
QByteArray LogText(const QString &text);
