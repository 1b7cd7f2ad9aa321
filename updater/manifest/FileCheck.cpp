#include "FileCheck.h"

#include "Sha1Digest.h"
#include "StopWait.h"
#include "app/RegularFile.h"

#include <QFile>

bool HashGate::Enter()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!WaitUnlessStopped(freed, lock, scanThread, std::chrono::milliseconds(20),
                           [this] { return free > 0; }))
        return false;
    --free;
    return true;
}

void HashGate::Leave()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++free;
    }
    freed.notify_one();
}

namespace {

// Holds a place at the gate for as long as it lives; no gate, no bound.
class GatePass {
public:
    explicit GatePass(HashGate *at)
        : gate(at && at->Enter() ? at : nullptr)
        , passed(!at || gate)
    {
    }
    ~GatePass()
    {
        if (gate)
            gate->Leave();
    }
    // False when the scan was asked to stop while waiting: the file is left unread.
    bool Passed() const { return passed; }
    GatePass(const GatePass &) = delete;
    GatePass &operator=(const GatePass &) = delete;

private:
    HashGate *const gate;
    const bool passed;
};

} // namespace

FileCheck CheckFile(const QString &localPath, const QString &relativePath, const QString &key,
                    const ScanState *trusted, qsizetype expectedPlace, HashGate *gate)
{
    FileCheck check;
    if (trusted) {
        const ScanState::Entry *known = trusted->Find(relativePath, expectedPlace);
        if (known && trusted->Vouches(*known, StampOfPath(localPath), key)) {
            check.mustFetch = false;
            check.recordable = true;
            check.entry = *known;
            check.trustedPlace = trusted->PlaceOf(*known);
            return check;
        }
    }

    // Opening decides presence: only a regular file is there. A link, a pipe, a device or a
    // folder counts as missing, so the body's rename replaces it and the scan never waits on
    // a pipe or reads a device without end.
    const GatePass pass(gate);
    QFile file;
    if (!pass.Passed() || !OpenRegularFile(file, localPath, true))
        return check;
    check.read = true;
    const FileStamp opened = StampOfFile(file);
    Sha1Digest sha;
    sha.Restart();
    const bool whole = sha.DigestOpenFile(file);
    sha.Finish();
    QByteArray digest;
    sha.FormatDigestInto(digest, Sha1Digest::PlainHex);
    check.mustFetch = key.compare(QString::fromLatin1(digest), Qt::CaseInsensitive) != 0;
    check.entry.stamp = opened;
    check.recordable = whole && opened.isValid() && StampOfPath(localPath) == opened
        && ScanState::DigestFromHex(QByteArrayView(digest), check.entry.digest);
    return check;
}
