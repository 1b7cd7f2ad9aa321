#include "MirrorPublisher.h"

#include "BlockMapWriter.h"
#include "GameTree.h"
#include "ManifestXml.h"
#include "PlainFile.h"
#include "ProgressBar.h"
#include "SignPublication.h"
#include "StagingTree.h"

#include "manifest/Sha1Digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString ParentOf(const QString &path)
{
    return QFileInfo(path).path();
}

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

bool MirrorPublisher::Publish(GameTree &tree)
{
    // The folder that is created or replaced as a whole: the replaced folder when it exists,
    // else the highest folder on the way to it that does not exist yet.
    const QString replaced = layout.replacedFolder();
    QString placeAt = replaced;
    const bool replace = QFileInfo::exists(replaced) || QFileInfo(replaced).isSymLink();
    if (replace) {
        const QFileInfo info(replaced);
        if (info.isSymLink() || !info.isDir())
            return Fail(QStringLiteral("%1 exists and is not a folder").arg(replaced));
    } else {
        while (placeAt != layout.mirrorDir() && !QFileInfo::exists(ParentOf(placeAt)))
            placeAt = ParentOf(placeAt);
        if (!QFileInfo(ParentOf(placeAt)).isDir())
            return Fail(QStringLiteral("the folder %1 does not exist").arg(ParentOf(placeAt)));
    }

    const QFileInfo where(placeAt);
    StagingTree staging;
    QString message;
    if (!staging.Create(where.path() + QStringLiteral("/.") + where.fileName()
                            + QStringLiteral(".publish-XXXXXX"),
                        &message))
        return Fail(QStringLiteral("cannot create a folder beside %1: %2").arg(placeAt, message));
    if (!HashFiles(tree, &staging, Below(layout.filesFolder(), placeAt))
        || !WriteManifest(tree, &staging, Below(layout.manifestFile(), placeAt)))
        return false;

    if (!replace) {
        if (!QDir().rename(staging.path(), placeAt))
            return Fail(QStringLiteral("cannot move the new publication to %1").arg(placeAt));
        staging.Keep();
        return true;
    }
    return MoveIntoPlace(staging, placeAt);
}

bool MirrorPublisher::PublishManifestOnly(GameTree &tree)
{
    return HashFiles(tree, nullptr, QString())
        && WriteManifest(tree, nullptr, layout.manifestFile());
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
        const ssize_t count = ::read(input.get(), buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Fail(QStringLiteral("%1: reading failed: %2").arg(file->shownPath, ErrnoText()));
        if (count == 0)
            break;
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
    file->size = total;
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
    const QString signaturePath = path + QStringLiteral(".sig");
    bool written = false;
    if (staging) {
        written = staging->WriteFile(path, compressed, &message)
            && (!signingKey || staging->WriteFile(signaturePath, signature, &message));
    } else {
        if (!QDir().mkpath(ParentOf(path)))
            return Fail(QStringLiteral("cannot create the folder %1").arg(ParentOf(path)));
        written = ReplaceFile(path, compressed, &message)
            && (!signingKey || ReplaceFile(signaturePath, signature, &message));
    }
    if (!written)
        return Fail(message);
    manifestBytes = compressed.size();
    return true;
}

bool MirrorPublisher::MoveIntoPlace(StagingTree &staging, const QString &target)
{
    const QString staged = staging.path();
    QString old = staged; // where the previous publication ends up, to be removed
#ifdef Q_OS_LINUX
    // One atomic step: the server sees either the old tree or the new one.
    const bool exchanged = renameat2(AT_FDCWD, QFile::encodeName(staged).constData(), AT_FDCWD,
                                     QFile::encodeName(target).constData(), RENAME_EXCHANGE)
        == 0;
#else
    const bool exchanged = false;
#endif
    if (!exchanged) {
        // Without an exchange: the old tree aside, the new one in, the old one back on failure.
        old = staged + QStringLiteral("-old");
        if (!QDir().rename(target, old))
            return Fail(QStringLiteral("cannot move %1 aside").arg(target));
        if (!QDir().rename(staged, target)) {
            QDir().rename(old, target);
            return Fail(QStringLiteral("cannot move the new publication to %1").arg(target));
        }
    }
    staging.Keep();
    if (!RemoveTree(old))
        std::fprintf(stderr, "zey.updater.publish: the previous publication stays in %s\n",
                     QFile::encodeName(old).constData());
    return true;
}

bool MirrorPublisher::Fail(const QString &message)
{
    progress.Finish();
    error = message;
    return false;
}
