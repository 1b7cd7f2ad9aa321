// One attempt at a big file against the loopback test server: the block-level update from an
// old copy, and the whole file resumed from what an earlier attempt kept. Every case ends with
// the published bytes in place, or the old file untouched.
#include "../support/EventLoopWait.h"
#include "../support/LoopbackServer.h"
#include "../support/NginxServer.h"
#include "../support/TestMirror.h"
#include "blockmap/BlockMap.h"
#include "blockmap/BlockMapBuilder.h"
#include "fetch/FileFetch.h"
#include "fetch/PartialFile.h"
#include "fetch/RangedPartial.h"
#include "network/Transport.h"
#include "update/TemporaryFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>

#include <unistd.h>

#include <utime.h>

using Outcome = FileFetch::Outcome;
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(TransferResult::Failure)

namespace {

constexpr qsizetype Size = 9 * 1024 * 1024 + 123;
constexpr qsizetype Block = 4096;
const QString Path = QStringLiteral("data/big.pak");
const QString RulePath = QStringLiteral("/s1/update/files/data/big.pak");

QByteArray Noise(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QString KeyOf(const QByteArray &bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toUpper());
}

QByteArray MapOf(const QByteArray &bytes)
{
    BlockMapBuilder builder(BlockMap::BlockSizeFor(quint64(bytes.size())));
    builder.AddBytes(bytes.constData(), bytes.size());
    return builder.Finish(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1)).Serialize();
}

QJsonObject Ranges()
{
    return {{QStringLiteral("action"), QStringLiteral("ranges")}};
}

enum class MapCase { Good, Missing, Damaged, OtherVersion };

} // namespace

Q_DECLARE_METATYPE(MapCase)

class TestFileFetch : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void blockUpdate_data();
    void blockUpdate();
    void scatteredChanges_data();
    void scatteredChanges();
    void resume_data();
    void resume();
    void partialThatFailsItsKeyIsDropped();
    void secondUpdaterLeavesTheFirstsPartialFile();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();
    void rangesFromSeveralServers_data();
    void rangesFromSeveralServers();
    void rangesResume_data();
    void rangesResume();
    void rangesOfAnotherCopy_data();
    void rangesOfAnotherCopy();

