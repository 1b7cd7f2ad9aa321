// The updater's record of what it checked: what a state file must hold to be trusted, how it
// is written, and which obsolete files may go.
#include "manifest/FileStamp.h"
#include "manifest/FileUpdateRetriever.h"
#include "manifest/ObsoleteFile.h"
#include "manifest/ScanState.h"
#include "manifest/Sha1Digest.h"
#include "manifest/StateLoad.h"

#include "../support/AccessWatch.h"
#include "../support/TestMirror.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Sha1Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toUpper();
}

const QByteArray DigestOne = Sha1Hex("one");
const QByteArray Header = "zey.updater scan state 1\n";
// The identity of the game folder that the loads expect.
const QString GameFolder = QStringLiteral("/games/zey");

// A state file around the lines: header (unless they bring one), folder line, then the end
// line with the right count and checksum, as the updater writes it.
QByteArray Sealed(const QByteArray &lines, const QString &folder, const QByteArray &header = Header)
{
    QByteArray text = header + "folder " + folder.toUtf8() + '\n' + lines;
    const int files = int(lines.count("\nF ") + (lines.startsWith("F ") ? 1 : 0));
    return text + "end " + QByteArray::number(files) + ' ' + Sha1Hex(text) + '\n';
}

QByteArray FileLine(const QByteArray &name, const QByteArray &numbers = "3 10 20 1 2")
{
    return "F " + DigestOne + ' ' + numbers + ' ' + name + '\n';
}

void SetModificationTime(const QString &path, qint64 secondsFromNow)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(secondsFromNow),
                             QFileDevice::FileModificationTime));
}

} // namespace

class TestScanState : public QObject {
    Q_OBJECT

private slots:
    void init();

