#pragma once

#include <QString>

// The file names of the compressed manifest as downloaded and of the manifest unpacked from
// it, both in the game directory. Every part of the sequence names the two files through these.
extern const QString ManifestName;
extern const QString UnpackedManifestName;
