#include "MirrorPublisher.h"

#include "BlockMapWriter.h"
#include "GameTree.h"
#include "ManifestXml.h"
#include "MirrorFolder.h"
#include "PlainFile.h"
#include "ProgressBar.h"
#include "SignPublication.h"
#include "StagingTree.h"

#include "manifest/Sha1Digest.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path of a file or folder of the publication below the folder that is placed as a whole.
QString Below(const QString &path, const QString &placeAt)
{
    return path.size() > placeAt.size() ? path.mid(placeAt.size() + 1) : QString();
}

} // namespace

MirrorPublisher::MirrorPublisher(const MirrorLayout &mirrorLayout, ProgressBar &progressBar)
    : layout(mirrorLayout)
    , progress(progressBar)
{
}

void MirrorPublisher::SetSignature(const SigningKey *key, quint64 version,
                                   const QDateTime &published)
{
    signingKey = key;
    signatureVersion = version;
    publicationTime = published;
}

bool MirrorPublisher::FindPlace(Place *place)
{
    const QStringList parts = layout.replacedParts();
    if (parts.isEmpty())
        return Fail(QStringLiteral("MIRROR_DIR itself is never replaced"));
    QString message;
    FileHandle parent = OpenMirrorDir(layout.mirrorDir(), false, &message);
    place->path = layout.mirrorDir();
    if (!parent.isOpen()) {
        if (errno != ENOENT)
            return Fail(message);
        // MIRROR_DIR is new, made whole from the highest folder of its path that is missing.
        while (!QFileInfo::exists(QFileInfo(place->path).path())
               && QFileInfo(place->path).path() != place->path)
            place->path = QFileInfo(place->path).path();
        place->parent.Reset(::open(QFile::encodeName(QFileInfo(place->path).path()).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        place->name = QFileInfo(place->path).fileName();
        if (!place->parent.isOpen())
            return Fail(QStringLiteral("the folder %1 cannot be opened: %2")
                            .arg(QFileInfo(place->path).path(), ErrnoText()));
        return true;
    }
    // Below MIRROR_DIR each part is reached from its parent's handle: the replaced folder when
    // it exists, else the highest folder on the way to it that does not exist yet.
    qsizetype placed = 0;
    for (; placed + 1 < parts.size(); ++placed) {
        FileHandle next = OpenSubfolder(parent.get(), parts.at(placed));
        if (!next.isOpen() && errno == ENOENT)
            break;
        place->path += QLatin1Char('/') + parts.at(placed);
        if (!next.isOpen())
            return Fail(QStringLiteral("%1 is a symbolic link or not a folder; nothing is "
                                       "written through it")
                            .arg(place->path));
        parent = std::move(next);
    }
    place->name = parts.at(placed);
    place->path += QLatin1Char('/') + place->name;
    struct stat status { };
    place->replace = fstatat(parent.get(), QFile::encodeName(place->name).constData(), &status,
                             AT_SYMLINK_NOFOLLOW)
        == 0;
    if (place->replace && !S_ISDIR(status.st_mode))
        return Fail(QStringLiteral("%1 exists and is not a folder").arg(place->path));
    place->parent = std::move(parent);
    return true;
}

bool MirrorPublisher::Publish(GameTree &tree)
{
    // The folder that is created or replaced as a whole, and the handle of the folder that
    // holds it: the new tree is built and placed through that handle.
    Place place;
    if (!FindPlace(&place))
        return false;
    const QString placeAt = place.path;
    QString message;
    StagingTree staging;
    if (!staging.Create(place.parent.get(), QFileInfo(placeAt).path(),
                        QStringLiteral(".%1.publish-").arg(place.name), &message))
        return Fail(QStringLiteral("cannot create a folder beside %1: %2").arg(placeAt, message));
    if (!HashFiles(tree, &staging, Below(layout.filesFolder(), placeAt))
        || !WriteManifest(tree, &staging, Below(layout.manifestFile(), placeAt)))
        return false;
    return MoveIntoPlace(staging, place.parent.get(), place.name, place.replace);
}

bool MirrorPublisher::PublishManifestOnly(GameTree &tree)
{
    return HashFiles(tree, nullptr, QString()) && WriteManifest(tree, nullptr, QString());
}

bool MirrorPublisher::HashFiles(GameTree &tree, StagingTree *staging, const QString &filesFolder)
{
    progress.Start(tree.fileCount(), tree.byteCount());
    const QSet<QString> taken = BlockMapWriter::TakenPaths(tree.folders());
    for (GameFolder &folder : tree.folders()) {
        const QString prefix
            = folder.relativePath.isEmpty() ? QString() : folder.relativePath + QLatin1Char('/');
        const QString copyPrefix
            = filesFolder.isEmpty() ? prefix : filesFolder + QLatin1Char('/') + prefix;
        for (GameFile &file : folder.files) {
            const bool mapAllowed
                = !taken.contains(BlockMapWriter::MapPathOf(prefix + file.name).toCaseFolded());
            if (!PublishFile(tree, staging, staging ? copyPrefix + file.name : QString(),
                             mapAllowed, &file))
                return false;
            progress.FileDone();
        }
    }
    progress.Finish();
    return true;
}

bool MirrorPublisher::PublishFile(const GameTree &tree, StagingTree *staging, const QString &copy,
                                  bool mapAllowed, GameFile *file)
{
    QString message;
    const FileHandle input = tree.OpenFile(*file, &message);
    if (!input.isOpen())
        return Fail(message);
    FileHandle output;
    if (staging) {
        output = staging->CreateFile(copy, &message);
        if (!output.isOpen())
            return Fail(message);
    }
    // The size when opened bounds the copy: a file that grows or shrinks meanwhile is caught,
    // and one that never stops growing cannot keep the copy going.
    struct stat status { };
    if (::fstat(input.get(), &status) != 0)
        return Fail(QStringLiteral("%1: cannot be read: %2").arg(file->shownPath, ErrnoText()));
    file->size = status.st_size;
    BlockMapWriter blockMap(copy, file->size, mapAllowed);
    if (!CopyAndHash(input, output, file, blockMap))
        return false;
    const QByteArray map = blockMap.Finish(file->key, file->size);
    if (!map.isEmpty() && !staging->WriteFile(blockMap.mapPath(), map, &message))
        return Fail(message);
    return true;
}

bool MirrorPublisher::CopyAndHash(const FileHandle &input, const FileHandle &output, GameFile *file,
                                  BlockMapWriter &blockMap)
{
    // The updater's own digest, fed as the bytes are copied from the handle that was checked:
    // the key is that of exactly the bytes published.
    Sha1Digest digest;
    digest.Restart();
    QByteArray buffer(Sha1Digest::ReadChunkSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // One byte beyond the size tells a file that grew from one that ended there.
        const qint64 wanted = qMin<qint64>(buffer.size(), file->size - total + 1);
        const ssize_t count = ::read(input.get(), buffer.data(), size_t(wanted));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Fail(QStringLiteral("%1: reading failed: %2").arg(file->shownPath, ErrnoText()));
        if (count == 0 || total + count > file->size) {
            if (count == 0 && total == file->size)
                break;
            return Fail(
                QStringLiteral("%1: changed while it was being copied").arg(file->shownPath));
        }
        digest.AddBytes(buffer.constData(), static_cast<quint32>(count));
        blockMap.AddBytes(buffer.constData(), count);
        if (output.isOpen() && !WriteAll(output.get(), buffer.constData(), count))
            return Fail(QStringLiteral("%1: its copy cannot be written: %2")
                            .arg(file->shownPath, ErrnoText()));
        total += count;
        progress.AddBytes(count);
    }
    digest.Finish();
    QByteArray text;
    digest.FormatDigestInto(text, Sha1Digest::PlainHex);
    file->key = QString::fromLatin1(text);
    return true;
}

bool MirrorPublisher::WriteManifest(const GameTree &tree, StagingTree *staging, const QString &path)
{
    const QByteArray compressed = CompressManifest(ManifestXml(tree.folders()));
    if (compressed.isEmpty())
        return Fail(QStringLiteral("compressing the manifest failed"));
    // The bytes just compressed are signed, never a file read back: whatever stands at the
    // path may have been put there by someone else.
    QString message;
    QByteArray signature;
    if (signingKey) {
        signature = SignatureFileFor(compressed, *signingKey, signatureVersion, publicationTime,
                                     &message);
        if (signature.isEmpty())
            return Fail(message);
    }
    bool written = false;
    if (staging) {
        written = staging->WriteFile(path, compressed, &message)
            && (!signingKey
                || staging->WriteFile(path + QStringLiteral(".sig"), signature, &message));
    } else {
        const FileHandle mirror = OpenMirrorDir(layout.mirrorDir(), true, &message);
        FileHandle folder;
        if (!mirror.isOpen()
            || ReachFolder(mirror.get(), layout.mirrorDir(), layout.manifestFolderParts(), true,
                           &folder, &message)
                != FolderReach::Opened)
            return Fail(message);
        const QString name = layout.manifestName();
        const QString signatureName = name + QStringLiteral(".sig");
        const QString shown = layout.manifestFile();
        written = ReplaceFileAt(folder.get(), name, shown, compressed, &message)
            && (!signingKey
                || ReplaceFileAt(folder.get(), signatureName, shown + QStringLiteral(".sig"),
                                 signature, &message));
    }
    if (!written)
        return Fail(message);
    manifestBytes = compressed.size();
    return true;
}

bool MirrorPublisher::MoveIntoPlace(StagingTree &staging, int parent, const QString &name,
                                    bool replace)
{
    const QByteArray staged = QFile::encodeName(staging.name());
    const QByteArray target = QFile::encodeName(name);
    const QString shownTarget = QFileInfo(staging.path()).path() + QLatin1Char('/') + name;
    if (!replace) {
        if (renameat(parent, staged.constData(), parent, target.constData()) != 0)
            return Fail(QStringLiteral("cannot move the new publication to %1").arg(shownTarget));
        staging.Keep();
        return true;
    }
    QString old = staging.name(); // where the previous publication ends up, to be removed
#ifdef Q_OS_LINUX
    // One atomic step: the server sees either the old tree or the new one.
    const bool exchanged
        = renameat2(parent, staged.constData(), parent, target.constData(), RENAME_EXCHANGE) == 0;
#else
    const bool exchanged = false;
#endif
    if (!exchanged) {
        // Without an exchange: the old tree aside, the new one in, the old one back on failure.
        old += QStringLiteral("-old");
        const QByteArray aside = QFile::encodeName(old);
        if (renameat(parent, target.constData(), parent, aside.constData()) != 0)
            return Fail(QStringLiteral("cannot move %1 aside").arg(shownTarget));
        if (renameat(parent, staged.constData(), parent, target.constData()) != 0) {
            renameat(parent, aside.constData(), parent, target.constData());
            return Fail(QStringLiteral("cannot move the new publication to %1").arg(shownTarget));
        }
    }
    staging.Keep();
    if (!RemoveTreeAt(parent, old))
        std::fprintf(
            stderr, "zey.updater.publish: the previous publication stays in %s\n",
            QFile::encodeName(QFileInfo(shownTarget).path() + QLatin1Char('/') + old).constData());
    return true;
}

bool MirrorPublisher::Fail(const QString &message)
{
    progress.Finish();
    error = message;
    return false;
}