    void loadTrustsOnlyAWholeStateOfThisFolder_data();
    void loadTrustsOnlyAWholeStateOfThisFolder();
    void earlyReadKeepsTheManifestsBound_data();
    void earlyReadKeepsTheManifestsBound();
    void oddNamesSurviveSaveAndLoad();
    void manyPathsKeepTheirOrder();
    void saveReplacesWhatStandsWithoutFollowing_data();
    void saveReplacesWhatStandsWithoutFollowing();
    void stampNoOlderThanTheStateIsNotTrusted();
    void obsoleteFileGoesOnlyWhenUnchanged_data();
    void obsoleteFileGoesOnlyWhenUnchanged();
    void updatersOwnFilesAreNeverObsolete_data();
    void updatersOwnFilesAreNeverObsolete();
    void scanRecordsWhatItChecked_data();
    void scanRecordsWhatItChecked();

private:
    QString path(const QString &name) const { return dir->filePath(name); }
    QString statePath() const { return path(ScanState::FileName); }
    QString folder() const { return QDir::cleanPath(dir->path()); }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestScanState::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestScanState::loadTrustsOnlyAWholeStateOfThisFolder_data()
{
    QTest::addColumn<QString>("kind"); // what stands at the state's name
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("trusted");

    using R = ScanState::LoadResult;
    const QByteArray good = "D \n" + FileLine("a.dat") + "D data/\n" + FileLine("b c.dat");
    const QString here = GameFolder;
    const QStringList both {QStringLiteral("a.dat"), QStringLiteral("data/b c.dat")};
    const qint64 big = 1 << 20;
    const QByteArray sealed = Sealed(good, here);
    QByteArray flipped = sealed;
    flipped[flipped.indexOf(" 10 ") + 1] = '9';

    QTest::newRow("a state of this folder") << "file" << sealed << big << int(R::Loaded) << both;
    QTest::newRow("missing") << "none" << QByteArray() << big << int(R::Missing) << QStringList();
    QTest::newRow("empty") << "file" << QByteArray() << big << int(R::Damaged) << QStringList();
    QTest::newRow("truncated inside a line")
        << "file" << sealed.left(sealed.size() - 30) << big << int(R::Damaged) << QStringList();
    QTest::newRow("truncated after a line")
        << "file" << sealed.left(sealed.indexOf("end ")) << big << int(R::Damaged) << QStringList();
    QTest::newRow("one digit changed")
        << "file" << flipped << big << int(R::Damaged) << QStringList();
    QTest::newRow("a line after the end")
        << "file" << sealed + FileLine("x.dat") << big << int(R::Damaged) << QStringList();
    QTest::newRow("not a number") << "file" << Sealed(FileLine("a.dat", "3 10 x 1 2"), here) << big
                                  << int(R::Damaged) << QStringList();
    for (const char *numbers : {"3 10 +20 1 2", "3 10 20 1 18446744073709551616", "-3 10 20 1 2",
                                "3 10 20 -1 2", "3 10 9223372036854775808 1 2"})
        QTest::newRow(numbers) << "file" << Sealed(FileLine("a.dat", numbers), here) << big
                               << int(R::Damaged) << QStringList();
    QTest::newRow("the widest numbers")
        << "file"
        << Sealed(FileLine("a.dat",
                           "3 -9223372036854775808 9223372036854775807 "
                           "18446744073709551615 2"),
                  here)
        << big << int(R::Loaded) << QStringList {QStringLiteral("a.dat")};
    QTest::newRow("a path twice") << "file" << Sealed(FileLine("a.dat") + FileLine("a.dat"), here)
                                  << big << int(R::Damaged) << QStringList();
    QTest::newRow("no state file at all")
        << "file" << QByteArray("\x01\x02<Root/>\n", 11) << big << int(R::Damaged) << QStringList();
    QTest::newRow("another version") << "file" << Sealed(good, here, "zey.updater scan state 2\n")
                                     << big << int(R::ForeignVersion) << QStringList();
    QTest::newRow("another game folder")
        << "file" << Sealed(good, QStringLiteral("/elsewhere/game")) << big << int(R::OtherFolder)
        << QStringList();
    QTest::newRow("paths leaving the folder")
        << "file"
        << Sealed("D ../\n" + FileLine("up.dat") + "D /\n" + FileLine("etc") + "D C:/\n"
                      + FileLine("boot.ini") + "D a/../../\n" + FileLine("x") + "D \n"
                      + FileLine("a.dat"),
                  here)
        << big << int(R::Loaded) << QStringList {QStringLiteral("a.dat")};
    // Separators and NULs count once decoded: the writer never encodes a separator.
    QTest::newRow("a name leaving the folder through encoded separators")
        << "file" << Sealed("D \n" + FileLine("x%2F..%2F..%2Foutside%2Fvictim.txt"), here) << big
        << int(R::Damaged) << QStringList();
    QTest::newRow("a name with an encoded backslash")
        << "file" << Sealed("D \n" + FileLine("..%5Cvictim.txt"), here) << big << int(R::Damaged)
        << QStringList();
    QTest::newRow("a name cut short by an encoded NUL")
        << "file" << Sealed("D \n" + FileLine("a.dat%00.x"), here) << big << int(R::Damaged)
        << QStringList();
    QTest::newRow("a folder leaving through encoded separators")
        << "file" << Sealed("D a%2F..%2F..%2F\n" + FileLine("x") + "D \n" + FileLine("a.dat"), here)
        << big << int(R::Loaded) << QStringList {QStringLiteral("a.dat")};
    QTest::newRow("larger than the manifest allows")
        << "file" << sealed << qint64(sealed.size() - 1) << int(R::TooLarge) << QStringList();
    QTest::newRow("a link to a good state")
        << "link" << sealed << big << int(R::NotRegular) << QStringList();
    QTest::newRow("a pipe") << "fifo" << QByteArray() << big << int(R::NotRegular) << QStringList();
    QTest::newRow("a folder") << "folder" << QByteArray() << big << int(R::NotRegular)
                              << QStringList();
}

void TestScanState::loadTrustsOnlyAWholeStateOfThisFolder()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, maxBytes);
    QFETCH(int, result);
    QFETCH(QStringList, trusted);

    if (kind == QLatin1String("file")) {
        WriteFileBytes(statePath(), bytes);
    } else if (kind == QLatin1String("link")) {
        WriteFileBytes(path(QStringLiteral("elsewhere.state")), bytes);
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere.state")), statePath()));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(statePath()).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(statePath()));
    }
    // Older than any file written now, so that nothing is refused for being new.
    if (kind == QLatin1String("file"))
        SetModificationTime(statePath(), 3600);

    ScanState state;
    QCOMPARE(int(state.Load(statePath(), GameFolder, maxBytes)), result);
    QCOMPARE(QStringList(state.Paths()), trusted);
    for (const QString &name : trusted) {
        const ScanState::Entry *entry = state.Find(name);
        QVERIFY(entry);
        QCOMPARE(entry->stamp.size, 3);
        QCOMPARE(entry->stamp.fileId, 2u);
    }
}

