#include "manifest/FileCheck.h"
#include "manifest/FileUpdateRetriever.h"
#include "manifest/ScanRelease.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Receives the worker's notices on the test's (GUI) thread, as the sequence does.
class Receiver : public QObject {
    Q_OBJECT

public:
    int finishedCount = 0;
    int refusedBeforeFinished = 0;
    QList<SFile> files;
    QStringList refusedPaths;
    QThread *deliveredOn = nullptr;

public slots:
    void onFinished(QList<SFile> list)
    {
        ++finishedCount;
        files = list;
        deliveredOn = QThread::currentThread();
    }
    void onRefused(QStringList paths)
    {
        if (finishedCount == 0)
            ++refusedBeforeFinished;
        refusedPaths += paths;
    }
};

// The scan runs on the thread once it starts, its notices go to the receiver, and the thread's
// end deletes it.
void RunOn(FileUpdateRetriever *retriever, QThread &thread, Receiver &receiver)
{
    retriever->moveToThread(&thread);
    QObject::connect(&thread, SIGNAL(started()), retriever, SLOT(GetListFilesToUpdate()));
    QObject::connect(retriever, SIGNAL(finished(QList<SFile>)), &receiver,
                     SLOT(onFinished(QList<SFile>)));
    QObject::connect(retriever, &FileUpdateRetriever::refused, &receiver, &Receiver::onRefused);
    QObject::connect(&thread, &QThread::finished, retriever, &QObject::deleteLater);
}

class TestRetrieverThread : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void oneFinishedAcrossThreads_data();
    void oneFinishedAcrossThreads();
    void interruptedScanEndsWithoutNotice_data();
    void interruptedScanEndsWithoutNotice();
    void heldResultComesOnlyWhenWanted_data();
    void heldResultComesOnlyWhenWanted();
    void hashGateGivesWayToStop();

private:
    QTemporaryDir dir;
    QString manifest;
    QStringList expected;
};

void TestRetrieverThread::initTestCase()
{
    // Forty files: every third missing, every fifth changed, the rest up to date; unsafe
    // entries in between.
    QByteArray document = "<?xml version=\"1.0\"?>\n<Root>\n<Directory Name=\"pack\\\">\n";
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("game/pack"))));
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = "file" + QByteArray::number(i) + ".bin";
        const QByteArray content(1000 + i * 3001, char('a' + i % 26));
        const QByteArray key = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        document += "<File Name=\"" + name + "\" Key=\"" + key + "\"/>\n";
        if (i % 7 == 3)
            document += "<File Name=\"..\\..\\escape" + QByteArray::number(i) + "\"/>\n";
        const bool missing = i % 3 == 0;
        const bool changed = !missing && i % 5 == 0;
        if (missing || changed)
            expected.append(QStringLiteral("pack\\") + QString::fromLatin1(name));
        if (missing)
            continue;
        QFile file(dir.filePath(QStringLiteral("game/pack/") + QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(changed ? content + "x" : content);
    }
    document += "</Directory>\n</Root>\n";
    manifest = dir.filePath(QStringLiteral("updatefile.xml"));
    QFile file(manifest);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(document);
}

void TestRetrieverThread::oneFinishedAcrossThreads_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("sequential") << 1;
    QTest::newRow("two hashing threads") << 2;
    QTest::newRow("four hashing threads") << 4;
}

