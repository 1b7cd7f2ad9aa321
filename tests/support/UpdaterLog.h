#pragma once

#include <QString>
#include <QStringList>

// The updater's log.txt at the path, one entry per line (Latin-1).
QStringList ReadLogLines(const QString &path);

// The lines without the manifest attempts that failed on the built-in servers (closed
// loopback ports in every test build), which a run's random start may try first.
QStringList WithoutBuiltinManifestFailures(QStringList lines);
