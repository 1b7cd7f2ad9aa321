#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

class WriteBehindFile;

// What a big file's download has received so far, kept between attempts and runs so that the
// next one asks only for the rest: the bytes from the file's start in "<name>.part", and
// beside them "<name>.state", which names the manifest's Key and size and the ETag or
// Last-Modified of the server's copy they came from. The name is the Key followed by a hash
// of the file's path, in a folder of the updater's own, so no game file is ever taken for a
// partial file.
//
// The bytes are never trusted: the whole file is checked against the Key before it replaces
// the target, and a partial file that fails the check is removed, so the next attempt starts
// from nothing. A partial file never holds more than the manifest's size.
class PartialFile {
public:
    PartialFile(const QString &folder, const QString &relativePath, const QString &key,
                qint64 size);
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    // Files of this name followed by the suffix, for this attempt alone: nothing earlier is
    // taken up and nothing is kept for a later attempt.
    void UseOwnName(const QString &suffix);

    // Opens what an earlier attempt left (dropped when its state does not match this file),
    // or nothing. False when the folder or the file cannot be used.
    bool Open();
    qint64 heldBytes() const { return held; }
    // The validator of the copy the held bytes came from; empty when none are held.
    QByteArray validator() const { return copyValidator; }

    // The server answers with the rest (append) or with the whole file (start over, under
    // this validator). An empty validator keeps nothing for a later attempt.
    bool Continue();
    bool StartOver(const QByteArray &validator);
    bool Write(const char *data, qint64 size);

    // Checks the held bytes against the Key and renames them over target. On a mismatch the
    // partial file goes.
    enum class Outcome { Committed, WriteFailed, DigestMismatch };
    Outcome Commit(const QString &target);
    // Keeps what is held for a later attempt, or drops it when it cannot be resumed.
    void Keep();
    void Drop();
    // The system's words for the write, open or placement that failed last.
    QString errorString() const;

    // The room that the partial files of this file take on disk: what a download of it
    // needs less, whether it goes on from them or drops them.
    static qint64 HeldBytes(const QString &folder, const QString &relativePath, const QString &key,
                            qint64 size);

    // The name of this file's partial files, without their suffix.
    QString basePath() const { return base; }
    QString dataPath() const { return base + QStringLiteral(".part"); }
    QString statePath() const { return base + QStringLiteral(".state"); }

private:
    QByteArray StateText(const QByteArray &validator) const;
    bool WriteState(const QByteArray &validator);
    bool Refuse(const QString &why);

    QString folder;
    QString base;
    QString key;
    qint64 size = 0;
    QFile file;
    // Writes and hashes the bytes behind the transfer; made once the answer says where they go.
    std::unique_ptr<WriteBehindFile> behind;
    qint64 held = 0;
    QByteArray copyValidator;
    bool resumable = false;
    bool ownName = false;
    QString reason; // of the failure that ended a call, where no writer keeps it
};
