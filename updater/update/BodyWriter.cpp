#include "BodyWriter.h"

#include "PlaceFile.h"
#include "TemporaryFolder.h"
#include "WriteBehindFile.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>

#ifndef Q_OS_WIN
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>
#endif

// Nothing here syncs the file to disk: the body's digest is checked before it takes the
// target's place, and a sync per file would cost more than the transfer of a small file. A
// power cut that loses a written file's bytes shows at the next start when it also changes
// the file's size or times, as it does on file systems that write data before metadata;
// otherwise only a run with --verify finds it.

namespace {

// Bodies written behind at this moment, in every thread.
std::atomic<int> bodiesBehind {0};

// The system's words for the QFile call that just failed: QFile's own text is only "Unknown
// error" when its buffer's flush failed (a full disk at close).
QString FailureReason(const QFile &file)
{
#ifdef Q_OS_WIN
    return file.errorString();
#else
    const QString system = errno != 0 ? qt_error_string(errno) : QString();
    return !system.isEmpty() ? system : file.errorString();
#endif
}

} // namespace

BodyWriter::BodyWriter(const QString &targetPath, const QString &temporaryFolder)
    : path(targetPath)
    , folder(temporaryFolder)
{
    digest.Restart();
}

BodyWriter::~BodyWriter()
{
    discard();
}

bool BodyWriter::IsDigestKey(const QString &key)
{
    static const QRegularExpression sha1(QStringLiteral("\\A[0-9A-Fa-f]{40}\\z"));
    return sha1.match(key).hasMatch();
}

bool BodyWriter::ensureOpen()
{
    if (opened || failed)
        return !failed;
    opened = true;
    // The target's folders are made only once bytes are to be kept: a body that never comes
    // leaves the game folder as it was.
    int keptMode = -1;
    const bool temporaryOpen = MakeTemporaryFolder(folder)
        && (openTemporary()
            || (MakeTemporaryFolder(folder, FolderCheck::LookAgain) && openTemporary()));
    if (!temporaryOpen || !MakeTargetFolders(temporaryPath, path, &keptMode)) {
        reason = file.error() != QFileDevice::NoError ? file.errorString() : qt_error_string(errno);
        failed = true;
        return false;
    }
    // A replaced file keeps its permissions (an executable stays executable); a link standing
    // at the target is replaced, never looked through.
#ifdef Q_OS_WIN
    const QFileInfo target(path);
    if (target.isFile() && !target.isSymLink())
        file.setPermissions(target.permissions());
#else
    if (keptMode >= 0)
        ::fchmod(file.handle(), mode_t(keptMode));
#endif
    return true;
}

// A fresh name in the temporary folder, created only if nothing stands there (no link is
// followed). One game folder takes one updater at a time: the start and the end of a run
// empty the whole temporary folder, a second updater's bodies with it.
bool BodyWriter::openTemporary()
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = QStringLiteral("body-%1").arg(QRandomGenerator::global()->generate64(),
                                                           16, 16, QLatin1Char('0'));
#ifdef Q_OS_WIN
        file.setFileName(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            temporaryPath = file.fileName();
            return true;
        }
        if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink())
            return false; // not a name clash: the folder cannot take files
#else
        const int fd = CreateTemporaryFile(folder, name);
        if (fd >= 0) {
            if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                           QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                return false;
            }
            temporaryPath = folder + QLatin1Char('/') + name;
            return true;
        }
        if (errno != EEXIST)
            return false; // not a name clash: the folder cannot take files
#endif
    }
    return false;
}

void BodyWriter::write(const QByteArray &bytes)
{
    const qint64 offset = received;
    received += bytes.size();
    if (bytes.isEmpty() || !ensureOpen())
        return;
    if (keeping)
        kept += bytes;
    if (behind) {
        if (!behind->Write(offset, bytes.constData(), bytes.size())) {
            reason = behind->errorString();
            failed = true;
        }
        return;
    }
    digest.AddBytes(reinterpret_cast<const unsigned char *>(bytes.constData()),
                    static_cast<quint32>(bytes.size()));
    if (unwritten.isEmpty() && bytes.size() >= WriteSize)
        writeOut(bytes.constData(), bytes.size());
    else
        unwritten.append(bytes);
    if (unwritten.size() >= WriteSize)
        flushUnwritten();
    if (received >= BehindFrom && !behindRefused)
        writeBehind();
}

