#include "SafePath.h"

#include <QRegularExpression>

bool IsSafeRelativePath(const QString &relativePath)
{
    if (relativePath.startsWith(QLatin1Char('\\')) || relativePath.startsWith(QLatin1Char('/')))
        return false; // absolute, or a UNC prefix
    if (relativePath.size() >= 2 && relativePath.at(1) == QLatin1Char(':')
        && relativePath.at(0).isLetter())
        return false; // a drive letter, with or without a separator after it
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList components = relativePath.split(separators);
    return !components.contains(QStringLiteral(".."));
}