// The state read before the manifest is known: the manifest's bound still decides, whether
// the file was read at once or had to wait for it.
void TestScanState::earlyReadKeepsTheManifestsBound_data()
{
    QTest::addColumn<qint64>("early"); // bytes over the state's size (negative: fewer)
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("loaded");

    QTest::newRow("read at once, within the bound") << qint64(1) << qint64(0) << true;
    QTest::newRow("read at once, over the bound") << qint64(1) << qint64(-1) << false;
    QTest::newRow("read once the bound is known") << qint64(-1) << qint64(0) << true;
    QTest::newRow("over both") << qint64(-1) << qint64(-1) << false;
}

void TestScanState::earlyReadKeepsTheManifestsBound()
{
    QFETCH(qint64, early);
    QFETCH(qint64, bound);
    QFETCH(bool, loaded);

    const QByteArray sealed = Sealed("D \n" + FileLine("a.dat"), folder());
    WriteFileBytes(statePath(), sealed);
    StateLoad load(dir->path() + QLatin1Char('/'), sealed.size() + early);
    const ScanState state = load.Take(sealed.size() + bound);
    QCOMPARE(QStringList(state.Paths()),
             loaded ? QStringList {QStringLiteral("a.dat")} : QStringList());
}

void TestScanState::oddNamesSurviveSaveAndLoad()
{
    const QStringList names {
        QStringLiteral("top.dat"),
        QStringLiteral("data\\maps\\m 1.map"), // the manifest's separator
        QStringLiteral("data/maps/100% sure"),
        QStringLiteral("data/line\nbreak\r.txt"),
        QStringLiteral("données/été.txt"),
        QStringLiteral("data/a.dat"), // back to a folder seen before
    };
    ScanState written;
    for (int i = 0; i < names.size(); ++i) {
        FileStamp stamp;
        stamp.size = i;
        stamp.modified = -1000000000LL * i; // before 1970
        stamp.changed = 1767164450123456789LL + i;
        stamp.device = ~0ULL - quint64(i);
        stamp.fileId = quint64(i) << 40;
        written.Record(names.at(i), stamp, Sha1Hex(names.at(i).toUtf8()).toLower());
    }
    QVERIFY(written.Save(statePath(), folder()));
    QVERIFY(!QFile::exists(statePath() + QStringLiteral(".new")));
    SetModificationTime(statePath(), 3600);

    ScanState read;
    QCOMPARE(read.Load(statePath(), folder(), 1 << 20), ScanState::LoadResult::Loaded);
    QCOMPARE(read.Paths(), written.Paths());
    for (const QString &name : names) {
        const ScanState::Entry *entry = read.Find(name);
        QVERIFY2(entry, qPrintable(name));
        QCOMPARE(entry->stamp, written.Find(name)->stamp);
        QVERIFY(read.IsUpToDate(name, entry->stamp, QString::fromLatin1(Sha1Hex(name.toUtf8()))));
    }
    // What the updater writes is what it reads: the same bytes again.
    QCOMPARE(read.Serialized(folder()), written.Serialized(folder()));
}

// Enough paths for the index to grow many times, each found by either separator, recorded
// again in place, and a path never recorded not found; a lookup told where to look first finds
// the path's own record wherever it is, never the one at that place.
void TestScanState::manyPathsKeepTheirOrder()
{
    ScanState state;
    QStringList paths;
    FileStamp stamp;
    stamp.size = 1;
    for (int i = 0; i < 5000; ++i) {
        paths << QStringLiteral("data/d%1/f%2.dat").arg(i % 37).arg(i);
        stamp.fileId = quint64(i);
        state.Record(paths.last(), stamp, DigestOne);
    }
    stamp.fileId = 99999;
    state.Record(QStringLiteral("data\\d1\\f1.dat"), stamp, DigestOne);
    QCOMPARE(QStringList(state.Paths()), paths);
    for (int i = 0; i < paths.size(); ++i) {
        QString backslashed = paths[i];
        backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const ScanState::Entry *entry = state.Find(backslashed);
        QVERIFY(entry && entry == state.Find(paths[i]));
        QCOMPARE(entry->stamp.fileId, i == 1 ? 99999u : quint64(i));
        for (const qsizetype place : {qsizetype(i), qsizetype(i + 1), qsizetype(-1), paths.size()})
            QCOMPARE(state.Find(backslashed, place), entry);
    }
    QVERIFY(!state.Find(QStringLiteral("data/d1/f2.dat"), 2));
    QVERIFY(!state.Find(QStringLiteral("data/d1/f2.dat")));
    QVERIFY(!state.Find(QStringLiteral("data/d1/f1.da")));
}

