#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One file to fetch, as the manifest scan reports it.
struct SFile {
    qint32 size = 0; // the manifest's Size; 0 beyond the signed 32-bit range
    QString relativePath; // backslash-separated, below the game directory
    QString key; // the manifest's Key text: the SHA-1 the downloaded body must have
    qint64 byteSize
        = 0; // the manifest's Size in full, for files of 2 GiB and more; 0 if unreadable
    // The manifest gave a Size that reads as a byte count, 0 included: what bounds the body.
    bool sizeGiven = false;
};

Q_DECLARE_METATYPE(SFile)

// Reads the manifest's Size text into both fields: the 32-bit one keeps its old reading (0
// outside the range, a negative number as it stands), the 64-bit one is a byte count (0
// unless a positive number), and `sizeGiven` tells whether the text is one (0 or more).
void SetSizeFromText(SFile &record, QStringView text);

// Registers QList<SFile> under the name "QList<SFile>" for queued signals. Call it before
// connecting the worker's finished across threads; calling it again is harmless.
void RegisterSFileList();
