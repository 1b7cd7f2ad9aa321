#include "update/TemporaryFolder.h"
#include "update/WriterPool.h"

#include "../support/TestMirror.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>

#include <sys/resource.h>
#endif

using Outcome = BodyWriter::Outcome;

namespace {

QString Sha1Text(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Bytes that show a piece written twice, lost or out of order.
QByteArray BodyOf(int index, int size)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += QByteArray::number(index) + ':' + QByteArray::number(i) + ';';
    return bytes.left(size);
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

// Bodies written by the pool's threads for the thread that receives them: each lands whole
// and in order or not at all, its ending comes back through the event loop, and stopping
// leaves every old file as it was.
class TestWriterPool : public QObject {
    Q_OBJECT

private slots:
    void init();
    void bodiesSideBySide_data();
    void bodiesSideBySide();
    void failedWriteIsReported();
    void temporaryFolderSwappedForLink();
    void stopLeavesOldFiles_data();
    void stopLeavesOldFiles();
    void longBody_data();
    void longBody();

private:
    QString game(const QString &path = QString()) const
    {
        return work->filePath(QStringLiteral("game/") + path);
    }
    QString temporary() const { return game(QStringLiteral("updatefile.tmp")); }
    // What stands in the temporary folder: nothing once every body has ended.
    QStringList leftInTemporary() const
    {
        return QDir(temporary()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    std::unique_ptr<QTemporaryDir> work;
};

void TestWriterPool::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    QVERIFY(QDir().mkpath(game()));
}

void TestWriterPool::bodiesSideBySide_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<bool>("rightKey");
    QTest::addColumn<qint64>("queueBytes");
    QTest::addColumn<Outcome>("outcome");
    // A queue smaller than a piece makes every write wait for a worker.
    QTest::newRow("kept") << true << true << qint64(1 << 20) << Outcome::Committed;
    QTest::newRow("kept, tiny queue") << true << true << qint64(1) << Outcome::Committed;
    QTest::newRow("wrong key") << true << false << qint64(1 << 20) << Outcome::DigestMismatch;
    QTest::newRow("transfer failed") << false << true << qint64(1 << 20) << Outcome::Discarded;
}

void TestWriterPool::bodiesSideBySide()
{
    QFETCH(bool, keep);
    QFETCH(bool, rightKey);
    QFETCH(qint64, queueBytes);
    QFETCH(Outcome, outcome);
    constexpr int Count = 12;
    WriterPool pool(3, queueBytes);
    std::vector<std::unique_ptr<WriterPool::Body>> bodies;
    QList<QByteArray> contents;
    for (int i = 0; i < Count; ++i) {
        const QString path = game(QStringLiteral("data/%1/f%2.dat").arg(i % 3).arg(i));
        WriteFileBytes(path, "old");
        bodies.push_back(pool.open(path, temporary()));
        contents.append(BodyOf(i, 3000 + 997 * i));
    }
    // Pieces of every body interleaved, as the transfers deliver them.
    for (int offset = 0; offset < contents.last().size(); offset += 512) {
        for (int i = 0; i < Count; ++i) {
            const QByteArray piece = contents.at(i).mid(offset, 512);
            if (!piece.isEmpty())
                QVERIFY(bodies.at(i)->write(piece.constData(), piece.size()));
        }
    }
    QList<Outcome> ended;
    QList<QByteArray> digests;
    bool endedWithinEnd = false;
    for (int i = 0; i < Count; ++i) {
        const QString key = rightKey ? Sha1Text(contents.at(i)) : Sha1Text("other");
        bodies.at(i)->end(keep, key, [&, i](const BodyWriter::Ending &ending) {
            ended.append(ending.outcome);
            if (ending.outcome == Outcome::Committed)
                digests.append(ending.digestText.toLower() == Sha1Text(contents.at(i)).toLatin1()
                                   ? "right"
                                   : ending.digestText);
        });
        endedWithinEnd = endedWithinEnd || !ended.isEmpty();
    }
    QVERIFY2(!endedWithinEnd, "an ending came from within end(), not from the event loop");
    QTRY_COMPARE(ended.size(), Count);
    QCOMPARE(ended, QList<Outcome>(Count, outcome));
    if (outcome == Outcome::Committed)
        QCOMPARE(digests, QList<QByteArray>(Count, "right"));
    for (int i = 0; i < Count; ++i) {
        const QString path = game(QStringLiteral("data/%1/f%2.dat").arg(i % 3).arg(i));
        QCOMPARE(ReadFileBytes(path), outcome == Outcome::Committed ? contents.at(i) : "old");
    }
    QCOMPARE(leftInTemporary(), QStringList());
}

void TestWriterPool::failedWriteIsReported()
{
    // A file stands where the target's folder should be.
    WriteFileBytes(game(QStringLiteral("data")), "a file");
    WriterPool pool(2, 1 << 20);
    std::unique_ptr<WriterPool::Body> body
        = pool.open(game(QStringLiteral("data/a.dat")), temporary());
    const QByteArray piece(4096, 'x');
    // The failure shows in a later write once a worker has met it.
    QVERIFY(QTest::qWaitFor([&] { return !body->write(piece.constData(), piece.size()); }, 5000));
    std::optional<BodyWriter::Ending> ending;
    body->end(true, QString(), [&](const BodyWriter::Ending &result) { ending = result; });
    QTRY_VERIFY(ending.has_value());
    QCOMPARE(ending->outcome, Outcome::WriteFailed);
    QVERIFY(!ending->errorString.isEmpty());
    QCOMPARE(ReadFileBytes(game(QStringLiteral("data"))), QByteArray("a file"));
    QCOMPARE(leftInTemporary(), QStringList());
}

// A link planted at the temporary folder's name once the run has made the folder: no body is
// written through it, and the game file stays as it was.
void TestWriterPool::temporaryFolderSwappedForLink()
{
    const QString outside = work->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    RemoveTemporaryFolder(temporary()); // a run starts
    {
        BodyWriter first(game(QStringLiteral("a.dat")), temporary());
        first.write("first");
        QCOMPARE(first.end(true, Sha1Text("first")).outcome, Outcome::Committed);
    }
    WriteFileBytes(game(QStringLiteral("b.dat")), "old");
    QVERIFY(QDir(temporary()).removeRecursively());
    QVERIFY(QFile::link(outside, temporary()));

    BodyWriter second(game(QStringLiteral("b.dat")), temporary());
    second.write("second");
    QCOMPARE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QVERIFY(second.writeFailed());
    QCOMPARE(second.end(true, Sha1Text("second")).outcome, Outcome::WriteFailed);
    QCOMPARE(ReadFileBytes(game(QStringLiteral("b.dat"))), QByteArray("old"));
    QFile::remove(temporary());
    RemoveTemporaryFolder(temporary());
}

void TestWriterPool::stopLeavesOldFiles_data()
{
    QTest::addColumn<bool>("placedFirst");
    QTest::addColumn<int>("bodySize");
    QTest::newRow("stopped at once") << false << 300000;
    // Placed by the writers, the notices still queued for the event loop.
    QTest::newRow("stopped after the files were placed") << true << 300000;
    // Long bodies, their bytes still queued behind their writers.
    QTest::newRow("long bodies stopped at once") << false << (9 << 20);
}

void TestWriterPool::stopLeavesOldFiles()
{
    QFETCH(bool, placedFirst);
    QFETCH(int, bodySize);
    auto pool = std::make_unique<WriterPool>(2, 1 << 20);
    std::vector<std::unique_ptr<WriterPool::Body>> bodies;
    QList<QByteArray> contents;
    int endings = 0;
    for (int i = 0; i < 8; ++i) {
        const QString path = game(QStringLiteral("f%1.dat").arg(i));
        WriteFileBytes(path, "old");
        bodies.push_back(pool->open(path, temporary()));
        contents.append(BodyOf(i, bodySize));
        for (qsizetype at = 0; at < bodySize; at += 1 << 20) {
            const QByteArray piece = contents.last().mid(at, 1 << 20);
            QVERIFY(bodies.back()->write(piece.constData(), piece.size()));
        }
        // Half of them are ended, their endings not yet delivered: the window closes first.
        if (i % 2)
            bodies.back()->end(true, Sha1Text(contents.last()),
                               [&](const BodyWriter::Ending &) { ++endings; });
    }
    const auto placedCount = [&] {
        int placed = 0;
        for (int i = 1; i < 8; i += 2)
            placed += ReadFileBytes(game(QStringLiteral("f%1.dat").arg(i))) == contents.at(i);
        return placed;
    };
    for (QDeadlineTimer deadline(5000); placedFirst && placedCount() < 4 && !deadline.hasExpired();)
        QThread::msleep(5); // not the event loop: the notices must stay queued
    if (placedFirst)
        QCOMPARE(placedCount(), 4);
    pool->stopAll();
    // A commit already under way when the window closed may complete; nothing after.
    const QMap<QString, QByteArray> atStop = GameFiles(game());
    QTest::qWait(100);
    QCOMPARE(GameFiles(game()), atStop);
    QCOMPARE(endings, 0);
    QCOMPARE(leftInTemporary(), QStringList());
    for (int i = 0; i < 8; ++i) {
        const QByteArray now = ReadFileBytes(game(QStringLiteral("f%1.dat").arg(i)));
        QVERIFY2(now == "old" || (i % 2 && now == contents.at(i)), qPrintable(QString::number(i)));
        // A file placed is told to its owner even though its notice never came.
        const std::optional<BodyWriter::Ending> unreported = bodies.at(i)->unreported();
        const bool toldPlaced = unreported && unreported->outcome == Outcome::Committed;
        QVERIFY2(toldPlaced == (now != "old"), qPrintable(QString::number(i)));
    }
    bodies.clear();
    pool.reset();
}

void TestWriterPool::longBody_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<bool>("rightKey");
    QTest::addColumn<qint64>("fileSizeLimit"); // a file may grow to this size; 0: no limit
    QTest::addColumn<Outcome>("outcome");
    const int network = 16 << 10;
    const int whole = 9 << 20;
    QTest::newRow("network pieces") << network << true << true << qint64(0) << Outcome::Committed;
    QTest::newRow("one piece past the switch")
        << whole << true << true << qint64(0) << Outcome::Committed;
    QTest::newRow("odd pieces") << 1000003 << true << true << qint64(0) << Outcome::Committed;
    QTest::newRow("wrong key") << network << true << false << qint64(0) << Outcome::DigestMismatch;
    QTest::newRow("transfer failed") << network << false << true << qint64(0) << Outcome::Discarded;
    // The disk fills once the body is written behind: the failure still fails the body.
    QTest::newRow("full past the switch")
        << network << true << true << qint64(6 << 20) << Outcome::WriteFailed;
    QTest::newRow("full before the switch")
        << network << true << true << qint64(1 << 20) << Outcome::WriteFailed;
}

// A body of several MiB: gathered into large writes, then written and hashed behind the
// receiving thread once it is long; the file holds exactly what arrived, in order.
void TestWriterPool::longBody()
{
    QFETCH(int, pieceSize);
    QFETCH(bool, keep);
    QFETCH(bool, rightKey);
    QFETCH(qint64, fileSizeLimit);
    QFETCH(Outcome, outcome);
    const QByteArray content = BodyOf(7, (9 << 20) + 12345);
    const QString path = game(QStringLiteral("data/long.dat"));
    WriteFileBytes(path, "old");
#ifdef Q_OS_LINUX
    rlimit before {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    using Handler = void (*)(int);
    Handler handler = SIG_DFL;
    if (fileSizeLimit > 0) {
        handler = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG
        rlimit limited = before;
        limited.rlim_cur = rlim_t(fileSizeLimit);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
#else
    if (fileSizeLimit > 0)
        QSKIP("needs a file size limit");
#endif
    BodyWriter::Ending ending;
    {
        BodyWriter writer(path, temporary());
        for (qsizetype at = 0; at < content.size(); at += pieceSize)
            writer.write(content.mid(at, pieceSize));
        ending = writer.end(keep, rightKey ? Sha1Text(content) : Sha1Text("other"));
    }
#ifdef Q_OS_LINUX
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &before), 0);
    if (fileSizeLimit > 0)
        std::signal(SIGXFSZ, handler);
#endif
    QCOMPARE(ending.outcome, outcome);
    QCOMPARE(ReadFileBytes(path), outcome == Outcome::Committed ? content : QByteArray("old"));
    if (outcome == Outcome::Committed)
        QCOMPARE(ending.digestText.toLower(), Sha1Text(content).toLatin1());
    if (outcome == Outcome::WriteFailed)
        QVERIFY(!ending.errorString.isEmpty());
    QCOMPARE(leftInTemporary(), QStringList());
}

QTEST_MAIN(TestWriterPool)
#include "tst_writerpool.moc"
