#include "SafePath.h"

namespace {

bool IsSeparator(QChar character)
{
    return character == QLatin1Char('\\') || character == QLatin1Char('/');
}

// Windows drops the dots and blanks at the end of a name, so "..." and ".. " name the parent
// folder too; a single dot ("." or ". ") is the folder itself.
bool NamesParent(QStringView component)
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
    const QStringView path = QStringView(relativePath).mid(start);
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return false; // a drive letter, with or without a separator after it
    // Component by component, without making a list: the scan checks every path of the game.
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsSeparator(path.at(i)))
            continue;
        if (NamesParent(path.mid(begin, i - begin)))
            return false;
        begin = i + 1;
    }
    return true;
}