void TestScanState::saveReplacesWhatStandsWithoutFollowing_data()
{
    QTest::addColumn<QString>("standing"); // at the state file's name
    QTest::addColumn<bool>("saved");
    QTest::newRow("a link") << "link" << true;
    QTest::newRow("a dangling link") << "dangling link" << true;
    QTest::newRow("an empty folder") << "folder" << true;
    QTest::newRow("a pipe") << "fifo" << true;
    QTest::newRow("a folder with a file in it") << "full folder" << false;
}

// Also what runs killed while they wrote left beside it: a link there is removed, not followed.
void TestScanState::saveReplacesWhatStandsWithoutFollowing()
{
    QFETCH(QString, standing);
    QFETCH(bool, saved);
    const QString target = path(QStringLiteral("player.cfg"));
    const QString other = path(QStringLiteral("player.sav"));
    WriteFileBytes(target, "keep me");
    WriteFileBytes(other, "keep me too");
    if (standing == QLatin1String("link"))
        QVERIFY(QFile::link(target, statePath()));
    else if (standing == QLatin1String("dangling link"))
        QVERIFY(QFile::link(path(QStringLiteral("nowhere")), statePath()));
    else if (standing == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(statePath()));
    else if (standing == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(statePath()).constData(), 0600), 0);
    else if (standing == QLatin1String("full folder"))
        WriteFileBytes(statePath() + QStringLiteral("/inside"), "inside");
    const QString leftover = statePath() + QStringLiteral(".new");
    QVERIFY(QFile::link(other, leftover));
    WriteFileBytes(statePath() + QStringLiteral(".3fa9"), "a killed run's state");

    ScanState state;
    state.Record(QStringLiteral("a.dat"), StampOfPath(target), DigestOne);
    QCOMPARE(state.Save(statePath(), folder()), saved);

    QCOMPARE(ReadFileBytes(target), QByteArray("keep me"));
    QCOMPARE(ReadFileBytes(other), QByteArray("keep me too"));
    QVERIFY(!QFileInfo(leftover).isSymLink());
    // Nothing beside it but the state (or the folder that stopped it).
    const QStringList beside
        = QDir(folder()).entryList({ScanState::FileName + QStringLiteral("*")},
                                   QDir::AllEntries | QDir::System | QDir::Hidden);
    QCOMPARE(beside, QStringList {ScanState::FileName});
    if (saved) {
        QVERIFY(!QFileInfo(statePath()).isSymLink());
        QVERIFY(ReadFileBytes(statePath()).startsWith(Header));
    } else {
        QCOMPARE(ReadFileBytes(statePath() + QStringLiteral("/inside")), QByteArray("inside"));
    }
}

// A write in the same tick of the file system's clock as the stamp leaves the stamp as it
// was; only a state written later than the file last changed vouches for it.
void TestScanState::stampNoOlderThanTheStateIsNotTrusted()
{
    const QString file = path(QStringLiteral("a.dat"));
    WriteFileBytes(file, "one");
    ScanState written;
    written.Record(QStringLiteral("a.dat"), StampOfPath(file), DigestOne);
    QVERIFY(written.Save(statePath(), folder()));

    for (const qint64 offset : {3600, -3600}) {
        SetModificationTime(statePath(), offset);
        ScanState read;
        QCOMPARE(read.Load(statePath(), folder(), 1 << 20), ScanState::LoadResult::Loaded);
        QCOMPARE(read.IsUpToDate(QStringLiteral("a.dat"), StampOfPath(file),
                                 QString::fromLatin1(DigestOne)),
                 offset > 0);
    }
}

