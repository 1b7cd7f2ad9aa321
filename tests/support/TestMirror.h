#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// A mirror tree as the update servers publish it: root/update/updatefile.comp (the zlib-packed
// manifest with the SHA-1 Key of every file) and root/update/files/<path>. Paths use slashes;
// the manifest writes them with backslashes. `keys` replaces the Key of the paths it names.
void PublishMirror(const QString &root, const QMap<QString, QByteArray> &files,
                   const QMap<QString, QString> &keys = {});

// The manifest XML of PublishMirror, unpacked.
QByteArray ManifestXml(const QMap<QString, QByteArray> &files,
                       const QMap<QString, QString> &keys = {});

// One zlib stream of the bytes.
QByteArray ZlibPacked(const QByteArray &bytes);

// Writes the bytes to the path, making its folders.
void WriteFileBytes(const QString &path, const QByteArray &bytes);
QByteArray ReadFileBytes(const QString &path);

// Bytes that no compression or block match shortens, the same for the same seed.
QByteArray NoiseBytes(qsizetype size, quint32 seed);

// Every file below the root, hidden and special ones included, by its slash-separated path
// relative to the root, with its bytes.
QMap<QString, QByteArray> TreeContents(const QString &root);

// TreeContents of a game folder without the updater's record of it (updatefile.state), which
// a completed run leaves at its top.
QMap<QString, QByteArray> GameFiles(const QString &gameFolder);
