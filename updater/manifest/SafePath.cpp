#include "SafePath.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

bool IsSeparator(QChar character)
{
    return character == QLatin1Char('\\') || character == QLatin1Char('/');
}

// Windows drops the dots and blanks at the end of a name, so "..." and ".. " name the parent
// folder too; a single dot ("." or ". ") is the folder itself.
bool NamesParent(const QString &component)
{
    qsizetype dots = 0;
    for (const QChar character : component) {
        if (character == QLatin1Char('.'))
            ++dots;
        else if (character != QLatin1Char(' '))
            return false;
    }
    return dots >= 2;
}

// A base made only of separators is the root itself: a leading separator then forms "\\".
bool IsSetFolder(const QString &baseDirectory)
{
    for (const QChar character : baseDirectory) {
        if (!IsSeparator(character))
            return true;
    }
    return false;
}

} // namespace

bool IsSafeRelativePath(const QString &relativePath, const QString &baseDirectory)
{
    qsizetype start = 0;
    while (start < relativePath.size() && IsSeparator(relativePath.at(start)))
        ++start;
    if (start > 0 && !IsSetFolder(baseDirectory))
        return false; // the root of the drive, or a UNC prefix
    const QString path = relativePath.mid(start);
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return false; // a drive letter, with or without a separator after it
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList components = path.split(separators);
    return std::none_of(components.cbegin(), components.cend(), NamesParent);
}
