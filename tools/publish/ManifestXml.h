#pragma once

#include <QByteArray>
#include <QList>

struct GameFolder;

// The manifest (updatefile.xml) of the folders, in UTF-8:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Root>
//       <File Name="readme.txt" Key="..." Size="..."/>
//       <Directory Name="data\">
//           <File Name="a.dat" Key="..." Size="..."/>
//       </Directory>
//       <Directory Name="data\maps\">
//           ...
//
// The files of GAME_DIR itself come first, directly under Root; then one Directory per
// folder, directly under Root, whose Name is the folder's whole path with backslashes and a
// final backslash, holding that folder's files. Every file needs its key filled in.
QByteArray ManifestXml(const QList<GameFolder> &folders);

// The size of ManifestXml before the keys are known (every key has 40 digits).
qint64 ManifestXmlSize(QList<GameFolder> folders);

// updatefile.comp: the manifest as one zlib stream at the best compression. Empty on failure.
QByteArray CompressManifest(const QByteArray &xml);
