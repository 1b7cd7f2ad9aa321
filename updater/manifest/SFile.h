#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One file to fetch, as the manifest scan reports it.
struct SFile {
    qint32 size = 0;
    QString relativePath; // backslash-separated, below the game directory
    QString key; // the manifest's Key text: the SHA-1 the downloaded body must have
};

Q_DECLARE_METATYPE(SFile)

// Registers QList<SFile> under the name "QList<SFile>" for queued signals. Call it before
// connecting the worker's finished across threads; calling it again is harmless.
void RegisterSFileList();
