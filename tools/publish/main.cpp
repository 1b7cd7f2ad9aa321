// zey.updater.publish: writes the mirror tree that update servers serve to zey.updater.gui, and
// checks an installation against a manifest.

#include "ExclusionList.h"
#include "ExitCode.h"
#include "GameTree.h"
#include "InstallCheck.h"
#include "ManifestXml.h"
#include "MirrorLayout.h"
#include "MirrorPublisher.h"
#include "ProgressBar.h"
#include "SignPublication.h"
#include "SigningKey.h"

#include "update/DecompressFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <cstdio>
#include <optional>

namespace {

const char *const Description = R"(Publishes a game for zey.updater.gui.

  zey.updater.publish [options] GAME_DIR MIRROR_DIR
    Writes MIRROR_DIR/update/updatefile.comp (the manifest) and every game file below
    MIRROR_DIR/update/files, ready for any HTTP server whose document root is MIRROR_DIR.
    MIRROR_DIR/update is replaced as a whole, in one step once everything is written;
    the rest of MIRROR_DIR is left alone.

  zey.updater.publish --sign KEYFILE [options] GAME_DIR MIRROR_DIR
    The same, and signs the manifest with the key: MIRROR_DIR/update/updatefile.comp.sig,
    version one more than that of the signature it replaces, which must hold with the key
    (the first time: the time in seconds), unless --manifest-version gives one.

  zey.updater.publish keygen KEYFILE
    Creates a new signing key in KEYFILE (readable by its owner only; never replaced) and
    prints the line that config.ini takes to trust it.

  zey.updater.publish --check MANIFEST GAME_DIR
    Lists, one per line, the files that an updater would fetch into GAME_DIR with that
    manifest (updatefile.comp or updatefile.xml).

Exit codes:
  0  published; or --check: nothing to fetch
  1  --check: files to fetch (listed)
  2  bad options or arguments, GAME_DIR missing, GAME_DIR and MIRROR_DIR overlapping,
     a key file that cannot be used, a version not higher than the one already published,
     a previous signature that does not hold with the key (without --manifest-version)
  3  refused: a game file that the updater could not take back (each one named);
     nothing written
  4  a file could not be read or written, or the manifest given to --check cannot be
     read, unpacked or used whole; MIRROR_DIR left as it was)";

