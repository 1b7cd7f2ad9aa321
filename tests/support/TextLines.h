#pragma once

#include <QByteArray>
#include <QList>

// Replaces line `index` (0-based) of a text of lines ended by LF (a key or signature file).
inline QByteArray WithLine(const QByteArray &text, int index, const QByteArray &line)
{
    QList<QByteArray> lines = text.split('\n');
    lines[index] = line;
    return lines.join('\n');
}
