#pragma once

#include <QList>
#include <QRegularExpression>
#include <QStringList>

// Patterns of game files and folders that are not published.
//
// A pattern is matched against slash-separated paths relative to GAME_DIR, with the wildcards
// '*' (any run of characters within one name), '?' (one character) and '[...]' (one of a set):
// - a pattern without a slash matches a name at any depth ("*.bak");
// - a pattern that starts with a slash, or holds one, matches the whole path from GAME_DIR
//   ("/config.ini" only at the top, "saves/*.tmp");
// - a pattern that ends with a slash matches folders only ("cache/").
// An excluded folder is left out with everything in it.
class ExclusionList {
public:
    // The updater's own files beside the game: its program, its log, its settings and the
    // manifest it unpacks there. They are matched without regard to letter case: on a
    // player's Windows, Config.ini is the updater's config.ini.
    static QStringList DefaultPatterns();

    // False, with the offending pattern in *badPattern, when a pattern cannot be used. On
    // Windows every pattern ignores letter case, as the file system does.
    bool Add(const QString &pattern, QString *badPattern,
             Qt::CaseSensitivity caseSensitivity = Qt::CaseSensitive);

    bool Excludes(const QString &relativePath, bool isFolder) const;

private:
    struct Rule {
        QRegularExpression expression;
        bool wholePath = false;
        bool foldersOnly = false;
    };
    QList<Rule> rules;
};
