#pragma once

#include "app/WriteLog.h"

#include <QString>
#include <QStringList>

// What the update sequence tells: log lines (written from Latin-1 text; the sequence's sources
// are UTF-8) and its error message box.
inline void Log(const QString &line)
{
    WriteLog(LogText(line));
}

inline void LogRefusedPath(const QString &path)
{
    Log(QStringLiteral("Chemin refusé, hors du dossier du jeu : ") + path);
}

// The paths the scan named, then one line for the refused entries it only counted.
inline void LogRefusedPaths(const QStringList &paths, qsizetype count)
{
    for (const QString &path : paths)
        LogRefusedPath(path);
    if (count > paths.size())
        Log(QStringLiteral("Autres chemins refusés, non détaillés : %1").arg(count - paths.size()));
}

// The error box, the cause when known as its second line (informative text). Both are plain
// text: they hold names from the manifest and paths of the game folder.
void ShowError(const QString &text, const QString &cause = QString());

// The widest a name may be in the box's text column: the box wraps its text between words,
// never inside one, so a wider name would run off its edge.
int BoxNameWidth();