void Print(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

int Usage(const QString &message)
{
    Print(stderr, QStringLiteral("zey.updater.publish: %1").arg(message));
    Print(stderr, QStringLiteral("Try 'zey.updater.publish --help'."));
    return ExitUsage;
}

int Error(int code, const QString &message)
{
    Print(stderr, QStringLiteral("zey.updater.publish: %1").arg(message));
    return code;
}

int RunCheck(const QString &manifest, const QString &gameDir)
{
    if (!QFileInfo(gameDir).isDir())
        return Usage(QStringLiteral("GAME_DIR %1 is not a folder").arg(gameDir));
    InstallCheck check;
    if (!check.Run(manifest, gameDir))
        return Error(ExitIoError, check.errorString());
    for (const QString &entry : check.refusedEntries())
        Print(stderr,
              QStringLiteral("left out, its path leaves the game directory: %1").arg(entry));
    for (const SFile &file : check.filesToFetch())
        Print(stdout, file.relativePath);
    Print(stderr,
          QStringLiteral("%1 of %2 files to fetch")
              .arg(check.filesToFetch().size())
              .arg(check.listedFiles()));
    return check.filesToFetch().isEmpty() ? ExitSuccess : ExitFilesToFetch;
}

int RunKeygen(const QString &keyFile)
{
    SigningKey key;
    if (!GenerateSigningKey(&key))
        return Error(ExitIoError, QStringLiteral("no key could be generated"));
    QString error;
    if (!WriteKeyFile(keyFile, key, &error))
        return Error(ExitIoError, error);
    Print(stderr, QStringLiteral("secret key written to %1; keep it off the mirrors").arg(keyFile));
    Print(stdout, QStringLiteral("ManifestPublicKey=%1").arg(PublicKeyText(key.publicKey)));
    return ExitSuccess;
}

struct PublishRequest {
    QString gameDir;
    QString mirrorDir;
    MirrorLayout layout;
    ExclusionList exclusions;
    bool manifestOnly = false;
    bool quiet = false;
    QString keyFile; // empty: the manifest is not signed
    std::optional<quint64> manifestVersion;
};

int RunPublish(PublishRequest &request)
{
    const QString game = QFileInfo(request.gameDir).canonicalFilePath();
    if (game.isEmpty() || !QFileInfo(game).isDir())
        return Usage(QStringLiteral("GAME_DIR %1 is not a folder").arg(request.gameDir));
    const MirrorLayout &layout = request.layout;
    if (request.manifestOnly) {
        // The server may serve GAME_DIR itself; then only the manifest must stay out of the game.
        const QString manifest = layout.manifestFile();
        if (IsWithin(manifest, game)
            && !request.exclusions.Excludes(manifest.mid(game.size() + 1), false))
            return Usage(QStringLiteral("the manifest %1 lies inside GAME_DIR and would be "
                                        "published as a game file; leave it out with -x")
                             .arg(manifest));
    } else if (IsWithin(layout.mirrorDir(), game)) {
        return Usage(QStringLiteral("MIRROR_DIR %1 lies inside GAME_DIR %2: the mirror would be "
                                    "published as part of the game")
                         .arg(request.mirrorDir, request.gameDir));
    } else if (IsWithin(game, layout.replacedFolder())) {
        return Usage(QStringLiteral("GAME_DIR %1 lies inside %2, which publishing replaces")
                         .arg(request.gameDir, layout.replacedFolder()));
    }

    // The key and the version are settled before anything is read or written.
    SigningKey key;
    quint64 version = 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString signatureFile = layout.manifestFile() + QStringLiteral(".sig");
    if (!request.keyFile.isEmpty()) {
        QString error;
        if (!ReadKeyFile(request.keyFile, &key, &error)
            || !PublicationVersion(layout.manifestFile(), key, request.manifestVersion, now,
                                   &version, &error))
            return Usage(error);
    }

    GameTree tree;
    if (!tree.Walk(request.gameDir, request.exclusions))
        return Usage(QStringLiteral("GAME_DIR %1 cannot be walked").arg(request.gameDir));
    QStringList problems = tree.problems();
    const QString manifestInFiles = layout.manifestBelowFiles();
    if (!manifestInFiles.isEmpty()) {
        for (const GameFolder &folder : tree.folders()) {
            for (const GameFile &file : folder.files) {
                const QString path = folder.relativePath.isEmpty()
                    ? file.name
                    : folder.relativePath + QLatin1Char('/') + file.name;
                if (IsWithin(manifestInFiles, path) || IsWithin(path, manifestInFiles))
                    problems.append(QStringLiteral("%1/%2: lies where the manifest goes (%3)")
                                        .arg(request.gameDir, path, layout.manifestPath()));
            }
        }
    }
    if (ManifestXmlSize(tree.folders()) > ManifestSizeLimit)
        problems.append(QStringLiteral("the manifest of %1 files would be larger than the %2 "
                                       "that the updater unpacks")
                            .arg(tree.fileCount())
                            .arg(SizeText(ManifestSizeLimit)));
    if (!problems.isEmpty()) {
        for (const QString &problem : std::as_const(problems))
            Print(stderr, QStringLiteral("refused: %1").arg(problem));
        return Error(ExitRefused,
                     QStringLiteral("%1 refusal(s); nothing was written").arg(problems.size()));
    }

    ProgressBar progress(!request.quiet);
    MirrorPublisher publisher(layout, progress);
    if (!request.keyFile.isEmpty())
        publisher.SetSignature(&key, version, now);
    const bool published
        = request.manifestOnly ? publisher.PublishManifestOnly(tree) : publisher.Publish(tree);
    if (!published)
        return Error(ExitIoError, publisher.errorString());

    if (!request.quiet) {
        const qsizetype folders = tree.folders().size();
        Print(stdout,
              QStringLiteral("published %1 %2 (%3) from %4 %5")
                  .arg(tree.fileCount())
                  .arg(QLatin1String(tree.fileCount() == 1 ? "file" : "files"))
                  .arg(SizeText(tree.byteCount()))
                  .arg(folders)
                  .arg(QLatin1String(folders == 1 ? "folder" : "folders")));
        Print(stdout,
              QStringLiteral("manifest: %1 (%2)")
                  .arg(layout.manifestFile(), SizeText(publisher.manifestSize())));
        if (!request.manifestOnly)
            Print(stdout, QStringLiteral("files:    %1").arg(layout.filesFolder()));
        if (!request.keyFile.isEmpty())
            Print(stdout,
                  QStringLiteral("signed:   %1 (version %2)").arg(signatureFile).arg(version));
    }
    return ExitSuccess;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zey.updater.publish"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("List what an updater would fetch: arguments MANIFEST GAME_DIR."));
    const QCommandLineOption manifestPathOption(
        QStringLiteral("manifest-path"),
        QStringLiteral("URL path of the manifest below MIRROR_DIR; config.ini must give the same "
                       "as RelativePathMajFile. Default: %1.")
            .arg(MirrorLayout::DefaultManifestPath()),
        QStringLiteral("path"), MirrorLayout::DefaultManifestPath());
    const QCommandLineOption filesPathOption(
        QStringLiteral("files-path"),
        QStringLiteral("URL path of the game files below MIRROR_DIR; config.ini must give the "
                       "same as RelativePathFiles. Default: %1.")
            .arg(MirrorLayout::DefaultFilesPath()),
        QStringLiteral("path"), MirrorLayout::DefaultFilesPath());
    const QCommandLineOption excludeOption(
        {QStringLiteral("x"), QStringLiteral("exclude")},
        QStringLiteral("Leave out the files and folders that match the pattern (repeatable). "
                       "Without a slash it matches a name at any depth (*.bak); with one, the "
                       "path from GAME_DIR (/config.ini, saves/*.tmp); a final slash matches "
                       "folders only."),
        QStringLiteral("pattern"));
    const QCommandLineOption noDefaultsOption(
        QStringLiteral("no-default-excludes"),
        QStringLiteral("Also publish the updater's own files, which are left out by default: %1.")
            .arg(ExclusionList::DefaultPatterns().join(QStringLiteral(", "))));
    const QCommandLineOption manifestOnlyOption(
        QStringLiteral("manifest-only"),
        QStringLiteral("Write only the manifest, replacing the old one in one step; the game "
                       "files reach the server some other way."));
    const QCommandLineOption quietOption(
        {QStringLiteral("q"), QStringLiteral("quiet")},
        QStringLiteral("No progress bar and no summary; errors only."));
    const QCommandLineOption signOption(
        QStringLiteral("sign"),
        QStringLiteral("Sign the manifest with the key in the file (made by keygen)."),
        QStringLiteral("keyfile"));
    // Not --version: that one prints the tool's own version.
    const QCommandLineOption manifestVersionOption(
        QStringLiteral("manifest-version"),
        QStringLiteral("With --sign: the version to sign, higher than the one already "
                       "published. Default: one more than it."),
        QStringLiteral("number"));
    parser.addOptions({checkOption, manifestPathOption, filesPathOption, excludeOption,
                       noDefaultsOption, manifestOnlyOption, quietOption, signOption,
                       manifestVersionOption});
    parser.addPositionalArgument(QStringLiteral("GAME_DIR"),
                                 QStringLiteral("The game as players should have it."));
    parser.addPositionalArgument(QStringLiteral("MIRROR_DIR"),
                                 QStringLiteral("The document root of the update server."));
    if (!parser.parse(QCoreApplication::arguments()))
        return Usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        Print(stdout, parser.helpText());
        return ExitSuccess;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }

    const QStringList arguments = parser.positionalArguments();
    // A game folder named keygen is still published as ./keygen.
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("keygen")
        && !parser.isSet(checkOption) && !parser.isSet(signOption))
        return RunKeygen(arguments.at(1));
    if (arguments.size() != 2)
        return Usage(parser.isSet(checkOption) ? QStringLiteral("--check needs MANIFEST GAME_DIR")
                                               : QStringLiteral("needs GAME_DIR MIRROR_DIR"));
    if (parser.isSet(checkOption) && parser.isSet(signOption))
        return Usage(QStringLiteral("--check signs nothing; leave out --sign"));
    if (parser.isSet(checkOption))
        return RunCheck(arguments.at(0), arguments.at(1));

    PublishRequest request;
    request.gameDir = arguments.at(0);
    request.mirrorDir = arguments.at(1);
    request.manifestOnly = parser.isSet(manifestOnlyOption);
    request.quiet = parser.isSet(quietOption);
    request.keyFile = parser.value(signOption);
    if (parser.isSet(signOption) && request.keyFile.isEmpty())
        return Usage(QStringLiteral("--sign needs a key file"));
    if (parser.isSet(manifestVersionOption)) {
        if (request.keyFile.isEmpty())
            return Usage(QStringLiteral("--manifest-version needs --sign"));
        bool ok = false;
        const QString text = parser.value(manifestVersionOption);
        const quint64 number = text.toULongLong(&ok);
        if (!ok || text.isEmpty() || !text.at(0).isDigit())
            return Usage(QStringLiteral("--manifest-version %1 is no version number").arg(text));
        request.manifestVersion = number;
    }
    QString error;
    if (!request.layout.Set(request.mirrorDir, parser.value(manifestPathOption),
                            parser.value(filesPathOption), &error))
        return Usage(error);
    QString bad;
    if (!parser.isSet(noDefaultsOption)) {
        for (const QString &pattern : ExclusionList::DefaultPatterns())
            request.exclusions.Add(pattern, &bad, Qt::CaseInsensitive);
    }
    for (const QString &pattern : parser.values(excludeOption)) {
        if (!request.exclusions.Add(pattern, &bad))
            return Usage(QStringLiteral("the exclusion pattern '%1' cannot be used").arg(bad));
    }
    return RunPublish(request);
}
