#pragma once

#include "manifest/SFile.h"

#include <QList>
#include <QString>

#include <functional>

// The room an update needs on the game folder's file system, against the room there is.
// Each file is written beside its old copy and renamed over it, so while one file travels
// both take room; the old copy's room comes back only once the new file is in place.
struct DiskSpace {
    qint64 needed = 0; // bytes, at the fullest moment of the update
    qint64 available = -1; // bytes free for the updater; -1 when the system does not say

    bool fits() const { return available < 0 || needed <= available; }

    // Sizes are shown in MiB below a GiB, in GiB from there, with one decimal.
    static constexpr qint64 MiB = qint64(1) << 20;
    static constexpr qint64 GiB = qint64(1) << 30;
};

// Files are taken in the order given, up to `inFlight` at once, each by the full size that the
// manifest gives (SFile::byteSize); the old copy is the file at pathToUpdate + its path, a link
// counting for nothing (replacing it frees nothing). `heldBytes`, when given, says what an
// earlier attempt's partial files already take for a file: that room is needed no more (the
// download goes on from them or drops them).
DiskSpace UpdateDiskSpace(const QList<SFile> &files, const QString &pathToUpdate, int inFlight,
                          const std::function<qint64(const SFile &)> &heldBytes = nullptr);

// "512,0 Mio", "1,5 Gio": sizes as the log shows them, in French.
QString FrenchSizeText(qint64 bytes);
