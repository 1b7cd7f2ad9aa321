/*
 * Decides whether a relative path belongs to the updater by its first component alone. TopName
 * cuts the path down to that name, and both checks compare it with their tables, ignoring case.
 * IsUpdaterOwnName looks through OwnNames and then asks IsUpdaterWorkName. The exclusion patterns
 * come from OwnNames as well, so an entry added there reaches the check and the patterns together.
 */
#include "OwnNames.h"

#include <QLatin1String>

namespace {

struct OwnName {
    QLatin1String name;
    bool prefix; // any name that starts with it
};

const OwnName OwnNames[] = {
    {QLatin1String("zey.updater.gui"), true},
    {QLatin1String("log.txt"), false},
    {QLatin1String("config.ini"), false},
    {QLatin1String("updatefile."), true},
};

// Each name stands with whatever follows it after a dot: "updatefile.comp.sig",
// "updatefile.state.new", the copy beside a target "updatefile.tmp.<hex>".
const QLatin1String WorkNames[] = {
    QLatin1String("updatefile.tmp"),   QLatin1String("updatefile.xml"),
    QLatin1String("updatefile.comp"),  QLatin1String("updatefile.version"),
    QLatin1String("updatefile.state"),
};

bool IsSeparator(QChar character)
{
    return character == QLatin1Char('/') || character == QLatin1Char('\\');
}

// The path's first component as Windows names the file it opens.
QStringView TopName(QStringView path)
{
    // Without this, "/config.ini" would yield an empty name and match nothing.
    while (!path.isEmpty() && IsSeparator(path.front()))
        path = path.sliced(1);
    qsizetype end = 0;
    while (end < path.size() && !IsSeparator(path.at(end)) && path.at(end) != QLatin1Char(':'))
        ++end;
    // For "UpdateFile.tmp. :x/a" the scan stops at the colon, then the blank and the dot go,
    // leaving "UpdateFile.tmp". A name made of dots alone ends up empty.
    while (end > 0
           && (path.at(end - 1) == QLatin1Char('.') || path.at(end - 1) == QLatin1Char(' ')))
        --end;
    return path.first(end);
}

bool StartsWith(QStringView name, QLatin1String start)
{
    return name.startsWith(start, Qt::CaseInsensitive);
}

} // namespace

bool IsUpdaterWorkName(QStringView relativePath)
{
    const QStringView name = TopName(relativePath);
    for (const QLatin1String work : WorkNames) {
        // StartsWith ensures the name is at least as long as the entry, and the size test keeps
        // at() within it: "updatefile.tmp.1f" matches, "updatefile.tmpx" does not.
        if (StartsWith(name, work)
            && (name.size() == work.size() || name.at(work.size()) == QLatin1Char('.')))
            return true;
    }
    return false;
}

bool IsUpdaterOwnName(QStringView relativePath)
{
    const QStringView name = TopName(relativePath);
    for (const OwnName &own : OwnNames) {
        if (StartsWith(name, own.name) && (own.prefix || name.size() == own.name.size()))
            return true;
    }
    return IsUpdaterWorkName(relativePath);
}

QStringList UpdaterOwnNamePatterns()
{
    QStringList patterns;
    for (const OwnName &own : OwnNames)
        patterns.append(QLatin1Char('/') + own.name
                        + (own.prefix ? QStringLiteral("*") : QString()));
    return patterns;
}
