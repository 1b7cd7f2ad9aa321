#pragma once

#include "RangedPartial.h"
#include "update/WriteBehindFile.h"

#include "network/Transfer.h"

#include <QFile>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

class Transport;

// A whole file in up to four ranges at once, from the attempt's server and the next ones of
// the list, into a file of the updater's own. The file is cut into more stretches than ranges
// run at once, taken in file order as ranges end, so that the bytes from the file's start grow
// at the speed of all ranges together and the file's hash follows them (WriteBehindFile)
// instead of reading most of the file back once the last range ends. The first stretch not
// yet complete goes first: only once its server has answered it with a 206 do the others
// start, so a server that ignores ranges costs one request, answered whole. A range whose
// server fails goes on, from where it stopped, on the next server; one that has failed on
// every server fails the whole. Ranges start from the stretches given, so what an earlier
// attempt received is not asked for again.
class RangedFetch : public QObject {
    Q_OBJECT

public:
    // SizeDiffers: a server's answer gives the file another total size than the one asked
    // for, so the stretches were cut wrong. WriteFailed: the file refused a write.
    enum class Outcome { Running, Complete, Refused, Failed, SizeDiffers, WriteFailed };

    using Stretch = RangedPartial::Stretch;
    // `atOnce`: ranges in flight at once (at most four).
    RangedFetch(Transport &transport, const QStringList &urls, qint64 size,
                const std::vector<Stretch> &stretches, int atOnce, const TransferRequest &model,
                QFile &file, QObject *parent = nullptr);
    ~RangedFetch() override;

    void start();
    void abort();
    Outcome outcome() const { return result; }
    TransferResult::Failure lastFailure() const { return failure; }
    qint64 receivedBytes() const { return received; }
    // Once WriteFailed: the system's words.
    QString writeError() const { return writeErrorText; }
    qint64 bytesInPlace() const;
    // How far each stretch is written in the file, never ahead of it.
    std::vector<Stretch> stretches() const;
    // Once Complete: the SHA-1 of the file as 40 upper-case hexadecimal digits; empty when a
    // write failed. Called once: the file is the caller's again afterwards, as it is from the
    // end of any other outcome.
    QByteArray Key();

    // The file cut into stretches of about the same size, for `ranges` at once: several per
    // range for a big file, up to RangedPartial::MaximumStretches.
    static std::vector<Stretch> Split(qint64 size, int ranges);

signals:
    void progress();
    void finished();

private:
    struct Part : Stretch {
        int server = 0;
        int failures = 0;
        bool refused = false;
        bool otherSize = false; // the answer's Content-Range gives another total
        bool writeFailed = false;
        bool started = false;
        std::unique_ptr<Transfer> transfer;
    };

    void StartPart(Part &part);
    void StartWaiting();
    bool TakeBody(Part &part, const char *data, qint64 size);
    void PartFinished(Part &part);
    void End(Outcome outcome);

    Transport &transport;
    QStringList urls;
    qint64 size = 0;
    TransferRequest model;
    QFile &file;
    std::unique_ptr<WriteBehindFile> behind;
    int atOnce = 1;
    std::vector<std::unique_ptr<Part>> parts;
    Outcome result = Outcome::Running;
    TransferResult::Failure failure = TransferResult::Failure::None;
    qint64 received = 0;
    QString writeErrorText;
    Part *probe = nullptr; // the range whose answer says whether the server answers ranges
    bool othersStarted = false;
};