void TestScanState::obsoleteFileGoesOnlyWhenUnchanged_data()
{
    QTest::addColumn<QString>("change"); // done after the stamp was taken
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("fileLeft");

    using R = ObsoleteRemoval;
    const QString old = QStringLiteral("data/old.dat");
    QTest::newRow("unchanged") << "" << old << int(R::Removed) << false;
    QTest::newRow("the manifest's separator")
        << "" << QStringLiteral("data\\old.dat") << int(R::Removed) << false;
    QTest::newRow("bytes changed") << "rewrite" << old << int(R::Changed) << true;
    QTest::newRow("another file put there") << "replace" << old << int(R::Changed) << true;
    QTest::newRow("already gone") << "delete" << old << int(R::Missing) << false;
    QTest::newRow("now a link to it") << "file link" << old << int(R::Changed) << true;
    QTest::newRow("its folder now a link") << "folder link" << old << int(R::Refused) << true;
    QTest::newRow("a path out of the folder")
        << "" << QStringLiteral("data/../../outside/old.dat") << int(R::Refused) << true;
}

void TestScanState::updatersOwnFilesAreNeverObsolete_data()
{
    QTest::addColumn<QString>("relativePath");
    for (const char *name : {"config.ini", "Config.INI", "log.txt", "LOG.TXT", "zey.updater.gui",
                             "zey.updater.gui.exe", "updatefile.version", "UpdateFile.State.New",
                             "updatefile.tmp/x.txt", "updatefile.other"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Once listed by a manifest and recorded, then dropped: the updater's settings, log, program
// and work files stay, in any letter case.
void TestScanState::updatersOwnFilesAreNeverObsolete()
{
    QFETCH(QString, relativePath);
    const QString file = path(QStringLiteral("game/") + relativePath);
    WriteFileBytes(file, "the updater's");
    const FileStamp recorded = StampOfPath(file);
    QVERIFY(recorded.isValid());
    QCOMPARE(int(RemoveObsoleteFile(path(QStringLiteral("game")), relativePath, recorded)),
             int(ObsoleteRemoval::Refused));
    QCOMPARE(ReadFileBytes(file), QByteArray("the updater's"));
}

void TestScanState::obsoleteFileGoesOnlyWhenUnchanged()
{
    QFETCH(QString, change);
    QFETCH(QString, relativePath);
    QFETCH(int, result);
    QFETCH(bool, fileLeft);

    // The game folder is "game"; "outside" stands beside it.
    const QString file = path(QStringLiteral("game/data/old.dat"));
    const QString outside = path(QStringLiteral("outside/old.dat"));
    WriteFileBytes(file, "old bytes");
    WriteFileBytes(outside, "old bytes");
    const FileStamp recorded = StampOfPath(file);
    QVERIFY(recorded.isValid());

    if (change == QLatin1String("rewrite")) {
        WriteFileBytes(file, "new bytes");
    } else if (change == QLatin1String("replace")) {
        QVERIFY(QFile::rename(outside, file + QStringLiteral(".x")));
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::rename(file + QStringLiteral(".x"), file));
        WriteFileBytes(outside, "old bytes");
    } else if (change == QLatin1String("delete")) {
        QVERIFY(QFile::remove(file));
    } else if (change == QLatin1String("file link")) {
        QVERIFY(QFile::remove(outside));
        QVERIFY(QFile::rename(file, outside));
        QVERIFY(QFile::link(outside, file));
    } else if (change == QLatin1String("folder link")) {
        QVERIFY(QDir(path(QStringLiteral("outside"))).removeRecursively());
        QVERIFY(QDir().rename(path(QStringLiteral("game/data")), path(QStringLiteral("outside"))));
        QVERIFY(QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("game/data"))));
    }

    QCOMPARE(int(RemoveObsoleteFile(path(QStringLiteral("game")), relativePath, recorded)), result);
    QCOMPARE(QFileInfo::exists(file) || QFileInfo(file).isSymLink(), fileLeft);
    // Nothing outside the game folder is ever touched.
    QCOMPARE(ReadFileBytes(outside), QByteArray("old bytes"));
}

