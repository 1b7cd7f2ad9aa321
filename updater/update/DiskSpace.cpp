/*
 * Finds the fullest moment of an update by sliding a window of files over the list, and sets it
 * beside what the storage reports as free. Sizes are gathered first, so the search is plain
 * arithmetic on two parallel lists.
 */
#include "DiskSpace.h"

#include "app/LocalPath.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace {

qint64 OldCopySize(const QString &path)
{
    const QFileInfo info(path);
    // QFileInfo follows links for isFile() and size(), so without the first test a link would
    // count as its target's size.
    if (info.isSymLink() || !info.isFile())
        return 0;
    return info.size();
}

} // namespace

DiskSpace UpdateDiskSpace(const QList<SFile> &files, const QString &pathToUpdate, int inFlight,
                          const std::function<qint64(const SFile &)> &heldBytes)
{
    const int count = int(files.size());
    QList<qint64> newSizes(count);
    QList<qint64> oldSizes(count);
    for (int i = 0; i < count; ++i) {
        const qint64 held = heldBytes ? heldBytes(files[i]) : 0;
        newSizes[i] = qMax<qint64>(0, files[i].byteSize - held);
        oldSizes[i] = OldCopySize(LocalPath(pathToUpdate + files[i].relativePath));
    }

    // `settled` is the change that the files already in place made; the files in flight take
    // their whole new size on top of it, less what their partial files hold already.
    DiskSpace space;
    qint64 settled = 0;
    const int window = qMax(1, inFlight);
    for (int i = 0; i < count; ++i) {
        qint64 travelling = 0;
        for (int j = i; j < qMin(count, i + window); ++j)
            travelling += newSizes[j];
        // New sizes 10, 20, 30 over old 10, 5, 0 with a window of 2: the steps give 0 + 30, 0 + 50
        // and 15 + 30, so needed is 50.
        space.needed = qMax(space.needed, settled + travelling);
        settled += newSizes[i] - oldSizes[i];
    }

    const QString folder = LocalPath(pathToUpdate.isEmpty() ? QStringLiteral(".") : pathToUpdate);
    const QStorageInfo storage(folder);
    // Otherwise available stays -1, which fits() lets pass.
    if (storage.isValid() && storage.isReady())
        space.available = storage.bytesAvailable();
    return space;
}

QString FrenchSizeText(qint64 bytes)
{
    const bool gibibytes = bytes >= DiskSpace::GiB;
    const double value = double(bytes) / double(gibibytes ? DiskSpace::GiB : DiskSpace::MiB);
    return QString::number(value, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','))
        + (gibibytes ? QStringLiteral(" Gio") : QStringLiteral(" Mio"));
}
