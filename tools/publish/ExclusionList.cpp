/*
 * Compiles each pattern once into a regular expression with two flags, and tests paths against the
 * stored rules until one matches.
 */
#include "ExclusionList.h"

#include "app/OwnNames.h"

QStringList ExclusionList::DefaultPatterns()
{
    return UpdaterOwnNamePatterns();
}

bool ExclusionList::Add(const QString &pattern, QString *badPattern,
                        Qt::CaseSensitivity caseSensitivity)
{
    Rule rule;
    QString glob = pattern;
    if (glob.endsWith(QLatin1Char('/'))) {
        rule.foldersOnly = true;
        glob.chop(1);
    }
    // Decided after the final slash is gone and before the leading one goes: "cache/" stays a name
    // pattern, while "/config.ini" is matched as the whole path "config.ini".
    rule.wholePath = glob.contains(QLatin1Char('/'));
    if (glob.startsWith(QLatin1Char('/')))
        glob.remove(0, 1);
    // Reached by an empty pattern and by "/", which name nothing.
    if (glob.isEmpty()) {
        *badPattern = pattern;
        return false;
    }
#ifdef Q_OS_WIN
    caseSensitivity = Qt::CaseInsensitive;
#endif
    const QRegularExpression::PatternOptions options = caseSensitivity == Qt::CaseInsensitive
        ? QRegularExpression::CaseInsensitiveOption
        : QRegularExpression::NoPatternOption;
    rule.expression
        = QRegularExpression(QRegularExpression::wildcardToRegularExpression(glob), options);
    if (!rule.expression.isValid()) {
        *badPattern = pattern;
        return false;
    }
    rules.append(rule);
    return true;
}

bool ExclusionList::Excludes(const QString &relativePath, bool isFolder) const
{
    // Only the path itself is tested: "cache/" excludes the folder cache but not "cache/a.txt", so
    // the caller has to skip the contents of an excluded folder.
    const QString name = relativePath.section(QLatin1Char('/'), -1);
    for (const Rule &rule : rules) {
        if (rule.foldersOnly && !isFolder)
            continue;
        if (rule.expression.match(rule.wholePath ? relativePath : name).hasMatch())
            return true;
    }
    return false;
}
