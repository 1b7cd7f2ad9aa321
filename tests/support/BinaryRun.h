#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a run of one of the project's binaries gave: its exit code (-1 when it crashed or did
// not finish in time, and was killed) and its output.
struct BinaryRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with the arguments and waits for it to end by itself.
BinaryRun RunBinary(const QString &program, const QStringList &arguments, int timeoutMs = 60000,
                    const QString &workingDirectory = QString(),
                    const QProcessEnvironment &environment
                    = QProcessEnvironment::systemEnvironment());

// The environment of an updater run: the system's, on Qt's offscreen platform.
QProcessEnvironment OffscreenEnvironment();