// One scan of `manifest` over the game folder `game`, keeping its record.
QStringList ScanWithRecord(const QByteArray &manifest, const QString &game, int threads,
                           ScanRecord &record, bool verifyAll = false)
{
    auto kept = std::make_shared<ScanRecord>();
    FileUpdateRetriever retriever(ManifestDocument {manifest}, game);
    retriever.SetScanThreads(threads);
    retriever.KeepScanRecord(kept, verifyAll, true);
    QSignalSpy finished(&retriever, &FileUpdateRetriever::finished);
    retriever.GetListFilesToUpdate();
    record = *kept;
    QStringList fetched;
    for (const SFile &file : finished.value(0).value(0).value<QList<SFile>>())
        fetched.append(file.relativePath);
    return fetched;
}

void TestScanState::scanRecordsWhatItChecked_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one after the other") << 1;
    QTest::newRow("on the pool") << 4;
}

// The first scan reads everything and records every file that is there, in manifest order;
// the second, with that state, reads nothing it can vouch for and finds the dropped file.
void TestScanState::scanRecordsWhatItChecked()
{
    QFETCH(int, threads);
    RegisterSFileList();
    const QString game = path(QStringLiteral("game"));
    const QMap<QString, QByteArray> files {
        {QStringLiteral("a.dat"), "one"},
        {QStringLiteral("data/b.dat"), "two"},
        {QStringLiteral("data/c.dat"), "three"},
        {QStringLiteral("gone.dat"), "four"},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        WriteFileBytes(game + QLatin1Char('/') + it.key(), it.value());
    WriteFileBytes(game + QStringLiteral("/data/c.dat"), "THREE"); // outdated
    QFile::remove(game + QStringLiteral("/gone.dat")); // missing
    // A file changed in the tick the scan starts in is not recorded.
    const qint64 lastChange = StampOfPath(game + QStringLiteral("/data/c.dat")).changed;
    QTRY_VERIFY(FileClockNow() > lastChange);

    ScanRecord first;
    QCOMPARE(ScanWithRecord(ManifestXml(files), game, threads, first),
             (QStringList {QStringLiteral("gone.dat"), QStringLiteral("data\\c.dat")}));
    QVERIFY(first.complete);
    QVERIFY(first.changed);
    // The outdated file is not the updater's until its download is written: the player's
    // bytes there must never pass for a file the updater may delete later.
    QCOMPARE(first.state.Paths(),
             (QList<QString> {QStringLiteral("a.dat"), QStringLiteral("data/b.dat")}));
    QVERIFY(first.state.Save(game + QLatin1Char('/') + ScanState::FileName, QDir::cleanPath(game)));
    SetModificationTime(game + QLatin1Char('/') + ScanState::FileName, 3600);

    QMap<QString, QByteArray> next = files;
    next.remove(QStringLiteral("a.dat"));
    AccessWatch watch(game + QStringLiteral("/data"));
    ScanRecord second;
    QCOMPARE(ScanWithRecord(ManifestXml(next), game, threads, second),
             (QStringList {QStringLiteral("gone.dat"), QStringLiteral("data\\c.dat")}));
    QVERIFY(second.complete);
    QCOMPARE(second.obsolete.size(), 1);
    QCOMPARE(second.obsolete.first().relativePath, QStringLiteral("a.dat"));
    // data/b.dat is vouched for; data/c.dat, never recorded, is hashed again.
    const QStringList read = watch.Touched();
    QVERIFY(!read.contains(QStringLiteral("b.dat")));
    QVERIFY(read.contains(QStringLiteral("c.dat")));

    // The first manifest again: every record vouched for in the state's own order, which is
    // the very state read, with nothing to write and nothing obsolete.
    ScanRecord again;
    ScanWithRecord(ManifestXml(files), game, threads, again);
    QVERIFY(again.complete);
    QVERIFY(!again.changed);
    QVERIFY(again.obsolete.isEmpty());
    QCOMPARE(again.state.Serialized(folder()), first.state.Serialized(folder()));

    // Asked to verify, it reads every file, and a manifest cut short says nothing of what the
    // game no longer has.
    ScanRecord verified;
    ScanWithRecord(ManifestXml(next), game, threads, verified, true);
    QVERIFY(watch.Touched().contains(QStringLiteral("b.dat")));
    ScanRecord cut;
    const QByteArray manifest = ManifestXml(next);
    ScanWithRecord(manifest.left(manifest.indexOf("c.dat")), game, threads, cut);
    QVERIFY(!cut.complete);
    QVERIFY(cut.obsolete.isEmpty());
}

QTEST_GUILESS_MAIN(TestScanState)
#include "tst_scanstate.moc"
