/*
 * Runs one publication from request to exit code, with the checks ordered so that cheap ones fail
 * first and nothing is written until all have passed. The folders are compared, the key and
 * version settled, the way into the mirror probed, and the game walked and matched against the
 * layout. Only then does the publisher get the tree, the progress display and, when a key file is
 * given, the signature data. A wrong request ends through Usage, a failed read or write with
 * ExitIoError, and unpublishable game content with ExitRefused.
 */
#include "RunPublish.h"

#include "ExitCode.h"
#include "GameTree.h"
#include "ManifestXml.h"
#include "MirrorFolder.h"
#include "MirrorPublisher.h"
#include "ProgressBar.h"
#include "SignPublication.h"
#include "SigningKey.h"
#include "ToolOutput.h"

#include "update/DecompressFile.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// Why GAME_DIR and MIRROR_DIR cannot be published as asked; empty when they can. game is
// GAME_DIR's canonical path.
QString FolderProblem(const PublishRequest &request, const QString &game)
{
    const MirrorLayout &layout = request.layout;
    if (request.manifestOnly) {
        // The server may serve GAME_DIR itself; then only the manifest must stay out of the game.
        const QString manifest = layout.manifestFile();
        // The exclusions are asked with the path relative to the game: for /srv/game and
        // /srv/game/updatefile.comp, mid() skips the folder and its slash and leaves
        // updatefile.comp.
        if (IsWithin(manifest, game)
            && !request.exclusions.Excludes(manifest.mid(game.size() + 1), false))
            return QStringLiteral("the manifest %1 lies inside GAME_DIR and would be published "
                                  "as a game file; leave it out with -x")
                .arg(manifest);
        // The remaining checks concern the folder that a full publication replaces, which this
        // mode does not touch.
        return {};
    }
    if (layout.replacedParts().isEmpty())
        return QStringLiteral("the manifest path %1 and the files path %2 share no folder below "
                              "MIRROR_DIR: publishing replaces the folder that holds both, and "
                              "never MIRROR_DIR itself")
            .arg(layout.manifestPath(), layout.filesPath());
    if (IsWithin(layout.mirrorDir(), game))
        return QStringLiteral("MIRROR_DIR %1 lies inside GAME_DIR %2: the mirror would be "
                              "published as part of the game")
            .arg(request.mirrorDir, request.gameDir);
    // The reverse nesting is as bad: the game would stand inside the folder that is swapped out,
    // and the source would go with it.
    if (IsWithin(game, layout.replacedFolder()))
        return QStringLiteral("GAME_DIR %1 lies inside %2, which publishing replaces")
            .arg(request.gameDir, layout.replacedFolder());
    return {};
}

// A link or a file on the way to the folders that publishing writes, found before the game is
// walked; the writing itself refuses one planted later.
QString MirrorPathProblem(const PublishRequest &request)
{
    const MirrorLayout &layout = request.layout;
    QString problem;
    const FileHandle mirror = OpenMirrorDir(layout.mirrorDir(), false, &problem);
    if (!mirror.isOpen())
        return {}; // created when published
    FileHandle folder;
    const QStringList parts
        = request.manifestOnly ? layout.manifestFolderParts() : layout.replacedParts();
    // Only a refusal counts here. Folders that do not exist yet are no problem, so a first
    // publication passes.
    if (ReachFolder(mirror.get(), layout.mirrorDir(), parts, false, &folder, &problem)
        == FolderReach::Refused)
        return problem;
    return {};
}

// Game files where the manifest goes (when it lies below the files path), and a manifest
// too large for the updater.
QStringList LayoutProblems(const PublishRequest &request, const GameTree &tree)
{
    QStringList problems;
    // Empty when the manifest lies outside the files path; no game file can then collide with it,
    // and the test in the loop is skipped.
    const QString manifestInFiles = request.layout.manifestBelowFiles();
    for (const GameFolder &folder : tree.folders()) {
        for (const GameFile &file : folder.files) {
            const QString path = folder.relativePath.isEmpty()
                ? file.name
                : folder.relativePath + QLatin1Char('/') + file.name;
            // Checked in both directions. With the manifest at a/b, a game file a/b/c would need a
            // folder where the manifest stands, and a game file named a would stand where the
            // manifest needs a folder.
            if (!manifestInFiles.isEmpty()
                && (IsWithin(manifestInFiles, path) || IsWithin(path, manifestInFiles)))
                problems.append(QStringLiteral("%1: lies where the manifest goes (%2)")
                                    .arg(file.shownPath, request.layout.manifestPath()));
        }
    }
    // Measured from the tree before anything is written, so an oversized manifest is a refusal
    // like the others and not a failure halfway through.
    if (ManifestXmlSize(tree.folders()) > ManifestSizeLimit)
        problems.append(QStringLiteral("the manifest of %1 files would be larger than the %2 "
                                       "that the updater unpacks")
                            .arg(tree.fileCount())
                            .arg(SizeText(ManifestSizeLimit)));
    return problems;
}

