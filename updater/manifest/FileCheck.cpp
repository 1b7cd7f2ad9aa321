#include "FileCheck.h"

#include "Sha1Digest.h"
#include "app/RegularFile.h"

#include <QFile>

void HashGate::Enter()
{
    std::unique_lock<std::mutex> lock(mutex);
    freed.wait(lock, [this] { return free > 0; });
    --free;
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
    explicit GatePass(HashGate *gate)
        : gate(gate)
    {
        if (gate)
            gate->Enter();
    }
    ~GatePass()
    {
        if (gate)
            gate->Leave();
    }
    GatePass(const GatePass &) = delete;
    GatePass &operator=(const GatePass &) = delete;

private:
    HashGate *const gate;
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
    if (!OpenRegularFile(file, localPath, true))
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
