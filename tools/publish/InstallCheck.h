#pragma once

#include "manifest/SFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What an updater would fetch for a game directory: the updater's own scan of the manifest
// (updatefile.comp, unpacked as the updater unpacks it, or updatefile.xml) against the files on
// disk.
class InstallCheck {
public:
    // False with errorString() when the manifest cannot be read, unpacked or used whole; the
    // updater would then fetch nothing or only part of what it lists.
    bool Run(const QString &manifestPath, const QString &gameDir);

    const QList<SFile> &filesToFetch() const { return fetch; }
    // Entries the updater leaves out because their path would leave the game directory.
    const QStringList &refusedEntries() const { return refused; }
    int listedFiles() const { return listed; }
    QString errorString() const { return error; }

private:
    bool CheckDocument(const QByteArray &document);

    QList<SFile> fetch;
    QStringList refused;
    int listed = 0;
    QString error;
};
