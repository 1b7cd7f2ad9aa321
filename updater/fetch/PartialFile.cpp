#include "PartialFile.h"

#include "OpenFile.h"
#include "RangedPartial.h"
#include "update/WriteBehindFile.h"

#include "blockmap/BlockRebuild.h"
#include "update/BodyWriter.h"
#include "update/TemporaryFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

constexpr char StateMagic[] = "zey.updater partial file 1\n";

QByteArray ReadSmallFile(const QString &path)
{
    // Opened as a plain file only, never through a link nor waiting on a pipe.
    QFile file;
    return OpenOldCopy(file, path) && file.size() <= 4096 ? file.read(4096) : QByteArray();
}

// The bytes a file of the updater's own takes on disk: ranges not yet received are holes
// where the file system has them.
qint64 AllocatedBytes(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return qMin<qint64>(status.st_size, qint64(status.st_blocks) * 512);
#else
    const QFileInfo info(path);
    return info.isSymLink() || !info.isFile() ? 0 : info.size();
#endif
}

// The words for an open that failed: QFile's where it made the call, else the system's.
QString OpenFailure(const QFile &file)
{
    return file.error() != QFileDevice::NoError ? file.errorString() : qt_error_string(errno);
}

} // namespace

qint64 PartialFile::HeldBytes(const QString &folder, const QString &relativePath,
                              const QString &key, qint64 size)
{
    const PartialFile partial(folder, relativePath, key, size);
    const qint64 held = AllocatedBytes(partial.dataPath())
        + AllocatedBytes(RangedPartial(partial.basePath(), key, size).dataPath());
    return qBound<qint64>(0, held, size);
}

PartialFile::PartialFile(const QString &resumeFolder, const QString &relativePath,
                         const QString &fileKey, qint64 fileSize)
    : folder(resumeFolder)
    , key(fileKey.toUpper())
    , size(fileSize)
{
    const QByteArray pathHash
        = QCryptographicHash::hash(relativePath.toUtf8(), QCryptographicHash::Sha1).toHex();
    base = folder + QLatin1Char('/') + key + QLatin1Char('-')
        + QString::fromLatin1(pathHash.left(16));
}

PartialFile::~PartialFile()
{
    behind.reset();
    file.close();
}

QByteArray PartialFile::StateText(const QByteArray &validator) const
{
    return QByteArray(StateMagic) + "key: " + key.toLatin1() + "\nsize: " + QByteArray::number(size)
        + "\nvalidator: " + validator + '\n';
}

void PartialFile::UseOwnName(const QString &suffix)
{
    base += QLatin1Char('-') + suffix;
    ownName = true;
}

bool PartialFile::Refuse(const QString &why)
{
    reason = why;
    return false;
}

QString PartialFile::errorString() const
{
    return behind && behind->failed() ? behind->errorString() : reason;
}

bool PartialFile::Open()
{
    if (!MakeTemporaryFolder(folder))
        return Refuse(qt_error_string(errno));
    const QByteArray state = ownName ? QByteArray() : ReadSmallFile(statePath());
    const QFileInfo data(dataPath());
    held = 0;
    copyValidator.clear();
    if (!state.isEmpty() && !data.isSymLink() && data.isFile()) {
        const QByteArray validator = state.mid(state.lastIndexOf("validator: ") + 11).chopped(1);
        if (state == StateText(validator) && !validator.isEmpty() && data.size() <= size) {
            held = data.size();
            copyValidator = validator;
        }
    }
    if (held > 0 && OpenOwnFile(file, dataPath(), false))
        return true;
    // Nothing kept, or what stands there is no file of the updater's own: start afresh.
    held = 0;
    copyValidator.clear();
    QFile::remove(statePath());
    return OpenOwnFile(file, dataPath(), true) || Refuse(OpenFailure(file));
}

// Written anew in one call and never synced: a state that a kill or a power cut leaves short
// does not read as one and is dropped, so the file is fetched afresh. A sync would cost the
// window's thread a journal commit (about 2 ms) per big file.
bool PartialFile::WriteState(const QByteArray &validator)
{
    QFile state;
    const QByteArray text = StateText(validator);
    return OpenOwnFile(state, statePath(), true) && state.write(text) == text.size();
}

bool PartialFile::Continue()
{
    resumable = true;
    behind = std::make_unique<WriteBehindFile>(file, held);
    return true;
}

bool PartialFile::StartOver(const QByteArray &validator)
{
    held = 0;
    copyValidator = validator;
    // Without a validator a later attempt could not tell whether the server's copy changed.
    resumable = !validator.isEmpty() && !ownName;
    QFile::remove(statePath());
    behind.reset();
    // Truncated only when there is something to drop: ext4 writes a truncated file out when
    // it is closed, which for a big file is a second of the closing thread's time.
    if (file.size() > 0 && !file.resize(0))
        return Refuse(file.errorString());
    behind = std::make_unique<WriteBehindFile>(file, 0);
    return !resumable || WriteState(validator) || Refuse(qt_error_string(errno));
}

bool PartialFile::Write(const char *data, qint64 count)
{
    if (held + count > size)
        return false; // more than the file the manifest names
    if (!behind || !behind->Write(held, data, count))
        return false;
    held += count;
    return true;
}

PartialFile::Outcome PartialFile::Commit(const QString &target)
{
    if (behind && !behind->Flush()) {
        reason = behind->errorString();
        Drop();
        return Outcome::WriteFailed;
    }
    // Hashed behind the writes, unless the bytes were all there when the file was opened.
    const bool matches = (behind ? behind->Key(held) : KeyOfDevice(file)) == key.toLatin1();
    behind.reset();
    file.close();
    if (!matches) {
        Drop();
        return Outcome::DigestMismatch;
    }
    QFile::remove(statePath());
    // The placement makes the target's folders, none of them through a link.
    if (!PlaceBigFile(dataPath(), target, &reason)) {
        QFile::remove(dataPath());
        return Outcome::WriteFailed;
    }
    return Outcome::Committed;
}

void PartialFile::Keep()
{
    // What is on disk is what the next attempt goes on from.
    if (behind)
        behind->Flush();
    behind.reset();
    file.close();
    if (!resumable || held == 0)
        Drop();
}

void PartialFile::Drop()
{
    behind.reset();
    file.close();
    QFile::remove(statePath());
    QFile::remove(dataPath());
    held = 0;
}