void TestRetrieverThread::oneFinishedAcrossThreads()
{
    QFETCH(int, threads);

    RegisterSFileList();
    auto *retriever = new FileUpdateRetriever(
        QFile::encodeName(manifest), QFile::encodeName(dir.filePath(QStringLiteral("game"))));
    retriever->SetScanThreads(threads);
    QThread thread;
    Receiver receiver;
    QThread *emittedOn = nullptr;
    RunOn(retriever, thread, receiver);
    connect(
        retriever, &FileUpdateRetriever::finished, retriever,
        [&emittedOn] { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);
    thread.start();
    const auto stopThread = qScopeGuard([&thread] {
        thread.quit();
        thread.wait();
    });

    QTRY_COMPARE_WITH_TIMEOUT(receiver.finishedCount, 1, 20000);
    QTest::qWait(200); // a second notice would have arrived by now
    QCOMPARE(receiver.finishedCount, 1);
    QCOMPARE(emittedOn, &thread);
    QCOMPARE(receiver.deliveredOn, QThread::currentThread());

    QStringList paths;
    for (const SFile &file : std::as_const(receiver.files))
        paths.append(file.relativePath);
    QCOMPARE(paths, expected); // document order, whatever the number of threads
    QCOMPARE(receiver.refusedBeforeFinished, 1);
    QCOMPARE(receiver.refusedPaths.size(), 6);

#ifdef Q_OS_LINUX
    // The scan has closed the manifest, so that the sequence can delete it at the end.
    const QString canonical = QFileInfo(manifest).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        QVERIFY2(fd.symLinkTarget() != canonical, "the manifest is still open");
#endif
    QVERIFY(QFile::exists(manifest));
}

void TestRetrieverThread::interruptedScanEndsWithoutNotice_data()
{
    oneFinishedAcrossThreads_data();
}

// The window asks the scan's thread to stop when it closes. A manifest that arrives through a
// named pipe holds the scan at a known point: it has read the first entries and waits for the
// rest. The test asks for the stop there, then sends the rest; the scan must end without a
// list.
void TestRetrieverThread::interruptedScanEndsWithoutNotice()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a named pipe");
#else
    QFETCH(int, threads);

    QTemporaryDir here;
    QVERIFY(QDir().mkpath(here.filePath(QStringLiteral("game/pack"))));
    QByteArray head = "<?xml version=\"1.0\"?>\n<Root>\n<Directory Name=\"pack\\\">\n";
    for (int i = 0; i < 40; ++i)
        head += "<File Name=\"missing" + QByteArray::number(i) + "\"/>\n";
    const QByteArray tail = "<File Name=\"last\"/>\n</Directory>\n</Root>\n";
    const QString manifestPath = here.filePath(QStringLiteral("updatefile.xml"));
    const QByteArray pipe = QFile::encodeName(manifestPath);
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);

    RegisterSFileList();
    auto *retriever = new FileUpdateRetriever(manifestPath, here.filePath(QStringLiteral("game")));
    retriever->SetScanThreads(threads);
    QThread thread;
    Receiver receiver;
    RunOn(retriever, thread, receiver);
    thread.start();

    // A non-blocking open for writing succeeds only once the scan has opened the manifest.
    int writer = -1;
    QElapsedTimer clock;
    clock.start();
    while ((writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK)) < 0
           && clock.elapsed() < 20000)
        QThread::msleep(5);
    QVERIFY2(writer >= 0, "the scan never opened the manifest");
    const auto closeWriter = [&writer] {
        if (writer >= 0)
            ::close(writer);
        writer = -1; // end of file: the manifest is complete
    };
    const auto closeOnFailure = qScopeGuard(closeWriter);
    QCOMPARE(::write(writer, head.constData(), size_t(head.size())), ssize_t(head.size()));
    QThread::msleep(50); // the first entries are taken
    thread.requestInterruption();
    QCOMPARE(::write(writer, tail.constData(), size_t(tail.size())), ssize_t(tail.size()));
    closeWriter();
    thread.quit();
    QVERIFY2(thread.wait(20000), "the scan did not stop");
    QCoreApplication::processEvents();
    QCOMPARE(receiver.finishedCount, 0);
    QVERIFY(receiver.refusedPaths.isEmpty());
#endif
}

void TestRetrieverThread::heldResultComesOnlyWhenWanted_data()
{
    QTest::addColumn<int>("given"); // -1: never, the thread is asked to stop; 0: unwanted
    QTest::addColumn<bool>("early"); // given before the scan can have ended
    QTest::addColumn<int>("notices");

    QTest::newRow("wanted once the scan has ended") << 1 << false << 1;
    QTest::newRow("wanted before the scan ends") << 1 << true << 1;
    QTest::newRow("unwanted once the scan has ended") << 0 << false << 0;
    QTest::newRow("unwanted before the scan ends") << 0 << true << 0;
    QTest::newRow("stopped while held") << -1 << false << 0;
}

// The sequence starts the scan while it stores the manifest: a run whose store then fails
// must never see a list or a refusal, whenever the scan ends.
void TestRetrieverThread::heldResultComesOnlyWhenWanted()
{
    QFETCH(int, given);
    QFETCH(bool, early);
    QFETCH(int, notices);

    RegisterSFileList();
    auto *retriever = new FileUpdateRetriever(manifest, dir.filePath(QStringLiteral("game")));
    retriever->SetScanThreads(2);
    const auto release = std::make_shared<ScanRelease>();
    retriever->HoldResultFor(release);
    QThread thread;
    Receiver receiver;
    RunOn(retriever, thread, receiver);
    thread.start();
    if (early && given >= 0)
        release->Give(given == 1);
    if (early && notices > 0) {
        // However loaded the machine, the wanted notice comes once the scan ends.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.finishedCount, notices, 20000);
    } else {
        QTest::qWait(300); // the scan of forty files has ended, its notices held unless wanted
        QCOMPARE(receiver.finishedCount, 0);
    }
    if (!early && given >= 0)
        release->Give(given == 1);
    if (given < 0)
        thread.requestInterruption();
    if (notices > 0)
        QTRY_COMPARE_WITH_TIMEOUT(receiver.finishedCount, notices, 20000);
    else
        QTest::qWait(300); // a notice would have arrived by now
    thread.quit();
    QVERIFY2(thread.wait(20000), "the scan did not end");
    QCoreApplication::processEvents();
    QCOMPARE(receiver.finishedCount, notices);
    QCOMPARE(receiver.refusedPaths.isEmpty(), notices == 0);
    if (notices > 0)
        QCOMPARE(receiver.files.size(), expected.size());
}

// The checking threads wait at the gate for a place to hash; closing the window must not wait
// for every file queued there.
void TestRetrieverThread::hashGateGivesWayToStop()
{
    QThread scan;
    scan.start();
    HashGate gate(1, &scan);
    QVERIFY(gate.Enter()); // the one place taken
    bool entered = true;
    std::thread waiting([&] { entered = gate.Enter(); });
    QTest::qWait(50); // it waits at the gate
    scan.requestInterruption();
    waiting.join(); // ends: a hang here is the fault
    QVERIFY(!entered);
    gate.Leave();
    scan.quit();
    QVERIFY(scan.wait(5000));
}

QTEST_GUILESS_MAIN(TestRetrieverThread)
#include "tst_retrieverthread.moc"
