#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A temporary working directory, current while the object lives, as the updater finds it
// beside its binary: a game folder ("game") and start-game.sh, a stand-in for the game whose
// shell body (`script`) marks that it was started.
class GameDirectory {
public:
    explicit GameDirectory(const QByteArray &script);
    ~GameDirectory();
    GameDirectory(const GameDirectory &) = delete;
    GameDirectory &operator=(const GameDirectory &) = delete;

    bool isValid() const { return valid; }
    QString filePath(const QString &name) const { return directory.filePath(name); }

private:
    QTemporaryDir directory;
    QString previous;
    bool valid = false;
};

// Writes start-game.sh at the path, executable, with the shell body.
void WriteStartGameScript(const QString &path, const QByteArray &script);

// Writes the config.ini of a test run at the path: logging on, the game in "game", start-game.sh
// as the game unless `extra` names another, the servers when there are any, then `extra`
// (whole lines).
void WriteTestConfig(const QString &path, const QStringList &servers,
                     const QString &extra = QString());
