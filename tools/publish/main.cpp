// zey.updater.publish: writes the mirror tree that update servers serve to zey.updater.gui, and
// checks an installation against a manifest.

#include "CommandLine.h"
#include "ExitCode.h"
#include "InstallCheck.h"
#include "RunPublish.h"
#include "SigningKey.h"
#include "ToolOutput.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <sys/resource.h>

namespace {

// Standard output carries only the paths to fetch, one a line; the refused entries and the count
// go to standard error, so the list can be piped on by itself.
int RunCheck(const QString &manifest, const QString &gameDir)
{
    if (!QFileInfo(gameDir).isDir())
        return Usage(QStringLiteral("GAME_DIR %1 is not a folder").arg(gameDir));
    InstallCheck check;
    if (!check.Run(manifest, gameDir))
        return Error(ExitIoError, check.errorString());
    for (const QString &entry : check.refusedEntries())
        Print(
            stderr,
            QStringLiteral("left out, its path leaves the game directory: %1").arg(Escaped(entry)));
    for (const SFile &file : check.filesToFetch())
        Print(stdout, Escaped(file.relativePath));
    Print(stderr,
          QStringLiteral("%1 of %2 files to fetch")
              .arg(check.filesToFetch().size())
              .arg(check.listedFiles()));
    // One file to fetch is enough for ExitFilesToFetch. Refused entries are reported above but do
    // not change the code.
    return check.filesToFetch().isEmpty() ? ExitSuccess : ExitFilesToFetch;
}

int RunKeygen(const QString &keyFile)
{
    SigningKey key;
    if (!GenerateSigningKey(&key))
        return Error(ExitIoError, QStringLiteral("no key could be generated"));
    QString error;
    // The key file is written before anything is printed: a public key on standard output means
    // that its secret half has been stored.
    if (!WriteKeyFile(keyFile, key, &error))
        return Error(ExitIoError, error);
    Print(stderr, QStringLiteral("secret key written to %1; keep it off the mirrors").arg(keyFile));
    // Has the form of a config.ini line, under the setting from which the updater reads its
    // manifest keys.
    Print(stdout, QStringLiteral("ManifestPublicKey=%1").arg(PublicKeyText(key.publicKey)));
    return ExitSuccess;
}

// The folders on the way to the one being walked or copied stay open, as many as the game is
// deep: as many handles as the system lets a process hold.
void RaiseOpenFileLimit()
{
    // Raises the soft limit to the hard one, which needs no privilege: 1024 of 4096 becomes 4096.
    // When either call fails, the run goes on with the limit it had.
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Picks the mode from the options and the two positional arguments. The order counts: keygen is
// tried first, because "keygen FILE" would otherwise be taken as GAME_DIR MIRROR_DIR. With --check
// or --sign given, the word keygen is an ordinary path.
int Run(const CommandLine &commandLine)
{
    const QStringList arguments = commandLine.positionalArguments();
    // A game folder named keygen is still published as ./keygen.
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("keygen")
        && !commandLine.checkAsked() && !commandLine.signAsked())
        return RunKeygen(arguments.at(1));
    // Both remaining modes take exactly two arguments, so this one test also covers the at(0) and
    // at(1) of the check below.
    if (arguments.size() != 2)
        return Usage(commandLine.checkAsked() ? QStringLiteral("--check needs MANIFEST GAME_DIR")
                                              : QStringLiteral("needs GAME_DIR MIRROR_DIR"));
    if (commandLine.checkAsked() && commandLine.signAsked())
        return Usage(QStringLiteral("--check signs nothing; leave out --sign"));
    if (commandLine.checkAsked())
        return RunCheck(arguments.at(0), arguments.at(1));

    PublishRequest request;
    QString error;
    if (!commandLine.ReadPublishRequest(&request, &error))
        return Usage(error);
    return RunPublish(request);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zey.updater.publish"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    // Comes before Run, which opens the folders that need the handles.
    RaiseOpenFileLimit();

    CommandLine commandLine;
    QString error;
    if (!commandLine.Parse(QCoreApplication::arguments(), &error))
        return Usage(error);
    // Help and version are answered before Run counts the arguments, so both work without a folder
    // being named.
    if (commandLine.helpAsked()) {
        Print(stdout, commandLine.helpText());
        return ExitSuccess;
    }
    if (commandLine.versionAsked())
        commandLine.ShowVersion(); // exits
    return Run(commandLine);
}
