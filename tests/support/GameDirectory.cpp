/*
 * Sets up and leaves the temporary working directory of a test run, and writes the script and
 * configuration found there.
 */
#include "GameDirectory.h"

#include "TestMirror.h"

#include <QDir>
#include <QFile>

GameDirectory::GameDirectory(const QByteArray &script)
    : previous(QDir::currentPath())
{
    // The order matters: "game" is a relative path, so it must be created after the change of
    // directory.
    valid = directory.isValid() && QDir::setCurrent(directory.path())
        && QDir().mkpath(QStringLiteral("game"));
    if (!valid)
        return;
    WriteStartGameScript(QStringLiteral("start-game.sh"), script);
}

GameDirectory::~GameDirectory()
{
    // Runs before the members are destroyed, so the process has left the temporary directory when
    // QTemporaryDir removes it.
    QDir::setCurrent(previous);
}

void WriteStartGameScript(const QString &path, const QByteArray &script)
{
    WriteFileBytes(path, "#!/bin/sh\n" + script + '\n');
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void WriteTestConfig(const QString &path, const QStringList &servers, const QString &extra)
{
    QByteArray text = "[Config]\nActivateLog=true\nPathToUpdate=game\n";
    if (!extra.contains(QStringLiteral("ExeToLaunch=")))
        text += "ExeToLaunch=start-game.sh\n";
    if (!servers.isEmpty())
        text += "ServerWhereDownload=" + servers.join(QLatin1Char(',')).toUtf8() + '\n';
    text += extra.toUtf8();
    WriteFileBytes(path, text);
}