private:
    QString target() const { return game->filePath(Path); }
    QString temporaryFolder() const { return game->filePath(QStringLiteral("updatefile.tmp")); }
    QString resumeFolder() const { return ResumeFolderPath(temporaryFolder()); }
    void Publish(const QByteArray &bytes, const QByteArray &map = QByteArray());
    // One attempt, run to its end; with `ranges`, from both servers of the test server.
    FileFetch::Job MakeJob(const QByteArray &published, int ranges = 1) const;
    Outcome Attempt(const QByteArray &published, qint64 *received = nullptr, int ranges = 1);
    qint64 HeldInRanges(const QByteArray &published) const
    {
        const QString key = KeyOf(published);
        const PartialFile partial(resumeFolder(), Path, key, published.size());
        return RangedPartial::HeldBytes(partial.basePath(), key, published.size());
    }
    QStringList LeftInResumeFolder() const
    {
        return QDir(resumeFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<QTemporaryDir> game;
    std::unique_ptr<Transport> transport;
};

void TestFileFetch::init()
{
    server = std::make_unique<LoopbackServer>();
    QVERIFY(server->start());
    game = std::make_unique<QTemporaryDir>();
    QVERIFY(game->isValid());
    transport = std::make_unique<Transport>();
}

void TestFileFetch::cleanup()
{
    transport.reset();
    server.reset();
    game.reset();
}

void TestFileFetch::Publish(const QByteArray &bytes, const QByteArray &map)
{
    WriteFileBytes(server->mirror(QStringLiteral("/update/files/") + Path), bytes);
    const QString mapPath = server->mirror(QStringLiteral("/update/files/") + Path
                                           + QLatin1String(BlockMap::FileSuffix));
    QFile::remove(mapPath);
    if (!map.isEmpty())
        WriteFileBytes(mapPath, map);
}

FileFetch::Job TestFileFetch::MakeJob(const QByteArray &published, int ranges) const
{
    FileFetch::Job job;
    job.url = server->base(1) + QStringLiteral("/update/files/") + Path;
    job.key = KeyOf(published);
    job.size = published.size();
    job.relativePath = Path;
    job.targetPath = target();
    job.resumeFolder = resumeFolder();
    job.stallTimeoutMs = 5000;
    job.ranges = ranges;
    for (int base = 1; base <= 2; ++base)
        job.rangeUrls << server->base(base) + QStringLiteral("/update/files/") + Path;
    return job;
}

Outcome TestFileFetch::Attempt(const QByteArray &published, qint64 *received, int ranges)
{
    FileFetch fetch(*transport, MakeJob(published, ranges));
    bool ended = false;
    connect(&fetch, &FileFetch::finished, this, [&] { ended = true; });
    fetch.start();
    if (!WaitInEventLoop([&] { return ended; }, 30000))
        return Outcome::Running;
    if (received)
        *received = fetch.receivedBytes();
    if (fetch.outcome() != Outcome::Committed)
        qInfo() << "attempt ended:" << fetch.failureText();
    return fetch.outcome();
}

void TestFileFetch::blockUpdate_data()
{
    QTest::addColumn<QByteArray>("oldCopy");
    QTest::addColumn<QByteArray>("published");
    QTest::addColumn<MapCase>("mapCase");
    QTest::addColumn<int>("serverRanges"); // 0 none, 1 as asked, 2 one byte each
    QTest::addColumn<qint64>("maxReceived"); // file bytes over the network, the map left out

    const QByteArray base = Noise(Size, 1);
    const QByteArray rewritten = QByteArray(base).replace(3 * Block, Block, Noise(Block, 2));
    const QByteArray inserted = QByteArray(base).insert(Size / 2, Noise(1000, 3));
    const qint64 whole = Size;

    QTest::newRow("a block rewritten") << base << rewritten << MapCase::Good << 1 << 2 * Block;
    QTest::newRow("bytes inserted in the middle")
        << base << inserted << MapCase::Good << 1 << 2 * Block;
    QTest::newRow("bytes removed at the start")
        << base << base.mid(500) << MapCase::Good << 1 << 2 * Block;
    QTest::newRow("shrunk to half") << base << base.left(Size / 2) << MapCase::Good << 1 << Block;
    QTest::newRow("grown to double")
        << base << base + Noise(Size, 4) << MapCase::Good << 1 << whole + 2 * Block;
    QTest::newRow("empty old copy") << QByteArray() << base << MapCase::Good << 1 << whole;
    QTest::newRow("unrelated old copy") << Noise(Size, 5) << base << MapCase::Good << 1 << whole;
    QTest::newRow("no block map") << base << rewritten << MapCase::Missing << 1 << whole;
    QTest::newRow("damaged block map") << base << rewritten << MapCase::Damaged << 1 << whole;
    QTest::newRow("block map of another version")
        << base << rewritten << MapCase::OtherVersion << 1 << whole;
    QTest::newRow("server answering each range with one byte")
        << base << rewritten << MapCase::Good << 2 << whole + Block;
    QTest::newRow("server ignoring ranges")
        << base << rewritten << MapCase::Good << 0 << whole + Block;
}

void TestFileFetch::blockUpdate()
{
    QFETCH(QByteArray, oldCopy);
    QFETCH(QByteArray, published);
    QFETCH(MapCase, mapCase);
    QFETCH(int, serverRanges);
    QFETCH(qint64, maxReceived);

    QByteArray map;
    switch (mapCase) {
    case MapCase::Good:
        map = MapOf(published);
        break;
    case MapCase::Missing:
        break;
    case MapCase::Damaged:
        map = MapOf(published);
        map[BlockMap::HeaderSize + 30] = char(map[BlockMap::HeaderSize + 30] ^ 1);
        break;
    case MapCase::OtherVersion:
        map = MapOf(oldCopy);
        break;
    }
    Publish(published, map);
    QJsonObject rule = Ranges();
    if (serverRanges == 2)
        rule.insert(QStringLiteral("short"), true);
    if (serverRanges)
        server->setRules({{RulePath, rule}});
    WriteFileBytes(target(), oldCopy);

    qint64 received = 0;
    QCOMPARE(Attempt(published, &received), Outcome::Committed);
    QVERIFY(ReadFileBytes(target()) == published);
    const qint64 file = received - map.size();
    QVERIFY2(received <= maxReceived + map.size(),
             qPrintable(QStringLiteral("%1 bytes of the file fetched, at most %2 expected")
                            .arg(file)
                            .arg(maxReceived)));
    QCOMPARE(LeftInResumeFolder(), QStringList());
}

void TestFileFetch::scatteredChanges_data()
{
    QTest::addColumn<QString>("serverKind");
    QTest::addColumn<int>("maxRequests"); // for the file, its map left out

    QTest::newRow("several ranges per request") << QStringLiteral("multipart") << 4;
    QTest::newRow("nginx: several ranges per request") << QStringLiteral("nginx") << 4;
    QTest::newRow("server answering one range at a time") << QStringLiteral("single") << 101 + 1;
    // The parts that came stay; the rest come one at a time.
    QTest::newRow("several ranges per request, the first answer cut")
        << QStringLiteral("cut") << 101 + 1;
}

// A hundred blocks rewritten all over the file: only they are fetched, in few requests when
// the server answers several ranges at once (multipart/byteranges).
void TestFileFetch::scatteredChanges()
{
    QFETCH(QString, serverKind);
    QFETCH(int, maxRequests);

    const QByteArray base = Noise(Size, 14);
    QByteArray published = base;
    for (int i = 0; i < 100; ++i)
        published.replace(qsizetype(i) * 22 * Block, Block, Noise(Block, 100 + i));
    const QByteArray map = MapOf(published);
    Publish(published, map);
    QJsonObject rule = Ranges();
    rule.insert(QStringLiteral("multipart"), serverKind != QLatin1String("single"));
    QJsonObject rules {{RulePath + QLatin1Char('*'), rule}};
    if (serverKind == QLatin1String("cut"))
        rules.insert(RulePath,
                     QJsonObject {{QStringLiteral("action"), QStringLiteral("cut")},
                                  {QStringLiteral("ranges"), true},
                                  {QStringLiteral("times"), 1}});
    server->setRules(rules);
    WriteFileBytes(target(), base);

    NginxServer nginx;
    FileFetch::Job job = MakeJob(published);
    if (serverKind == QLatin1String("nginx")) {
        const quint16 port = FreeLoopbackPorts(1).value(0);
        // The mirror's folders and the test server's own folder above them, nothing higher.
        const QString top = QFileInfo(server->mirror()).path();
        for (QString folder = server->mirror(QStringLiteral("/update/files/data"));
             folder.startsWith(top); folder = QFileInfo(folder).path())
            QVERIFY(OpenToNginx(folder));
        QVERIFY(OpenToNginx(game->path()));
        QVERIFY(nginx.start(QStringLiteral(ZEY_NGINX), game->filePath(QStringLiteral("nginx")),
                            {NginxSite {port, server->mirror(), {}, {}, {}, {}}}));
        job.url = QStringLiteral("http://127.0.0.1:%1/update/files/").arg(port) + Path;
    }
    FileFetch fetch(*transport, job);
    bool ended = false;
    connect(&fetch, &FileFetch::finished, this, [&] { ended = true; });
    fetch.start();
    QVERIFY(WaitInEventLoop([&] { return ended; }, 30000));
    QVERIFY2(fetch.outcome() == Outcome::Committed, qPrintable(fetch.failureText()));
    QVERIFY(ReadFileBytes(target()) == published);
    const qint64 received = fetch.receivedBytes() - map.size();
    const qint64 overhead = serverKind == QLatin1String("single") ? 0 : 200 * 100;
    QVERIFY2(received <= 100 * Block + overhead, qPrintable(QString::number(received)));
    const QStringList requests = serverKind == QLatin1String("nginx")
        ? QString::fromLatin1(nginx.accessLog(QUrl(job.url).port())).split(QLatin1Char('\n'))
        : server->requestsEndingWith(Path);
    const int count = int(requests.filter(Path + QLatin1Char(' ')).size()
                          + requests.filter(QRegularExpression(Path + QStringLiteral("$"))).size());
    QVERIFY2(count <= maxRequests, qPrintable(requests.join(QLatin1Char('\n'))));
    QVERIFY(count > 0);
}

void TestFileFetch::resume_data()
{
    QTest::addColumn<QString>("between"); // what happens between the two attempts
    QTest::addColumn<bool>("serverRanges");
    QTest::addColumn<qint64>("maxSecond"); // bytes the second attempt fetches, at most

    QTest::newRow("dropped connection: the rest") << QString() << true << qint64(Size / 2 + 1);
    QTest::newRow("server copy changed: If-Range gives it whole")
        << QStringLiteral("touch") << true << qint64(Size);
    QTest::newRow("server ignoring Range: the whole file") << QString() << false << qint64(Size);
    // The window closed in mid-transfer: the attempt is abandoned without an end of its own.
    QTest::newRow("attempt abandoned: the rest")
        << QStringLiteral("abandon") << true << qint64(Size / 2 + 1);
    // A block map whose blocks the old copy lacks: the file comes the way that resumes.
    QTest::newRow("old copy of no use and a block map: the rest")
        << QStringLiteral("zeros") << true << qint64(Size / 2 + 1);
}

// The first attempt's connection drops half-way; the second asks for the rest.
void TestFileFetch::resume()
{
    QFETCH(QString, between);
    QFETCH(bool, serverRanges);
    QFETCH(qint64, maxSecond);

    const QByteArray published = Noise(Size, 7);
    const bool zeros = between == QLatin1String("zeros");
    const QByteArray map = zeros ? MapOf(published) : QByteArray();
    const QByteArray oldCopy = zeros ? QByteArray(Size, 0) : QByteArray("old");
    Publish(published, map);
    const bool abandon = between == QLatin1String("abandon");
    QJsonObject rules {{RulePath,
                        QJsonObject {{QStringLiteral("action"),
                                      abandon ? QStringLiteral("stall") : QStringLiteral("cut")},
                                     {QStringLiteral("seconds"), 20},
                                     {QStringLiteral("times"), 1}}}};
    if (serverRanges)
        rules.insert(RulePath + QLatin1Char('*'), Ranges());
    server->setRules(rules);
    WriteFileBytes(target(), oldCopy);

    if (abandon) {
        // Deleted once half the file has arrived, as closing the window deletes it.
        auto fetch = std::make_unique<FileFetch>(*transport, MakeJob(published));
        fetch->start();
        const QString part = PartialFile(resumeFolder(), Path, KeyOf(published), Size).dataPath();
        QVERIFY(WaitInEventLoop([&] { return QFileInfo(part).size() >= Size / 2; }, 20000));
        fetch.reset();
    } else {
        QCOMPARE(Attempt(published), Outcome::TransferFailed);
    }
    QVERIFY(ReadFileBytes(target()) == oldCopy);
    QCOMPARE(LeftInResumeFolder().size(), 2); // the bytes and what they came from
    if (between == QLatin1String("touch")) {
        const QByteArray path
            = QFile::encodeName(server->mirror(QStringLiteral("/update/files/") + Path));
        struct utimbuf times = {1000000000, 1000000000};
        QCOMPARE(utime(path.constData(), &times), 0);
    }

    qint64 received = 0;
    QCOMPARE(Attempt(published, &received), Outcome::Committed);
    QVERIFY(ReadFileBytes(target()) == published);
    received -= map.size();
    QVERIFY2(received <= maxSecond, qPrintable(QString::number(received)));
    QVERIFY(received >= Size / 2);
    QCOMPARE(LeftInResumeFolder(), QStringList());
}

// Bytes held from an earlier attempt that are not the file's: the attempt that completes them
// fails its Key check and drops them, and the next one fetches the file whole.
void TestFileFetch::partialThatFailsItsKeyIsDropped()
{
    const QByteArray published = Noise(Size, 8);
    Publish(published);
    server->setRules({{RulePath,
                       QJsonObject {{QStringLiteral("action"), QStringLiteral("cut")},
                                    {QStringLiteral("times"), 1}}},
                      {RulePath + QLatin1Char('*'), Ranges()}});
    QCOMPARE(Attempt(published), Outcome::TransferFailed);
    const QStringList left = LeftInResumeFolder();
    const QString part = left.filter(QStringLiteral(".part")).value(0);
    QVERIFY(!part.isEmpty());
    QFile damaged(resumeFolder() + QLatin1Char('/') + part);
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    QVERIFY(damaged.seek(1000) && damaged.write("damage") == 6);
    damaged.close();

    QCOMPARE(Attempt(published), Outcome::DigestMismatch);
    QVERIFY(!QFileInfo::exists(target()));
    QCOMPARE(LeftInResumeFolder(), QStringList());
    qint64 received = 0;
    QCOMPARE(Attempt(published, &received), Outcome::Committed);
    QCOMPARE(received, qint64(Size));
    QVERIFY(ReadFileBytes(target()) == published);
}

// Two updaters on one game folder: while the first writes a partial file, the second fetches
// the same file into files of its own, and the end of its sequence leaves the first's alone.
void TestFileFetch::secondUpdaterLeavesTheFirstsPartialFile()
{
    const QByteArray published = Noise(Size, 13);
    Publish(published);
    server->setRules({{RulePath,
                       QJsonObject {{QStringLiteral("action"), QStringLiteral("stall")},
                                    {QStringLiteral("seconds"), 20},
                                    {QStringLiteral("times"), 1}}},
                      {RulePath + QLatin1Char('*'), Ranges()}});
    FileFetch::Job job = MakeJob(published);
    job.stallTimeoutMs = 30000; // the first stays in mid-transfer while the second runs
    auto first = std::make_unique<FileFetch>(*transport, job);
    qint64 firstReceived = 0;
    connect(first.get(), &FileFetch::progress, this, [&](qint64 bytes) { firstReceived = bytes; });
    first->start();
    QVERIFY(WaitInEventLoop([&] { return firstReceived >= Size / 2; }, 20000));
    const QStringList held = LeftInResumeFolder();

    qint64 received = 0;
    QCOMPARE(Attempt(published, &received), Outcome::Committed);
    QCOMPARE(received, qint64(Size));
    QVERIFY(ReadFileBytes(target()) == published);
    RemoveResumeFolder(temporaryFolder(), &PartialLock::IsInUse);
    QCOMPARE(LeftInResumeFolder(), held);

    // The first one's bytes are still good for the rest.
    first.reset();
    QFile::remove(target());
    QCOMPARE(Attempt(published, &received), Outcome::Committed);
    QCOMPARE(received, qint64(Size - Size / 2));
    QVERIFY(ReadFileBytes(target()) == published);
}

void TestFileFetch::plantedLinksAreNotFollowed_data()
{
    QTest::addColumn<bool>("hard");
    QTest::newRow("symbolic links") << false;
    QTest::newRow("hard links") << true;
}

// Links planted in the updater's folder under the names of the partial file, its state and the
// rebuilt file lead nowhere: the file is fetched, and what they point at stays as it was.
void TestFileFetch::plantedLinksAreNotFollowed()
{
    QFETCH(bool, hard);
    const QByteArray base = Noise(Size, 9);
    const QByteArray published = QByteArray(base).replace(0, Block, Noise(Block, 10));
    Publish(published, MapOf(published));
    server->setRules({{RulePath, Ranges()}});
    WriteFileBytes(target(), base);
    const QString outside = game->filePath(QStringLiteral("outside.txt"));
    WriteFileBytes(outside, "keep me");
    const QString data
        = PartialFile(resumeFolder(), Path, KeyOf(published), published.size()).dataPath();
    QVERIFY(QDir().mkpath(resumeFolder()));
    for (const QString &name : {data, data + QStringLiteral(".blocks"),
                                PartialFile(resumeFolder(), Path, KeyOf(published), 0).statePath()})
        QVERIFY(hard ? ::link(QFile::encodeName(outside).constData(),
                              QFile::encodeName(name).constData())
                        == 0
                     : QFile::link(outside, name));

    QCOMPARE(Attempt(published), Outcome::Committed);
    QVERIFY(ReadFileBytes(target()) == published);
    QCOMPARE(ReadFileBytes(outside), QByteArray("keep me"));
}

void TestFileFetch::rangesFromSeveralServers_data()
{
    QTest::addColumn<QString>("second"); // how the second server answers
    QTest::addColumn<int>("firstRequests"); // to the first server, at least
    QTest::addColumn<int>("secondRequests"); // to the second one, at least

    QTest::newRow("both answer ranges") << QStringLiteral("ranges") << 2 << 2;
    // Its ranges go on, from where they stopped, on the first server.
    QTest::newRow("one dies mid-way") << QStringLiteral("cut") << 3 << 2;
    QTest::newRow("neither answers ranges: the file whole") << QString() << 1 << 0;
}

// A file of 64 MiB or more in four ranges at once, from the attempt's server and the next.
void TestFileFetch::rangesFromSeveralServers()
{
    QFETCH(QString, second);
    QFETCH(int, firstRequests);
    QFETCH(int, secondRequests);

    const QByteArray published = Noise(FileFetch::RangedFileSize + 5, 11);
    Publish(published);
    const QString secondPath = QStringLiteral("/s2/update/files/") + Path;
    QJsonObject rules;
    if (!second.isEmpty()) {
        rules.insert(RulePath, Ranges());
        rules.insert(
            secondPath,
            QJsonObject {{QStringLiteral("action"), second}, {QStringLiteral("ranges"), true}});
    }
    server->setRules(rules);

    qint64 received = 0;
    QCOMPARE(Attempt(published, &received, 4), Outcome::Committed);
    QVERIFY(ReadFileBytes(target()) == published);
    const QStringList requests = server->requests();
    QVERIFY2(requests.filter(RulePath).size() >= firstRequests, qPrintable(requests.join(' ')));
    QVERIFY2(requests.filter(secondPath).size() >= secondRequests, qPrintable(requests.join(' ')));
    if (second.isEmpty())
        QCOMPARE(requests.filter(secondPath).size(), 0);
    QCOMPARE(LeftInResumeFolder(), QStringList());
}

void TestFileFetch::rangesResume_data()
{
    QTest::addColumn<QString>("ending"); // how the first attempt ends
    QTest::addColumn<QString>("damage"); // what is spoilt between the attempts
    QTest::addColumn<bool>("rangesAfter"); // the servers answer ranges on the next attempt
    QTest::addColumn<int>("rangesNext"); // ranges at once on the next attempt

    QTest::newRow("window closed: the missing stretches")
        << QStringLiteral("abandon") << QString() << true << 4;
    QTest::newRow("a range failed on every server: the missing stretches")
        << QStringLiteral("cut") << QString() << true << 4;
    QTest::newRow("next run with one transfer at a time: the missing stretches, one by one")
        << QStringLiteral("cut") << QString() << true << 1;
    QTest::newRow("servers no longer answer ranges: the file whole")
        << QStringLiteral("cut") << QString() << false << 4;
    QTest::newRow("damaged state: dropped, the file whole")
        << QStringLiteral("cut") << QStringLiteral("state") << true << 4;
    QTest::newRow("kept bytes that fail the Key: dropped, the file whole in the same attempt")
        << QStringLiteral("abandon") << QStringLiteral("bytes") << true << 4;
}

// A file fetched in ranges keeps the stretches its ranges received when the attempt ends
// early, and the next attempt asks only for the rest.
void TestFileFetch::rangesResume()
{
    QFETCH(QString, ending);
    QFETCH(QString, damage);
    QFETCH(bool, rangesAfter);
    QFETCH(int, rangesNext);

    const QByteArray published = Noise(FileFetch::RangedFileSize + 5, 12);
    Publish(published);
    const bool abandon = ending == QLatin1String("abandon");
    // On the first attempt every answer breaks off half-way (stalls, or is cut).
    const QString paths[] = {RulePath, QStringLiteral("/s2/update/files/") + Path};
    QJsonObject rules;
    for (const QString &path : paths)
        rules.insert(path,
                     QJsonObject {{QStringLiteral("action"),
                                   abandon ? QStringLiteral("stall") : QStringLiteral("cut")},
                                  {QStringLiteral("ranges"), true},
                                  {QStringLiteral("seconds"), 20}});
    server->setRules(rules);

    if (abandon) {
        auto fetch = std::make_unique<FileFetch>(*transport, MakeJob(published, 4));
        fetch->start();
        // Each range holds half of its stretch once its answer stalls.
        QVERIFY(WaitInEventLoop([&] { return HeldInRanges(published) >= published.size() / 4; },
                                20000));
        QTest::qWait(300);
        fetch.reset();
    } else {
        QCOMPARE(Attempt(published, nullptr, 4), Outcome::TransferFailed);
    }
    const qint64 held = HeldInRanges(published);
    QVERIFY2(held > 0 && held < published.size(), qPrintable(QString::number(held)));
    QVERIFY(!QFileInfo::exists(target()));
    QJsonObject after;
    for (const QString &path : paths) {
        if (rangesAfter)
            after.insert(path, Ranges());
    }
    server->setRules(after);

    const QString base = PartialFile(resumeFolder(), Path, KeyOf(published), 0).basePath();
    RangedPartial names(base, KeyOf(published), published.size());
    const QString spoilt = damage == QLatin1String("state") ? names.statePath() : names.dataPath();
    if (!damage.isEmpty()) {
        QFile file(spoilt);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(damage == QLatin1String("state") ? 60 : 1000) && file.write("X", 1) == 1);
    }

    qint64 received = 0;
    QCOMPARE(Attempt(published, &received, rangesNext), Outcome::Committed);
    QVERIFY(ReadFileBytes(target()) == published);
    qint64 expected = published.size();
    if (damage.isEmpty() && rangesAfter)
        expected -= held;
    // The stretches that were missing, then the file whole from the attempt's server.
    if (damage == QLatin1String("bytes"))
        expected += published.size() - held;
    QCOMPARE(received, expected);
    QCOMPARE(LeftInResumeFolder(), QStringList());
}

