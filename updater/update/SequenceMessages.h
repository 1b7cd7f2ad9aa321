#pragma once

#include "app/WriteLog.h"

#include <QMessageBox>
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

// The cause, when known, is the box's second line (informative text).
inline void ShowError(const QString &text, const QString &cause = QString())
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur"), text, QMessageBox::Ok);
    box.setInformativeText(cause);
    box.exec();
}