void PrintSummary(const PublishRequest &request, const GameTree &tree,
                  const MirrorPublisher &publisher, quint64 version)
{
    const qsizetype folders = tree.folders().size();
    Print(stdout,
          QStringLiteral("published %1 %2 (%3) from %4 %5")
              .arg(tree.fileCount())
              .arg(QLatin1String(tree.fileCount() == 1 ? "file" : "files"))
              .arg(SizeText(tree.byteCount()))
              .arg(folders)
              .arg(QLatin1String(folders == 1 ? "folder" : "folders")));
    const MirrorLayout &layout = request.layout;
    Print(stdout,
          QStringLiteral("manifest: %1 (%2)")
              .arg(layout.manifestFile(), SizeText(publisher.manifestSize())));
    if (!request.manifestOnly)
        Print(stdout, QStringLiteral("files:    %1").arg(layout.filesFolder()));
    if (!request.keyFile.isEmpty())
        Print(stdout,
              QStringLiteral("signed:   %1.sig (version %2)")
                  .arg(layout.manifestFile())
                  .arg(version));
}

} // namespace

int RunPublish(const PublishRequest &request)
{
    // Links are resolved so that the nesting checks compare real locations; the result is empty
    // when the path does not exist.
    const QString game = QFileInfo(request.gameDir).canonicalFilePath();
    if (game.isEmpty() || !QFileInfo(game).isDir())
        return Usage(QStringLiteral("GAME_DIR %1 is not a folder").arg(request.gameDir));
    const QString folderProblem = FolderProblem(request, game);
    if (!folderProblem.isEmpty())
        return Usage(folderProblem);

    // The key and the version are settled before anything is read or written.
    SigningKey key;
    // Stays 0 and unused when there is no key file.
    quint64 version = 0;
    // Taken once, so that the version and the signed publication time come from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString error;
    // The order matters: the version can be settled only with a key that has been read, because
    // the previous signature is checked against it. Both calls report through the same error text.
    if (!request.keyFile.isEmpty()
        && (!ReadKeyFile(request.keyFile, &key, &error)
            || !PublicationVersion(request.layout, key, request.manifestVersion, now, &version,
                                   &error)))
        return Usage(error);

    const QString mirrorProblem = MirrorPathProblem(request);
    if (!mirrorProblem.isEmpty())
        return Error(ExitIoError, mirrorProblem);

    GameTree tree;
    // Three outcomes are told apart: a walk that cannot be done is a usage error, a failure met on
    // the way is an I/O error, and problems with single files are collected as refusals below.
    if (!tree.Walk(request.gameDir, request.exclusions))
        return Usage(QStringLiteral("GAME_DIR %1 cannot be walked").arg(request.gameDir));
    if (!tree.failure().isEmpty())
        return Error(ExitIoError, tree.failure());
    // Both lists are joined before reporting, so the operator sees all refusals in one run rather
    // than one per attempt.
    const QStringList problems = tree.problems() + LayoutProblems(request, tree);
    if (!problems.isEmpty()) {
        for (const QString &problem : problems)
            Print(stderr, QStringLiteral("refused: %1").arg(Escaped(problem)));
        return Error(ExitRefused,
                     QStringLiteral("%1 refusal(s); nothing was written").arg(problems.size()));
    }

    ProgressBar progress(!request.quiet);
    MirrorPublisher publisher(request.layout, progress);
    // The publisher is given the key's address; the key is a local that outlives the publish call
    // below.
    if (!request.keyFile.isEmpty())
        publisher.SetSignature(&key, version, now);
    const bool published
        = request.manifestOnly ? publisher.PublishManifestOnly(tree) : publisher.Publish(tree);
    if (!published)
        return Error(ExitIoError, publisher.errorString());
    // Quiet silences the progress bar and this summary, but not the errors and refusals above.
    if (!request.quiet)
        PrintSummary(request, tree, publisher, version);
    return ExitSuccess;
}