void TestFileFetch::rangesOfAnotherCopy_data()
{
    QTest::addColumn<int>("staleServer"); // 0: none; 1, 2: that server holds another copy
    // The manifest's Size minus the file's, 64 MiB or more either way.
    QTest::addColumn<int>("sizeError");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<TransferResult::Failure>("failure");
    QTest::addColumn<bool>("mixedFailed"); // the file's later attempts want one server

    using Failure = TransferResult::Failure;
    // The stretches of the two copies mix; the attempt's own server gives the file whole.
    QTest::newRow("next server stale: the file whole from this one")
        << 2 << 0 << Outcome::Committed << Failure::None << true;
    QTest::newRow("this server stale: its whole file fails the Key")
        << 1 << 0 << Outcome::DigestMismatch << Failure::None << true;
    // The whole-file way refuses more than Size at once; the caller then goes the plain way.
    QTest::newRow("Size below the file's: refused as too large")
        << 0 << -1000 << Outcome::TransferFailed << Failure::TooLarge << false;
    QTest::newRow("Size above the file's: the file whole, judged by its Key")
        << 0 << 1000 << Outcome::Committed << Failure::None << false;
}

// Ranges from servers whose copies are not the one named by the manifest never make a file
// that can only fail, attempt after attempt.
void TestFileFetch::rangesOfAnotherCopy()
{
    QFETCH(int, staleServer);
    QFETCH(int, sizeError);
    QFETCH(Outcome, outcome);
    QFETCH(TransferResult::Failure, failure);
    QFETCH(bool, mixedFailed);

    const QByteArray published = Noise(FileFetch::RangedFileSize + 4096, 13);
    Publish(published);
    QByteArray stale = published;
    std::reverse(stale.begin(), stale.end());
    WriteFileBytes(server->mirror(QStringLiteral("/stale.pak")), stale);
    QJsonObject rules;
    for (int base = 1; base <= 2; ++base) {
        QJsonObject rule = Ranges();
        if (base == staleServer)
            rule.insert(QStringLiteral("file"), QStringLiteral("/mirror/stale.pak"));
        rules.insert(QStringLiteral("/s%1/update/files/").arg(base) + Path, rule);
    }
    server->setRules(rules);

    FileFetch::Job job = MakeJob(published, 4);
    job.size += sizeError;
    FileFetch fetch(*transport, job);
    bool ended = false;
    connect(&fetch, &FileFetch::finished, this, [&] { ended = true; });
    fetch.start();
    QVERIFY(WaitInEventLoop([&] { return ended; }, 30000));
    QCOMPARE(fetch.outcome(), outcome);
    if (outcome != Outcome::Committed)
        QCOMPARE(fetch.transferFailure(), failure);
    QCOMPARE(fetch.mixedRangesFailedKey(), mixedFailed);
    QCOMPARE(ReadFileBytes(target()) == published, outcome == Outcome::Committed);
    // What failed is not kept: the next attempt starts afresh.
    if (outcome != Outcome::TransferFailed)
        QCOMPARE(LeftInResumeFolder(), QStringList());
}

QTEST_GUILESS_MAIN(TestFileFetch)
#include "tst_filefetch.moc"