// A long body: from here on its bytes are written and hashed by two threads of their own, so
// this thread only copies them; the hash goes on from the digest so far. A few bodies at once
// are enough to keep the disk and the cores busy, and each holds buffers of its own, so past
// them a body stays on this thread (and asks again at its next bytes). When the system cannot
// start the threads, the body stays on this thread to its end.
void BodyWriter::writeBehind()
{
    int count = bodiesBehind.load();
    do {
        if (count >= MaxBodiesBehind)
            return;
    } while (!bodiesBehind.compare_exchange_weak(count, count + 1));
    if (flushUnwritten())
        behind = WriteBehindFile::Start(file, received, &digest);
    if (!behind) {
        --bodiesBehind;
        behindRefused = true;
        return;
    }
    unwritten = QByteArray();
}

void BodyWriter::endBehind()
{
    if (!behind)
        return;
    behind.reset(); // its threads no longer use the file
    --bodiesBehind;
}

bool BodyWriter::flushUnwritten()
{
    if (!unwritten.isEmpty() && !failed)
        writeOut(unwritten.constData(), unwritten.size());
    unwritten.resize(0); // keeps its memory for the next bytes
    return !failed;
}

void BodyWriter::writeOut(const char *data, qint64 size)
{
    if (file.write(data, size) != size) {
        reason = FailureReason(file);
        failed = true;
    }
}

BodyWriter::Outcome BodyWriter::commit(const QString &expectedKey)
{
    if (!ensureOpen() || !flushUnwritten() || !finishDigest()) {
        discard(); // the target is untouched
        return Outcome::WriteFailed;
    }
    if (IsDigestKey(expectedKey)
        && QString::fromLatin1(digestHex).compare(expectedKey, Qt::CaseInsensitive) != 0) {
        discard();
        return Outcome::DigestMismatch;
    }
    const bool replaced = replaceTarget();
    if (!replaced)
        discard();
    done = true;
    return replaced ? Outcome::Committed : Outcome::WriteFailed;
}

// The body's SHA-1 once every byte is in the file; false when a write or the read back
// failed.
bool BodyWriter::finishDigest()
{
    digestHex.clear();
    if (!behind) {
        digest.Finish();
        digest.FormatDigestInto(digestHex, Sha1Digest::PlainHex);
        return true;
    }
    digestHex = behind->Key(received);
    if (digestHex.isEmpty()) {
        reason = behind->errorString();
        failed = true;
    }
    endBehind();
    return !failed;
}

BodyWriter::Ending BodyWriter::end(bool keep, const QString &expectedKey)
{
    Ending ending;
    if (keep)
        ending.outcome = commit(expectedKey);
    else
        discard();
    ending.errorString = reason;
    ending.digestText = digestHex;
    ending.writtenStamp = stamp;
    return ending;
}

// Renames the closed temporary file over the target: whatever stood there (a file, a link)
// is replaced in one step, an empty folder too (one that holds anything stays, and the commit
// fails). A failure leaves its reason, from the step that failed.
bool BodyWriter::replaceTarget()
{
    file.unsetError();
#ifndef Q_OS_WIN
    // Kept across the rename: the stamp is that of the file written, whatever comes to stand
    // under its name afterwards.
    const int written = ::dup(file.handle());
#endif
    file.close();
    FileStamp copied;
    Placement placed = Placement::Failed;
    if (file.error() != QFileDevice::NoError)
        reason = FailureReason(file);
    else
        placed = PlaceOver(temporaryPath, path, &copied, &reason);
    if (placed == Placement::Copied)
        stamp = copied;
#ifdef Q_OS_WIN
    if (placed == Placement::Renamed)
        stamp = StampOfPath(path);
#else
    struct stat status;
    if (placed == Placement::Renamed && written >= 0 && ::fstat(written, &status) == 0)
        stamp = StampOfStatus(status);
    if (written >= 0)
        ::close(written);
#endif
    return placed != Placement::Failed;
}

BodyWriter::Placement BodyWriter::PlaceOver(const QString &from, const QString &to,
                                            FileStamp *copiedStamp, QString *why)
{
    int error = 0;
    switch (PlaceFile(from, to, copiedStamp, false, &error)) {
    case FilePlacement::Renamed:
        return Placement::Renamed;
    case FilePlacement::Copied:
        return Placement::Copied;
    case FilePlacement::Failed:
        break;
    }
    if (why)
        *why = qt_error_string(error);
    return Placement::Failed;
}

void BodyWriter::discard()
{
    if (done)
        return;
    done = true;
    endBehind();
    file.close();
    if (!temporaryPath.isEmpty())
        QFile::remove(temporaryPath);
}
