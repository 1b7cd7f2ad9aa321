#include "ScanRecord.h"

#include <utility>

QString ListedForm(const QString &relativePath)
{
    return ScanState::Normalized(relativePath).toLower();
}

QList<ObsoleteFile> ObsoleteFiles(const ScanState &previous, const ScanState &current,
                                  const QSet<QString> &listed)
{
    QSet<std::pair<quint64, quint64>> kept;
    for (const QString &path : current.Paths()) {
        const FileStamp &stamp = current.Find(path)->stamp;
        kept.insert({stamp.device, stamp.fileId});
    }
    QList<ObsoleteFile> obsolete;
    for (const QString &path : previous.Paths()) {
        const FileStamp &stamp = previous.Find(path)->stamp;
        if (listed.contains(ListedForm(path)) || kept.contains({stamp.device, stamp.fileId}))
            continue;
        obsolete.append({path, stamp});
    }
    return obsolete;
}
