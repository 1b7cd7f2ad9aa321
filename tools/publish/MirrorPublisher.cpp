#include "MirrorPublisher.h"

#include "BlockMapWriter.h"
#include "GameTree.h"
#include "ManifestXml.h"
#include "PlainFile.h"
#include "ProgressBar.h"
#include "SignPublication.h"

#include "manifest/Sha1Digest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr QFile::Permissions FolderPermissions = QFile::ReadOwner | QFile::WriteOwner
    | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
constexpr QFile::Permissions FilePermissions
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

// A web server usually reads the mirror as another user: folders 0755, files 0644, whatever
// the umask (a temporary folder starts as 0700).
void MakeServable(const QString &root)
{
    QFile::setPermissions(root, FolderPermissions);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile::setPermissions(path, it.fileInfo().isDir() ? FolderPermissions : FilePermissions);
    }
}

QString ParentOf(const QString &path)
{
    return QFileInfo(path).path();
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
    QTemporaryDir staging(where.path() + QStringLiteral("/.") + where.fileName()
                          + QStringLiteral(".publish-XXXXXX"));
    if (!staging.isValid())
        return Fail(QStringLiteral("cannot create a folder beside %1: %2")
                        .arg(placeAt, staging.errorString()));
    const auto staged
        = [&](const QString &path) { return staging.path() + path.mid(placeAt.size()); };

    if (!HashFiles(tree, staged(layout.filesFolder())))
        return false;
    if (!WriteManifest(tree, staged(layout.manifestFile())))
        return false;
    MakeServable(staging.path());

    if (!replace) {
        if (!QDir().rename(staging.path(), placeAt))
            return Fail(QStringLiteral("cannot move the new publication to %1").arg(placeAt));
        staging.setAutoRemove(false);
        return true;
    }
    return MoveIntoPlace(staging.path(), placeAt);
}

bool MirrorPublisher::PublishManifestOnly(GameTree &tree)
{
    if (!HashFiles(tree, QString()))
        return false;
    return WriteManifest(tree, layout.manifestFile());
}

bool MirrorPublisher::HashFiles(GameTree &tree, const QString &filesFolder)
{
    progress.Start(tree.fileCount(), tree.byteCount());
    const QSet<QString> taken = BlockMapWriter::TakenPaths(tree.folders());
    for (GameFolder &folder : tree.folders()) {
        QString target;
        if (!filesFolder.isEmpty()) {
            target = folder.relativePath.isEmpty()
                ? filesFolder
                : filesFolder + QLatin1Char('/') + folder.relativePath;
            if (!QDir().mkpath(target))
                return Fail(QStringLiteral("cannot create the folder %1").arg(target));
        }
        const QString prefix
            = folder.relativePath.isEmpty() ? QString() : folder.relativePath + QLatin1Char('/');
        for (GameFile &file : folder.files) {
            QString message;
            const FileHandle input = tree.OpenFile(file, &message);
            if (!input.isOpen())
                return Fail(message);
            const QString copy
                = target.isEmpty() ? QString() : target + QLatin1Char('/') + file.name;
            BlockMapWriter blockMap(
                copy, file.size,
                !taken.contains(BlockMapWriter::MapPathOf(prefix + file.name).toCaseFolded()));
            if (!CopyAndHash(input, copy, &file, blockMap))
                return false;
            progress.FileDone();
        }
    }
    progress.Finish();
    return true;
}

bool MirrorPublisher::CopyAndHash(const FileHandle &input, const QString &target, GameFile *file,
                                  BlockMapWriter &blockMap)
{
    QFile output(target);
    if (!target.isEmpty() && !output.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Fail(QStringLiteral("%1: cannot be written: %2").arg(target, output.errorString()));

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
            return Fail(QStringLiteral("%1: reading failed: %2")
                            .arg(file->shownPath, QString::fromLocal8Bit(std::strerror(errno))));
        if (count == 0)
            break;
        digest.AddBytes(buffer.constData(), static_cast<quint32>(count));
        blockMap.AddBytes(buffer.constData(), count);
        if (!target.isEmpty() && output.write(buffer.constData(), count) != count)
            return Fail(QStringLiteral("%1: writing failed: %2").arg(target, output.errorString()));
        total += count;
        progress.AddBytes(count);
    }
    if (!target.isEmpty() && !output.flush())
        return Fail(QStringLiteral("%1: writing failed: %2").arg(target, output.errorString()));
    digest.Finish();
    QByteArray text;
    digest.FormatDigestInto(text, Sha1Digest::PlainHex);
    file->key = QString::fromLatin1(text);
    file->size = total;
    QString message;
    if (!blockMap.Finish(file->key, total, &message))
        return Fail(message);
    return true;
}

bool MirrorPublisher::WriteManifest(const GameTree &tree, const QString &path)
{
    const QByteArray compressed = CompressManifest(ManifestXml(tree.folders()));
    if (compressed.isEmpty())
        return Fail(QStringLiteral("compressing the manifest failed"));
    if (!QDir().mkpath(ParentOf(path)))
        return Fail(QStringLiteral("cannot create the folder %1").arg(ParentOf(path)));
    QString message;
    if (!ReplaceFile(path, compressed, &message))
        return Fail(message);
    manifestBytes = compressed.size();
    if (signingKey) {
        // The bytes just written, never the file read back: whatever stands at the path now
        // may have been put there by someone else.
        if (!WriteSignatureFile(path + QStringLiteral(".sig"), compressed, *signingKey,
                                signatureVersion, publicationTime, &message))
            return Fail(message);
    }
    return true;
}

bool MirrorPublisher::MoveIntoPlace(const QString &staged, const QString &target)
{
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
    if (!QDir(old).removeRecursively())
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
