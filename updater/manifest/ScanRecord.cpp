/*
 * Finds recorded files that the manifest dropped, narrowing the previous paths first by lookup and
 * path hash, then by device and file id.
 */
#include "ScanRecord.h"

#include <QSet>

#include <algorithm>
#include <utility>

std::size_t ListedForm(const QString &relativePath)
{
    // Folded character by character: no string is made for each of the manifest's paths.
    std::size_t hash = 1469598103934665603ULL;
    for (const QChar c : relativePath) {
#ifdef Q_OS_WIN
        const char16_t folded = c == QLatin1Char('\\') ? u'/' : c.toCaseFolded().unicode();
#else
        const char16_t folded = c == QLatin1Char('\\') ? u'/' : c.unicode();
#endif
        // An FNV-1a step on a whole UTF-16 unit; the unsigned product wraps around.
        hash = (hash ^ folded) * 1099511628211ULL;
    }
    return hash;
}

QList<ObsoleteEntry> ObsoleteFiles(const ScanState &previous, const ScanState &current,
                                   std::vector<std::size_t> &listed)
{
    // Nearly every recorded path is recorded again; only the others need a closer look.
    QList<QString> candidates;
    bool sorted = false;
    for (const QString &path : previous.Paths()) {
        if (current.Find(path))
            continue;
        if (!sorted)
            std::sort(listed.begin(), listed.end());
        sorted = true;
        // Absence from the current state is not enough: a listed file may simply not have been
        // recorded this time.
        if (!std::binary_search(listed.begin(), listed.end(), ListedForm(path)))
            candidates.append(path);
    }
    // Spares the walk over the whole current state when nothing was dropped.
    if (candidates.isEmpty())
        return {};
    QSet<std::pair<quint64, quint64>> kept;
    for (const QString &path : current.Paths()) {
        const FileStamp &stamp = current.Find(path)->stamp;
        kept.insert({stamp.device, stamp.fileId});
    }
    QList<ObsoleteEntry> obsolete;
    for (const QString &path : std::as_const(candidates)) {
        const FileStamp &stamp = previous.Find(path)->stamp;
        // Size and times are left out of the comparison, so a file rewritten in place under
        // another spelling still counts as kept.
        if (!kept.contains({stamp.device, stamp.fileId}))
            obsolete.append({path, stamp});
    }
    return obsolete;
}
