// zey.updater.publish as an operator runs it: the real binary on real folders. What it
// publishes is read back with the updater's own unpacking and scan, so a test passes only when
// the updater would take the publication back as written.

#include "../support/BinaryRun.h"
#include "../support/NginxServer.h"
#include "manifest/FileUpdateRetriever.h"
#include "manifest/FileUrlPath.h"
#include "update/DecompressFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// QSKIP with its single argument trips clang's pedantic check on variadic macros.
#define SKIP(why)                                                                                  \
    do {                                                                                           \
        QTest::qSkip(why, __FILE__, __LINE__);                                                     \
        return;                                                                                    \
    } while (false)

namespace {

// ZEY_PUBLISH_EXE must expand to a string literal, since QStringLiteral builds its string at
// compile time. The tests judge the returned run by its exit code and by the text of its two
// output streams.
BinaryRun RunTool(const QStringList &arguments)
{
    return RunBinary(QStringLiteral(ZEY_PUBLISH_EXE), arguments);
}

// The generator is seeded from the path, so two calls with the same path and size give the same
// bytes, while different paths give different contents in practice. Two sizes for one path share
// their beginning, because the bytes are drawn in order from the same seed.
QByteArray SizedContent(const QString &path, qint64 size)
{
    QRandomGenerator random(qHash(path));
    // The array starts out uninitialized, so the loop has to write all of it before it is read.
    // Each draw gives 32 bits, of which the cast keeps the low 8. A size of 0 skips the loop and
    // gives an empty file.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(random.generate());
    return bytes;
}

// Creates the parent folders and replaces an existing file, since WriteOnly truncates. Success
// means that write() took the full length; for empty content that is 0 == 0, so an empty file
// counts as written. A folder that could not be made shows up as a failed open.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened and an empty file both give an empty array. A test that compares
// two results of this function must therefore also make sure that one of them is not empty, or two
// missing files would pass as equal.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A game tree from entries: "folder/" is an empty folder, "path*N" a file of N pseudo-random
// bytes, any other entry a file whose text is its own path.
void MakeTree(const QString &root, const QStringList &entries)
{
    // A failed QVERIFY in a helper like this one records the failure and returns from the helper.
    // The test that called it goes on with the next statement, so later failures may be mere
    // consequences of the first.
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + entry));
            continue;
        }
        // The last star divides name and size: "B/x*70000" gives the path "B/x" and 70000 bytes,
        // "empty.bin*0" an empty file. Without a star the result is -1 and the entry itself is the
        // content, so "readme.txt" becomes a file of 10 bytes. A name that holds a star cannot be
        // written in this form.
        const qsizetype star = entry.lastIndexOf(QLatin1Char('*'));
        const QString path = star < 0 ? entry : entry.left(star);
        const QByteArray bytes
            = star < 0 ? entry.toUtf8() : SizedContent(path, entry.mid(star + 1).toLongLong());
        QVERIFY2(WriteFile(root + QLatin1Char('/') + path, bytes), qPrintable(path));
    }
}

// Rebuilds the tree below another root. A folder has to be created before the files in it are
// copied, since QFile::copy makes no folders, and it does not overwrite, so the target must not
// already hold the same files.
void CopyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QVERIFY(QDir().mkpath(to));
    while (it.hasNext()) {
        const QString path = it.next();
        // The part cut off is the root without a trailing slash, so the rest still starts with
        // one: from "/w/game" the path "/w/game/a/f.txt" leaves "/a/f.txt", which is appended to
        // the new root. A root passed with a slash at its end would break this.
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir())
            QVERIFY(QDir().mkpath(target));
        else
            QVERIFY(QFile::copy(path, target));
    }
}

// "edit:path" changes one byte, "grow:path" appends one, "truncate:path" empties the file,
// "delete:path" removes it, "add:path" adds a file the manifest does not know.
void ApplyChanges(const QString &root, const QStringList &changes)
{
    for (const QString &change : changes) {
        // Only the first colon separates. The path is everything after it, further colons and
        // leading blanks included: "delete: leading blank.txt" gives the action "delete" and the
        // name " leading blank.txt".
        const QString action = change.section(QLatin1Char(':'), 0, 0);
        const QString path = root + QLatin1Char('/') + change.section(QLatin1Char(':'), 1);
        // The old content is read before the action is looked at. For "add" the file does not
        // exist yet, which gives an empty array that this branch ignores.
        QByteArray bytes = ReadFile(path);
        if (action == QLatin1String("edit")) {
            QVERIFY(!bytes.isEmpty());
            // Flipping the lowest bit of the last byte changes the content and keeps the size, for
            // example 't' (0x74) to 'u' (0x75). A scan that compared sizes alone would miss it,
            // and so would a digest that stopped short of the end. The file must not be empty, as
            // the index would then be -1.
            bytes[bytes.size() - 1] = static_cast<char>(bytes.at(bytes.size() - 1) ^ 0x01);
            QVERIFY(WriteFile(path, bytes));
        } else if (action == QLatin1String("grow")) {
            // One byte more changes the size as well as the digest: an empty file becomes one of 1
            // byte.
            QVERIFY(WriteFile(path, bytes + 'x'));
        } else if (action == QLatin1String("truncate")) {
            QVERIFY(WriteFile(path, QByteArray()));
        } else if (action == QLatin1String("delete")) {
            QVERIFY(QFile::remove(path));
        } else if (action == QLatin1String("add")) {
            QVERIFY(WriteFile(path, "new"));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown change %1").arg(change)));
        }
    }
}

// Every entry below root, hidden ones included, with the digest of each file's bytes.
QMap<QString, QByteArray> Snapshot(const QString &root)
{
    QMap<QString, QByteArray> entries;
    // A root that does not exist gives the same empty map as an empty folder. Tests that must tell
    // the two apart check for existence on their own.
    if (!QFileInfo::exists(root))
        return entries;
    // The System flag is what brings pipes and dangling links into the listing; without it, such
    // an entry could appear or vanish unnoticed. Links to folders are not descended into, because
    // FollowSymlinks is not set, so a loop of links cannot make the walk endless.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray what = "special"; // a pipe is never opened: that would wait for a writer
        // The link test has to come first, because isDir() and isFile() answer for the target of a
        // link. In another order a link to a folder would be recorded as "folder", and swapping
        // one for the other would leave the snapshot equal.
        if (info.isSymLink())
            what = "link to " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            what = "folder";
        else if (info.isFile())
            what = QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha1);
        // Keys are relative to the root and begin with a slash, such as "/update/files/new.txt".
        // The map sorts them, so two snapshots compare equal whatever order the file system lists
        // its entries in. Permissions and times are not part of the value, so a test that cares
        // about them has to compare them itself.
        entries.insert(path.mid(root.size()), what);
    }
    return entries;
}

// updatefile.comp unpacked the way the updater unpacks it.
QString Unpack(const QString &compressed, const QString &folder)
{
    // The XML goes to a fixed name in the folder, so a second call with the same folder replaces
    // the first result. The output is closed when the function returns, which means a caller that
    // opens the returned path finds the whole text.
    const QString xmlPath = folder + QStringLiteral("/updatefile.xml");
    QFile input(compressed);
    QFile output(xmlPath);
    // The conditions are evaluated from left to right: when the compressed file cannot be opened,
    // the output is not touched and no empty XML file is left. An empty string reports a failure
    // at any of the three steps.
    if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly)
        || !DecompressFile(&input, &output))
        return QString();
    return xmlPath;
}

// The updater's scan: the relative paths it would fetch into gameDir.
QStringList Scan(const QString &xmlPath, const QString &gameDir)
{
    // The signal is connected before the scan is started and no event loop runs here, so the scan
    // has to report before GetListFilesToUpdate() returns. The lambda writes to locals by
    // reference, which is sound because the retriever that holds the connection is a local of the
    // same function.
    FileUpdateRetriever retriever(xmlPath, gameDir);
    QStringList paths;
    int finishedCount = 0;
    QObject::connect(&retriever, &FileUpdateRetriever::finished, [&](const QList<SFile> &files) {
        ++finishedCount;
        for (const SFile &file : files)
            paths.append(file.relativePath);
    });
    retriever.GetListFilesToUpdate();
    // A scan that reported no result, or more than one, is turned into a list no test expects,
    // such as "<finished 0 times>". Without this, a scan that ended silently would look like one
    // that found nothing to fetch.
    if (finishedCount != 1)
        return {QStringLiteral("<finished %1 times>").arg(finishedCount)};
    return paths;
}

// The relative path of every File of a manifest, as the updater forms it.
QStringList ManifestPaths(const QString &xmlPath)
{
    QFile file(xmlPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader reader(&file);
    QStringList paths;
    QString prefix;
    // The loop also ends on malformed XML, as atEnd() turns true on an error; the paths read up to
    // there are returned. The tests compare the list with the full expected one, so a manifest cut
    // short shows up as missing names.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        // The Name of a Directory is its whole path with a backslash at the end, so "data\maps\"
        // and "m1.map" join to "data\maps\m1.map". The prefix is not reset when the element
        // closes. Files at the top get an empty prefix because they stand before the first
        // Directory.
        if (reader.name() == QLatin1String("Directory"))
            prefix = attributes.value(QLatin1String("Name")).toString();
        else if (reader.name() == QLatin1String("File"))
            paths.append(prefix + attributes.value(QLatin1String("Name")).toString());
    }
    return paths;
}

#ifdef Q_OS_UNIX
// Removes root/name/name/... and the files at its bottom through handles: QTemporaryDir
// removes by path, which cannot name them.
void RemoveDeepChain(const QString &root, const QByteArray &name)
{
    // The chain holds one open handle per level, with the root at the front. If the root cannot be
    // opened it holds a single -1: the loop below is skipped, the -1 is popped, and the rest finds
    // nothing to do.
    std::vector<int> chain {::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY)};
    while (chain.back() >= 0) {
        // Each step names a single component relative to the handle before it, so the length of
        // the whole path does not matter. O_NOFOLLOW ends the descent at a link of that name
        // instead of leaving the tree through it.
        const int next
            = openat(chain.back(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0)
            break;
        chain.push_back(next);
    }
    if (chain.back() < 0)
        chain.pop_back();
    // The file has to go before its folder, as a folder can be removed only when empty. The size
    // check keeps an "a.txt" in the root itself from being removed when there is no chain at all.
    if (chain.size() > 1)
        unlinkat(chain.back(), "a.txt", 0);
    // Works upwards from the bottom: the deepest handle is closed and popped, then that folder is
    // removed by name through its parent, now at the back. With root, d1 and d2 open, d2 is
    // removed from d1 and then d1 from the root. The root handle stays for the last loop, and the
    // root folder itself is kept.
    while (chain.size() > 1) {
        ::close(chain.back());
        chain.pop_back();
        unlinkat(chain.back(), name.constData(), AT_REMOVEDIR);
    }
    for (const int folder : chain)
        ::close(folder);
}
#endif

// Skipping empty parts drops the piece after the final newline and makes empty output an empty
// list, so the lines can be compared directly with the list a scan returns.
QStringList Lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots as tests and calls init() before and cleanup() after each data
// row, so no row sees the files of another. A slot named like a test with "_data" added supplies
// its rows. The usual course of a test is to build the game folder, run the tool on it and then
// read back the exit code, the messages and the mirror.
class PublishTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void progressBarOnATerminal();
    void servedByNginx();
    void manifestFormat();
    void sameBytesOnSecondPublish();
    void republishReplacesOnlyItsFolder();
    void otherUrlPaths();
    void manifestOnly();
    void linksInMirrorNotFollowed_data();
    void linksInMirrorNotFollowed();
    void manifestOnlyForFilesServedInPlace_data();
    void manifestOnlyForFilesServedInPlace();
    void linksInsideArePublishedAsTheirTargets();
    void exclusions_data();
    void exclusions();
    void refusals_data();
    void refusals();
    void refusalCreatesNoMirror();
    void usageErrors_data();
    void usageErrors();
    void checkRejectsUnusableManifest_data();
    void checkRejectsUnusableManifest();
    void fileChangedWhileCopied();
    void fileOfTwoGibibytes();

private:
    QString Path(const QString &name) const { return work->filePath(name); }
    QString Game() const { return Path(QStringLiteral("game")); }
    QString Mirror() const { return Path(QStringLiteral("mirror")); }
    // The manifest's place under the default URL paths. Tests that pass --manifest-path have to
    // build their own path to it.
    QString Manifest() const { return Mirror() + QStringLiteral("/update/updatefile.comp"); }

    // Owned by this object: made in init() and deleted in cleanup(). Deleting it is what removes
    // the files of the test, so it must happen between rows and not just at the end of the
    // program.
    QTemporaryDir *work = nullptr;
    // The absolute path in raw bytes of a file whose name is not valid UTF-8. A QString could not
    // hold it without changing the name, so it is kept as bytes and removed with unlink().
    QByteArray rawFile;
    QByteArray deepName; // a chain of folders of this name below the game, beyond PATH_MAX
};

void PublishTest::init()
{
    work = new QTemporaryDir;
    QVERIFY(work->isValid());
    // The game folder exists from the start but the mirror does not. Tests that list the working
    // folder rely on this to show whether the tool created one.
    QVERIFY(QDir().mkpath(Game()));
}

void PublishTest::cleanup()
{
#ifdef Q_OS_UNIX
    // What QTemporaryDir cannot remove has to go while its folder still exists, so both special
    // cases come before the delete below. Clearing the two names afterwards keeps the next row
    // from repeating the removal.
    if (!rawFile.isEmpty()) // beyond what QTemporaryDir can name, so beyond what it removes
        ::unlink(rawFile.constData());
    rawFile.clear();
    if (!deepName.isEmpty())
        RemoveDeepChain(Game(), deepName);
    deepName.clear();
#endif
    delete work;
    work = nullptr;
}

void PublishTest::roundTrip_data()
{
    // The tree is in the form MakeTree() takes and the changes in the form of ApplyChanges(). The
    // last column is in manifest order with backslashes: files at the top come first, then folder
    // by folder.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("fetched");

    // Three changes but two fetched files: the deleted and the edited one come back, while the
    // added "a/b/extra.txt" is unknown to the manifest and so is not in the list. The files of
    // "a\" come before those of "a\b\c\", although the edit is made first.
    QTest::newRow("nested folders")
        << QStringList {"root.txt", "a/top.txt", "a/b/mid.txt", "a/b/c/deep.txt", "z/last.txt"}
        << QStringList {"edit:a/b/c/deep.txt", "delete:a/top.txt", "add:a/b/extra.txt"}
        << QStringList {"a\\top.txt", "a\\b\\c\\deep.txt"};
    QTest::newRow("empty folders")
        << QStringList {"empty/", "data/empty/", "data/f.txt", "data/g.txt"}
        << QStringList {"delete:data/g.txt"} << QStringList {"data\\g.txt"};
    QTest::newRow("names with blanks")
        << QStringList {"My Saves/save 1.sav", " leading blank.txt", "two  blanks/c d.txt"}
        << QStringList {"edit:two  blanks/c d.txt", "delete: leading blank.txt"}
        << QStringList {" leading blank.txt", "two  blanks\\c d.txt"};
    QTest::newRow("non-ASCII names")
        << QStringList {"Données/été.txt", "日本語/ファイル.dat", "Ünïcödé 🎮.txt",
                        "Ελληνικά/α/β.txt"}
        << QStringList {"edit:日本語/ファイル.dat", "delete:Données/été.txt"}
        << QStringList {"Données\\été.txt", "日本語\\ファイル.dat"};
    // Some names look like XML entities already. "a&amp;b" is the literal name of a folder and
    // must be escaped once more in the manifest; escaping or unescaping it one time too many or
    // too few would lead to a different file.
    QTest::newRow("XML special characters")
        << QStringList {"Tom & Jerry's.txt", "a&amp;b/x.txt", "[x]{y}=;+,!@$~`^'.txt",
                        "100% sure.txt", "&apos;&gt;/&lt;.txt"}
        << QStringList {"edit:Tom & Jerry's.txt", "edit:&apos;&gt;/&lt;.txt", "edit:100% sure.txt"}
        << QStringList {"100% sure.txt", "Tom & Jerry's.txt", "&apos;&gt;\\&lt;.txt"};
    // Covers size 0 in both directions: "empty.bin" grows from 0 to 1 byte and "other.txt" shrinks
    // to 0, so both are fetched. "sub/empty" stays as it was and must not be taken for missing
    // because it is empty.
    QTest::newRow("empty file") << QStringList {"empty.bin*0", "other.txt", "sub/empty*0"}
                                << QStringList {"grow:empty.bin", "truncate:other.txt"}
                                << QStringList {"empty.bin", "other.txt"};
    // The updater encodes every segment of a file's path in its download URL.
    QTest::newRow("hash signs and percent escapes")
        << QStringList {"issue#5.txt", "a%41.txt", "50%25/x#y.dat", "#/%zz#.txt", "%2F.txt"}
        << QStringList {"edit:50%25/x#y.dat", "delete:%2F.txt"}
        << QStringList {"%2F.txt", "50%25\\x#y.dat"};
    // Two files that differ in length by one byte, 524800 and 524801. The edit changes the last
    // byte of the first, at offset 524799, so it is found only if the digest reaches the very end
    // of the file. The second is left alone and must not be listed.
    QTest::newRow("file of one read buffer")
        << QStringList {"big.bin*524800", "big1.bin*524801", "small.bin*1"}
        << QStringList {"edit:big.bin", "grow:small.bin"} << QStringList {"big.bin", "small.bin"};
}

void PublishTest::roundTrip()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, fetched);
    MakeTree(Game(), tree);

    const BinaryRun run = RunTool({Game(), Mirror()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(!run.out.contains(QLatin1Char('\r')), "no progress bar when not on a terminal");

    // Every file lies where the updater's download URL leads a plain HTTP server.
    const QString xmlPath = Unpack(Manifest(), work->path());
    QVERIFY2(!xmlPath.isEmpty(), "the updater cannot unpack updatefile.comp");
    const QStringList listed = ManifestPaths(xmlPath);
    // The expression keeps the entries that do not end in a slash, which are the files. For the
    // "empty folders" row that is 2 of 4 entries, so a manifest that listed folders as files, or
    // dropped a file, fails here.
    QCOMPARE(listed.size(), tree.filter(QRegularExpression(QStringLiteral("[^/]$"))).size());
    // Taken by value on purpose: the backslashes of the manifest are turned into slashes in the
    // copy, and the list stays as it is.
    for (QString path : listed) {
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString served = Mirror() + QStringLiteral("/update/files/") + path;
        QVERIFY2(QFileInfo(served).isFile(), qPrintable(served));
        QCOMPARE(ReadFile(served), ReadFile(Game() + QLatin1Char('/') + path));
    }

    const QString copy = Path(QStringLiteral("copy"));
    CopyTree(Game(), copy);
    // The untouched copy is scanned first. An empty result shows that the sizes and digests in the
    // manifest match the files, so whatever the second scan finds below comes from the changes
    // alone.
    QCOMPARE(Scan(xmlPath, copy), QStringList());
    BinaryRun check = RunTool({QStringLiteral("--check"), Manifest(), copy});
    QCOMPARE(check.exitCode, 0);
    QCOMPARE(Lines(check.out), QStringList());

    ApplyChanges(copy, changes);
    QCOMPARE(Scan(xmlPath, copy), fetched);
    // --check takes the compressed manifest as well as the plain XML. Exit code 1 means that there
    // is something to fetch, against 0 for the unchanged copy above, and the lines printed must be
    // the scan's own list in the same order.
    for (const QString &manifest : {Manifest(), xmlPath}) {
        check = RunTool({QStringLiteral("--check"), manifest, copy});
        QCOMPARE(check.exitCode, 1);
        QCOMPARE(Lines(check.out), fetched);
    }
}

void PublishTest::progressBarOnATerminal()
{
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        SKIP("needs script(1) for a pseudo-terminal");
    MakeTree(Game(), {"a.bin*300000", "data/b.bin*700000"});
    QProcess process;
    // script hands this string to a shell, so the three paths are quoted to survive blanks. The
    // "e" in -qec makes script return the exit code of the command; without it the exit code check
    // below would say nothing about the tool.
    const QString command
        = QStringLiteral("'%1' '%2' '%3'").arg(QStringLiteral(ZEY_PUBLISH_EXE), Game(), Mirror());
    process.start(script, {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(out.contains(QLatin1Char('\r')), qPrintable(out));
    // The sizes add up to 300000 + 700000 = 1000000 bytes, and 1000000 / 1024 = 976.56, shown as
    // 976.6 KiB. The text must match the last state of the bar, including its two blanks between
    // the parts.
    QVERIFY2(out.contains(QStringLiteral("100%  2/2 files  976.6 KiB / 976.6 KiB")),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("published 2 files")), qPrintable(out));
}

void PublishTest::servedByNginx()
{
    // The names the URL rules let through, fetched from a real server the way the updater
    // builds the request: the server must hand back each file's exact bytes.
    const QString nginx
        = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"});
    if (nginx.isEmpty())
        SKIP("needs nginx");
    MakeTree(Game(),
             {"Tom & Jerry's.txt", "[x]{y}=;+,!@$~`^'.txt", "100% sure.txt", "Données/été.txt",
              "日本語/ファイル.dat", "Ünïcödé 🎮.txt", "My Saves/save 1.sav", " leading blank.txt",
              "&apos;&gt;/&lt;.txt", "a+b/c;d%zz.txt", "empty.bin*0", "big.bin*600000",
              "issue#5.txt", "a%41.txt", "50%25/x#y.dat", "#q=1/%2F.txt"});
    QCOMPARE(RunTool({Game(), Mirror()}).exitCode, 0);

    // nginx run as root reads as another user: every folder on the way must be readable.
    QVERIFY(OpenToNginx(work->path()));
    const quint16 port = FreeLoopbackPorts(1).first();
    const QString prefix = Path(QStringLiteral("nginx"));
    QVERIFY(QDir().mkpath(prefix));
    NginxServer server;
    QVERIFY(server.start(nginx, prefix, {{port, Mirror(), {}, {}, {}, {}}}));

    QNetworkAccessManager network;
    const QString base = QStringLiteral("http://127.0.0.1:%1/update/files/").arg(port);
    const QStringList listed = ManifestPaths(Unpack(Manifest(), work->path()));
    // The count is that of the files made above. Without it an empty list, as a failed unpacking
    // would give, would skip the loop and let the test pass without a single request. Add to it
    // when a name is added.
    QCOMPARE(listed.size(), 16);
    for (QString path : listed) {
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The backslashes have to be replaced before the path is encoded, so that the folders
        // become segments of the URL. Encoding matters for names such as "issue#5.txt", where a
        // bare hash sign would start the fragment, or "a%41.txt", which a server would decode to
        // "aA.txt".
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(base + EncodedFilePath(path))));
        // The spy is attached before the event loop runs again, so the signal cannot be missed.
        // The reply belongs to the caller, hence the delete at the end of the loop.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QVERIFY2(reply->error() == QNetworkReply::NoError,
                 qPrintable(path + QStringLiteral(": ") + reply->errorString()));
        QCOMPARE(reply->readAll(), ReadFile(Game() + QLatin1Char('/') + path));
        delete reply;
    }
}

void PublishTest::manifestFormat()
{
    MakeTree(Game(), {"readme.txt", "data/a&b.dat", "data/maps/m1.map", "Zed/z.txt", "empty/"});
    QVERIFY(RunTool({Game(), Mirror()}).exitCode == 0);

    // MakeTree() writes a file's own path into it, so the digest can be computed from the path in
    // the source. The sizes follow from the same rule: "data/maps/m1.map" has 16 characters. For
    // "data/a&b.dat" the size is 12, as the content holds the plain ampersand that the Name
    // attribute escapes.
    const auto key = [](const char *text) {
        return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().toUpper();
    };
    // Names in the byte order of UTF-8 ("Zed" before "data"); the files of GAME_DIR first; one
    // Directory per folder directly under Root, its whole path ending in a backslash.
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<Root>\n"
                                "    <File Name=\"readme.txt\" Key=\""
        + key("readme.txt")
        + "\" Size=\"10\"/>\n"
          "    <Directory Name=\"Zed\\\">\n"
          "        <File Name=\"z.txt\" Key=\""
        + key("Zed/z.txt")
        + "\" Size=\"9\"/>\n"
          "    </Directory>\n"
          "    <Directory Name=\"data\\\">\n"
          "        <File Name=\"a&amp;b.dat\" Key=\""
        + key("data/a&b.dat")
        + "\" Size=\"12\"/>\n"
          "    </Directory>\n"
          "    <Directory Name=\"data\\maps\\\">\n"
          "        <File Name=\"m1.map\" Key=\""
        + key("data/maps/m1.map")
        + "\" Size=\"16\"/>\n"
          "    </Directory>\n"
          "    <Directory Name=\"empty\\\"/>\n"
          "</Root>\n";
    // A comparison of all bytes, so indentation, attribute order and the last newline are part of
    // the format tested. If unpacking fails the path is empty, the read gives nothing and the
    // comparison fails.
    QCOMPARE(ReadFile(Unpack(Manifest(), work->path())), expected);
}

void PublishTest::sameBytesOnSecondPublish()
{
    // The entries are made in an order that is not the sorted one, and include names that differ
    // by letter case or accent. The manifest must come out the same however the folder happens to
    // list them.
    MakeTree(Game(), {"b.txt", "a.txt", "B/x*70000", "a/y.txt", "é/z.txt", "e/z.txt"});
    QCOMPARE(RunTool({Game(), Mirror()}).exitCode, 0);
    const QByteArray first = ReadFile(Manifest());
    // Guards the comparisons below: a manifest that was never written reads as empty, and two of
    // those would be equal.
    QVERIFY(!first.isEmpty());

    QCOMPARE(RunTool({Game(), Mirror()}).exitCode, 0);
    QCOMPARE(ReadFile(Manifest()), first);
    // A second mirror at another path shows that nothing of the target's location gets into the
    // manifest.
    const QString other = Path(QStringLiteral("other"));
    QCOMPARE(RunTool({Game(), other}).exitCode, 0);
    QCOMPARE(ReadFile(other + QStringLiteral("/update/updatefile.comp")), first);
}

void PublishTest::republishReplacesOnlyItsFolder()
{
    MakeTree(Game(), {"old.txt", "kept.txt"});
    QCOMPARE(RunTool({Game(), Mirror()}).exitCode, 0);
    // Two entries beside the "update" folder, which the next run replaces as a whole. They stand
    // for the rest of a web site and must still be there afterwards.
    QVERIFY(WriteFile(Mirror() + QStringLiteral("/index.html"), "site"));
    QVERIFY(WriteFile(Mirror() + QStringLiteral("/other/keep.txt"), "keep"));

    QVERIFY(QFile::remove(Game() + QStringLiteral("/old.txt")));
    MakeTree(Game(), {"new.txt"});
    QCOMPARE(RunTool({Game(), Mirror()}).exitCode, 0);

    // Just the keys of this map are compared, so the values are left empty. As the snapshot
    // includes hidden entries, a temporary folder left in the mirror would appear as an extra key,
    // and "old.txt" as one if it were kept.
    QMap<QString, QByteArray> expected;
    expected.insert(QStringLiteral("/index.html"), QByteArray());
    expected.insert(QStringLiteral("/other"), QByteArray());
    expected.insert(QStringLiteral("/other/keep.txt"), QByteArray());
    expected.insert(QStringLiteral("/update"), QByteArray());
    expected.insert(QStringLiteral("/update/files"), QByteArray());
    expected.insert(QStringLiteral("/update/files/kept.txt"), QByteArray());
    expected.insert(QStringLiteral("/update/files/new.txt"), QByteArray());
    expected.insert(QStringLiteral("/update/updatefile.comp"), QByteArray());
    QCOMPARE(Snapshot(Mirror()).keys(), expected.keys());
    QCOMPARE(QDir(work->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"game", "mirror"}));
#ifdef Q_OS_UNIX
    // A web server reads the mirror as another user.
    QCOMPARE(QFileInfo(Mirror() + QStringLiteral("/update")).permissions() & QFile::ReadOther,
             QFile::ReadOther);
    QCOMPARE(QFileInfo(Mirror() + QStringLiteral("/update/files/new.txt")).permissions()
                 & QFile::ReadOther,
             QFile::ReadOther);
#endif
}

void PublishTest::otherUrlPaths()
{
    MakeTree(Game(), {"data/a.dat", "b.txt"});
    // A file at the default place of the manifest. It must keep its text, because this run is
    // given other URL paths and has no business there.
    QVERIFY(WriteFile(Mirror() + QStringLiteral("/update/updatefile.comp"), "untouched"));
    const BinaryRun run
        = RunTool({QStringLiteral("--manifest-path"), QStringLiteral("/zey/maj/updatefile.comp"),
                   QStringLiteral("--files-path"), QStringLiteral("/zey/game"), Game(), Mirror()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(ReadFile(Mirror() + QStringLiteral("/update/updatefile.comp")),
             QByteArray("untouched"));
    QCOMPARE(ReadFile(Mirror() + QStringLiteral("/zey/game/data/a.dat")), QByteArray("data/a.dat"));
    const QString xmlPath
        = Unpack(Mirror() + QStringLiteral("/zey/maj/updatefile.comp"), work->path());
    QCOMPARE(Scan(xmlPath, Game()), QStringList());
    // Scanned against a folder that does not exist, so the whole manifest has to come back. The
    // empty list of the line before then means that the files matched and not that the manifest
    // was empty.
    QCOMPARE(Scan(xmlPath, Path(QStringLiteral("nothing"))), QStringList({"b.txt", "data\\a.dat"}));
}

void PublishTest::manifestOnly()
{
    MakeTree(Game(), {"a.txt"});
    QCOMPARE(RunTool({Game(), Mirror()}).exitCode, 0);
    // Added after the full publication. The second run must list "b.txt" in the manifest without
    // copying it, and must leave "a.txt" where the first run put it.
    MakeTree(Game(), {"b.txt"});

    QCOMPARE(RunTool({QStringLiteral("--manifest-only"), Game(), Mirror()}).exitCode, 0);
    QCOMPARE(ManifestPaths(Unpack(Manifest(), work->path())), QStringList({"a.txt", "b.txt"}));
    QVERIFY(!QFileInfo::exists(Mirror() + QStringLiteral("/update/files/b.txt")));
    QVERIFY(QFileInfo::exists(Mirror() + QStringLiteral("/update/files/a.txt")));
}

void PublishTest::linksInMirrorNotFollowed_data()
{
    QTest::addColumn<QString>("link"); // below MIRROR_DIR, to the folder "victim" beside it
    QTest::addColumn<QStringList>("options");

    QTest::newRow("a folder on the way")
        << "pub"
        << QStringList {"--manifest-path", "/pub/update/updatefile.comp", "--files-path",
                        "/pub/update/files"};
    QTest::newRow("the replaced folder") << "update" << QStringList();
    QTest::newRow("the manifest's folder, manifest only")
        << "update" << QStringList {"--manifest-only"};
    QTest::newRow("a folder on the way, manifest only, more folders to create")
        << "pub" << QStringList {"--manifest-only", "--manifest-path", "/pub/deep/m.comp"};
}

void PublishTest::linksInMirrorNotFollowed()
{
#ifdef Q_OS_UNIX
    // Someone who may write MIRROR_DIR plants a link to a folder of someone else's.
    QFETCH(QString, link);
    QFETCH(QStringList, options);
    MakeTree(Game(), {"a.txt"});
    const QString victim = Path(QStringLiteral("victim"));
    MakeTree(victim, {"update/keepme/doc.txt", "update/updatefile.comp"});
    QVERIFY(QDir().mkpath(Mirror()));
    // The target of a link is resolved from the folder the link lies in, so "../victim" leads from
    // the mirror to the folder beside it. The link "update" goes one level further, to
    // "victim/update", so that in both cases the default folder structure continues inside the
    // victim.
    QVERIFY(
        QFile::link(QStringLiteral("../victim")
                        + (link == QLatin1String("update") ? QStringLiteral("/update") : QString()),
                    Mirror() + QLatin1Char('/') + link));
    // Taken of the whole working folder, with the link already in place. One comparison after the
    // run then covers the victim, the mirror and anything left beside them.
    const QMap<QString, QByteArray> before = Snapshot(work->path());

    const BinaryRun run = RunTool(options + QStringList {Game(), Mirror()});
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.err.contains(Mirror() + QLatin1Char('/') + link), qPrintable(run.err));
    QCOMPARE(Snapshot(work->path()), before);
    // A snapshot does not hold permissions, so they are checked here. Both folders were created in
    // the same way and start with equal ones; a difference means that the run changed the mode of
    // the folder behind the link.
    QCOMPARE(QFileInfo(victim + QStringLiteral("/update")).permissions(),
             QFileInfo(victim).permissions());
#else
    SKIP("needs symbolic links");
#endif
}

void PublishTest::manifestOnlyForFilesServedInPlace_data()
{
    QTest::addColumn<QString>("served"); // the folder below MIRROR_DIR that is the game
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("the files folder") << "/update/files" << QStringList() << 0;
    // The manifest would then lie inside the game and be published as one of its files.
    QTest::newRow("the whole mirror") << "" << QStringList {"--files-path", ""} << 2;
    // The pattern starts with a slash and so counts from the game folder, which is here the mirror
    // itself. Leaving the manifest out by name is what turns exit code 2 of the row before into 0.
    QTest::newRow("the whole mirror, the manifest left out")
        << "" << QStringList {"--files-path", "", "-x", "/update/updatefile.comp"} << 0;
}

void PublishTest::manifestOnlyForFilesServedInPlace()
{
    // The server serves the game directory itself; only the manifest is new.
    QFETCH(QString, served);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    // An empty value makes the game folder and the mirror one and the same folder.
    const QString game = Mirror() + served;
    MakeTree(game, {"a.txt", "data/b.dat*5000"});
    const BinaryRun first = RunTool(QStringList {QStringLiteral("--manifest-only")} + options
                                    + QStringList {game, Mirror()});
    QCOMPARE(first.exitCode, exitCode);
    if (exitCode != 0)
        return;

    // A second run finds the first one's manifest inside the game and leaves it out.
    const BinaryRun second = RunTool(QStringList {QStringLiteral("--manifest-only")} + options
                                     + QStringList {game, Mirror()});
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));
    const QString xmlPath = Unpack(Manifest(), work->path());
    QCOMPARE(ManifestPaths(xmlPath), QStringList({"a.txt", "data\\b.dat"}));
    QCOMPARE(Scan(xmlPath, game), QStringList());
}

void PublishTest::linksInsideArePublishedAsTheirTargets()
{
#ifdef Q_OS_UNIX
    MakeTree(Game(), {"data/a.txt", "data/maps/m.map"});
    // One link with an absolute target, and below one with a relative target; both must resolve to
    // places inside the game folder.
    QVERIFY(QFile::link(Game() + QStringLiteral("/data"), Game() + QStringLiteral("/alias")));
    QVERIFY(QFile::link(QStringLiteral("data/a.txt"), Game() + QStringLiteral("/b.txt")));
    // A link through a link: its target is opened by its resolved path.
    QVERIFY(QFile::link(QStringLiteral("alias/maps/m.map"), Game() + QStringLiteral("/c.map")));
    const BinaryRun run = RunTool({Game(), Mirror()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QString xmlPath = Unpack(Manifest(), work->path());
    QCOMPARE(ManifestPaths(xmlPath),
             QStringList({"b.txt", "c.map", "alias\\a.txt", "alias\\maps\\m.map", "data\\a.txt",
                          "data\\maps\\m.map"}));
    QCOMPARE(ReadFile(Mirror() + QStringLiteral("/update/files/c.map")),
             QByteArray("data/maps/m.map"));
    const QFileInfo copy(Mirror() + QStringLiteral("/update/files/alias/maps/m.map"));
    // isFile() follows links and is true for a link to a file too, so isSymLink() has to be asked
    // separately to show that a real copy was made.
    QVERIFY(copy.isFile() && !copy.isSymLink());
    QCOMPARE(ReadFile(copy.filePath()), QByteArray("data/maps/m.map"));
    // A player's copy holds plain files where the operator had links.
    const QString player = Path(QStringLiteral("player"));
    // The folder does not exist yet, so all six paths are to be fetched: two at the top and two
    // each under "alias" and "data". After the published files are copied there, the same scan
    // must find nothing.
    QCOMPARE(Scan(xmlPath, player).size(), 6);
    CopyTree(Mirror() + QStringLiteral("/update/files"), player);
    QCOMPARE(Scan(xmlPath, player), QStringList());
#else
    SKIP("needs symbolic links");
#endif
}

void PublishTest::exclusions_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("listed");

    const QStringList updaterFiles = {
        "config.ini",     "log.txt",  "zey.updater.gui", "zey.updater.gui.exe", "updatefile.comp",
        "updatefile.xml", "game.exe", "data/config.ini", "data/log.txt"};
    QTest::newRow("the updater's own files, at the top only")
        << updaterFiles << QStringList()
        << QStringList {"game.exe", "data\\config.ini", "data\\log.txt"};
    QTest::newRow("no default exclusions")
        << updaterFiles << QStringList {"--no-default-excludes"}
        << QStringList {"config.ini",          "game.exe",         "log.txt",
                        "updatefile.comp",     "updatefile.xml",   "zey.updater.gui",
                        "zey.updater.gui.exe", "data\\config.ini", "data\\log.txt"};
    // A pattern without a slash is held against the name at any depth, so it takes out "d/e/c.bak"
    // as well as "a.bak".
    QTest::newRow("a name at any depth")
        << QStringList {"a.bak", "d/b.bak", "keep.txt", "d/e/c.bak"} << QStringList {"-x", "*.bak"}
        << QStringList {"keep.txt"};
    QTest::newRow("a path from GAME_DIR")
        << QStringList {"a.tmp", "d/a.tmp", "d/e/a.tmp"} << QStringList {"--exclude", "/d/*.tmp"}
        << QStringList {"a.tmp", "d\\e\\a.tmp"};
    // The slash at the end limits the pattern to folders. The folder "saves" goes with its
    // content, while the file "other/saves" of the same name stays.
    QTest::newRow("folders only") << QStringList {"saves/x.sav", "other/saves", "keep.txt"}
                                  << QStringList {"-x", "saves/"}
                                  << QStringList {"keep.txt", "other\\saves"};
    // On a player's Windows these are the updater's own files all the same.
    QTest::newRow("the updater's own files in any letter case")
        << QStringList {"Config.ini",          "UPDATEFILE.VERSION",   "Log.TXT",
                        "Zey.Updater.Gui.exe", "UpdateFile.Tmp/a.dat", "game.exe",
                        "data/CONFIG.INI"}
        << QStringList() << QStringList {"game.exe", "data\\CONFIG.INI"};
    QTest::newRow("a pattern of the operator's own keeps letter case")
        << QStringList {"a.BAK", "b.bak"} << QStringList {"-x", "*.bak"} << QStringList {"a.BAK"};
    QTest::newRow("a short name shape below the top")
        << QStringList {"data/UPDATE~1.VER", "game.exe"} << QStringList()
        << QStringList {"game.exe", "data\\UPDATE~1.VER"};
    // A colon in a name makes the tool refuse the folder, as the refusals test shows. Exclusions
    // have to be applied first, so that an operator can get past such a name by leaving it out.
    QTest::newRow("an excluded name is not refused")
        << QStringList {"fine.txt", "bad:name.txt"} << QStringList {"-x", "bad*"}
        << QStringList {"fine.txt"};
}

void PublishTest::exclusions()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, options);
    QFETCH(QStringList, listed);
    MakeTree(Game(), tree);

    const BinaryRun run = RunTool(options + QStringList {Game(), Mirror()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(ManifestPaths(Unpack(Manifest(), work->path())), listed);
}

void PublishTest::refusals_data()
{
    // The kind chooses the branch of refusals() that makes the entry; a part after a colon is the
    // target of a link. The name is the path below the game folder.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refused"); // the entry the message names

    // Names the manifest, the download URL or a player's Windows cannot carry.
    QTest::newRow("backslash") << "file"
                               << "data\\a.dat"
                               << "data\\a.dat";
    // Named with the characters escaped: they must not drive the operator's terminal.
    QTest::newRow("control character") << "file"
                                       << "tab\there.txt"
                                       << "tab\\x09here.txt";
    QTest::newRow("delete character") << "file"
                                      << "del\x7f.txt"
                                      << "del\\x7f.txt";
    QTest::newRow("terminal escape") << "file"
                                     << "\x1b]0;owned\x07.txt"
                                     << "\\x1b]0;owned\\x07.txt";
    QTest::newRow("colon") << "file"
                           << "sub/c:olon.txt"
                           << "sub/c:olon.txt";
    QTest::newRow("pipe") << "file"
                          << "pipe|.txt"
                          << "pipe|.txt";
    QTest::newRow("double quote") << "file"
                                  << "say \"hi\".txt"
                                  << "say \"hi\".txt";
    QTest::newRow("less than") << "file"
                               << "<tag>.txt"
                               << "<tag>.txt";
    QTest::newRow("trailing dot") << "file"
                                  << "name."
                                  << "name.";
    // The message must name the folder with the blank, "folder ", and not the file inside it. The
    // parent folders of a name are created by refusals(), so a path is enough here.
    QTest::newRow("trailing blank") << "folder"
                                    << "folder /a.txt"
                                    << "folder ";
    QTest::newRow("device name") << "file"
                                 << "sub/CON.txt"
                                 << "sub/CON.txt";
    QTest::newRow("device name without extension") << "folder"
                                                   << "nul/a.txt"
                                                   << "nul";
    // Windows may give the updater's updatefile.version the short name UPDATE~1.VER.
    QTest::newRow("short name shape at the top") << "file"
                                                 << "UPDATE~1.VER"
                                                 << "UPDATE~1.VER";
    // The game folder already has a "readme.txt", and this adds "Readme.TXT". The two are one name
    // on Windows. The message names "readme.txt", the later of the two in byte order.
    QTest::newRow("letter case twin") << "file"
                                      << "Readme.TXT"
                                      << "readme.txt";
    // Entries whose bytes the updater could not be given.
    QTest::newRow("symbolic link outside") << "link outside"
                                           << "data/outside.lnk"
                                           << "data/outside.lnk";
    QTest::newRow("dangling symbolic link") << "dangling link"
                                            << "gone.lnk"
                                            << "gone.lnk";
    QTest::newRow("symbolic link loop") << "loop"
                                        << "data/loop"
                                        << "data/loop";
    QTest::newRow("pipe file") << "fifo"
                               << "data/pipe"
                               << "data/pipe";
    // A link must not publish under its own name what the exclusions leave out.
    QTest::newRow("link to an excluded file") << "link to excluded:config.ini"
                                              << "notes.txt"
                                              << "notes.txt";
    QTest::newRow("link to an excluded folder") << "link to excluded:updatefile.tmp"
                                                << "docs"
                                                << "docs";
    QTest::newRow("link into an excluded folder") << "link to excluded:../updatefile.tmp/api.key"
                                                  << "data/key.txt"
                                                  << "data/key.txt";
    // Links between folders must not multiply the walk: a folder is entered through one link.
    QTest::newRow("second link to a folder") << "second link:data"
                                             << "alias2"
                                             << "alias2";
    // The name is repeated level by level until the path is too long. The message is expected to
    // cut it after the first 200 characters and add three dots.
    QTest::newRow("path longer than a player's Windows holds")
        << "deep" << QString(200, 'a') << QString(200, 'a') + "...";
    QTest::newRow("unreadable file") << "unreadable"
                                     << "data/secret.dat"
                                     << "data/secret.dat";
    // Bytes that are no UTF-8: the name reads back with U+FFFD and could never be opened.
    QTest::newRow("name not in the file system's encoding")
        << "raw name"
        << "bad\xff.txt" << QString::fromUtf8("bad\xef\xbf\xbd.txt");
}

void PublishTest::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, refused);
    MakeTree(Game(), {"readme.txt", "data/a.dat*1000"});
    // A full publication without the entry comes first. It gives the refused run something to
    // damage, and it proves that the folder is accepted until the entry is added.
    QCOMPARE(RunTool({Game(), Mirror()}).exitCode, 0);

    const QString path = Game() + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (kind == QLatin1String("file") || kind == QLatin1String("folder")) {
        QVERIFY2(WriteFile(path, "x"), qPrintable(name));
#ifdef Q_OS_UNIX
    } else if (kind == QLatin1String("link outside")) {
        // A link may be made before its target exists. The target lies in the working folder but
        // outside the game folder.
        QVERIFY(QFile::link(Path(QStringLiteral("elsewhere")), path));
        QVERIFY(WriteFile(Path(QStringLiteral("elsewhere")), "secret"));
    } else if (kind == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(Game() + QStringLiteral("/nothing"), path));
    } else if (kind == QLatin1String("loop")) {
        QVERIFY(QFile::link(Game(), path));
    } else if (kind.startsWith(QLatin1String("second link:"))) {
        // Two links with the same relative target, "data". The first, "alias1", is the one that
        // may be entered, so the refusal has to name "alias2".
        QVERIFY(QFile::link(kind.section(QLatin1Char(':'), 1), Game() + QStringLiteral("/alias1")));
        QVERIFY(QFile::link(kind.section(QLatin1Char(':'), 1), path));
    } else if (kind == QLatin1String("deep")) {
        // Deeper than a path on Linux can name: made from each folder's handle.
        deepName = QFile::encodeName(name);
        int folder = ::open(QFile::encodeName(Game()).constData(), O_RDONLY | O_DIRECTORY);
        // Each round creates one folder, opens it through its parent and closes the parent, so at
        // most two handles are open. A failure gives -1, which ends the loop and fails the check
        // after it. With 200 characters and a slash per level, 161 levels add 161 * 201 = 32361
        // characters to the path.
        for (int depth = 0; depth < 161 && folder >= 0; ++depth) {
            const int parent = folder;
            folder = mkdirat(parent, deepName.constData(), 0755) == 0
                ? openat(parent, deepName.constData(), O_RDONLY | O_DIRECTORY)
                : -1;
            ::close(parent);
        }
        QVERIFY(folder >= 0);
        // RemoveDeepChain() removes a file of exactly this name at the bottom. With another name,
        // or a second file, the folders would not be empty and would stay.
        const int file = openat(folder, "a.txt", O_CREAT | O_WRONLY, 0644);
        QVERIFY(file >= 0);
        ::close(file);
        ::close(folder);
    } else if (kind.startsWith(QLatin1String("link to excluded:"))) {
        // Both entries are among the updater's own files, which are left out by default. The link
        // itself has a harmless name, so it can be refused only for where it leads.
        MakeTree(Game(), {"config.ini", "updatefile.tmp/api.key"});
        QVERIFY(QFile::link(kind.section(QLatin1Char(':'), 1), path));
    } else if (kind == QLatin1String("raw name")) {
        // The name is spelled out again as bytes because the one from the data row has been
        // through a QString, where the byte 0xff has already become U+FFFD. The path is kept in
        // the member so that cleanup() can remove the file.
        rawFile = QFile::encodeName(Game()) + "/bad\xff.txt";
        const int fd = ::open(rawFile.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    } else if (kind == QLatin1String("unreadable")) {
        // Permissions do not stop root from reading, so the run would succeed and the row would
        // test nothing.
        if (geteuid() == 0)
            SKIP("root reads every file");
        QVERIFY(WriteFile(path, "secret"));
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
#endif
    } else {
        SKIP("needs POSIX file types");
    }
    // Taken after the entry was added, so that it holds the entry as well as the earlier
    // publication. The refused run must leave both as they are.
    const QMap<QString, QByteArray> withEntry = Snapshot(work->path());

    const BinaryRun run = RunTool({Game(), Mirror()});
    QCOMPARE(run.exitCode, 3);
    // The colon closes the name: for "nul/a.txt" the message must contain "nul:", and one that
    // named the file below it would not match.
    QVERIFY2(run.err.contains(Game() + QLatin1Char('/') + refused + QLatin1Char(':')),
             qPrintable(run.err));
    // The previous publication is served on as it was, and nothing half-made lies beside it.
    QCOMPARE(Snapshot(work->path()), withEntry);
}

void PublishTest::refusalCreatesNoMirror()
{
    MakeTree(Game(), {"fine.txt", "bad?.txt", "worse|.txt"});
    const BinaryRun run = RunTool({Game(), Mirror()});
    QCOMPARE(run.exitCode, 3);
    // Every refusal is reported, not just the first.
    QVERIFY2(run.err.contains(QStringLiteral("bad?.txt")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("worse|.txt")), qPrintable(run.err));
    // With the game folder as the sole entry, neither a mirror nor a temporary folder can have
    // been made before the refusal.
    QCOMPARE(QDir(work->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"game"}));
}

void PublishTest::usageErrors_data()
{
    // GAME and MIRROR stand for the real paths and are filled in by usageErrors(), also inside
    // longer arguments such as "GAME/none".
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("one argument") << QStringList {"GAME"};
    QTest::newRow("three arguments") << QStringList {"GAME", "MIRROR", "MIRROR"};
    QTest::newRow("unknown option") << QStringList {"--fast", "GAME", "MIRROR"};
    QTest::newRow("missing game") << QStringList {"GAME/none", "MIRROR"};
    QTest::newRow("check without game") << QStringList {"--check", "MIRROR/m.comp"};
    QTest::newRow("manifest path without slash")
        << QStringList {"--manifest-path", "update/updatefile.comp", "GAME", "MIRROR"};
    QTest::newRow("manifest path ending in slash")
        << QStringList {"--manifest-path", "/update/", "GAME", "MIRROR"};
    QTest::newRow("files path with dots")
        << QStringList {"--files-path", "/update/../files", "GAME", "MIRROR"};
    QTest::newRow("files path with an empty part")
        << QStringList {"--files-path", "/update//files", "GAME", "MIRROR"};
    // config.ini's URL paths reach the URL as they stand, unlike the files' own paths.
    QTest::newRow("files path with a hash sign")
        << QStringList {"--files-path", "/update/fi#les", "GAME", "MIRROR"};
    QTest::newRow("manifest path with a percent escape")
        << QStringList {"--manifest-path", "/update/updatefile%41.comp", "GAME", "MIRROR"};
    // The manifest is a file, so no folder can lie below its path.
    QTest::newRow("files below the manifest")
        << QStringList {"--files-path", "/update/updatefile.comp/files", "GAME", "MIRROR"};
    QTest::newRow("empty exclusion") << QStringList {"-x", "/", "GAME", "MIRROR"};
    // Publishing into the game folder would make the publication part of what is published. The
    // next row is the reverse: the game lies in the "update" folder, which a full publication
    // replaces.
    QTest::newRow("mirror inside the game") << QStringList {"GAME", "GAME/mirror"};
    QTest::newRow("game inside the replaced folder")
        << QStringList {"MIRROR/update/files", "MIRROR"};
    // The folder that holds both would be MIRROR_DIR, and everything else in it would go.
    QTest::newRow("files at the top of the mirror")
        << QStringList {"--files-path", "", "GAME", "MIRROR"};
    QTest::newRow("manifest and files in unrelated folders") << QStringList {
        "--manifest-path", "/m/updatefile.comp", "--files-path", "/f", "GAME", "MIRROR"};
}

void PublishTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    MakeTree(Game(), {"a.txt"});
    // Gives the mirror an earlier publication to lose, and makes "MIRROR/update/files" an existing
    // folder, so that its row is refused for its place and not for being missing.
    QVERIFY(WriteFile(Mirror() + QStringLiteral("/update/files/a.txt"), "a.txt"));
    const QMap<QString, QByteArray> before = Snapshot(work->path());

    for (QString &argument : arguments) {
        argument.replace(QLatin1String("GAME"), Game());
        argument.replace(QLatin1String("MIRROR"), Mirror());
    }
    const BinaryRun run = RunTool(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(!run.err.isEmpty(), "a usage error says what is wrong");
    QCOMPARE(Snapshot(work->path()), before);
}

void PublishTest::checkRejectsUnusableManifest_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<bool>("pipe"); // a named pipe at the path instead

    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("comment before Root")
        << QByteArray("<?xml version=\"1.0\"?>\n<!-- x -->\n<Root><File Name=\"a\"/></Root>")
        << false;
    QTest::newRow("root in lower case") << QByteArray("<root><File Name=\"a\"/></root>") << false;
    // The first File is complete and could be used, yet the manifest as a whole must be rejected.
    // Otherwise a check would vouch for files it had not seen.
    QTest::newRow("cut off") << QByteArray("<Root><File Name=\"a\"/><File Na") << false;
    // A zlib header followed by garbage.
    QTest::newRow("damaged stream") << QByteArray("\x78\xda garbage", 10) << false;
    // Opening it for reading would wait for a writer for good.
    QTest::newRow("named pipe") << QByteArray() << true;
}

void PublishTest::checkRejectsUnusableManifest()
{
    QFETCH(QByteArray, manifest);
    QFETCH(bool, pipe);
    const QString path = Path(QStringLiteral("updatefile.xml"));
    if (pipe) {
#ifdef Q_OS_UNIX
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
#else
        SKIP("needs named pipes");
#endif
    } else {
        QVERIFY(WriteFile(path, manifest));
    }
    // The game folder is empty here. Exit code 4 keeps a manifest that cannot be used apart from
    // 0, nothing to fetch, and from 1, files to fetch.
    const BinaryRun run = RunTool({QStringLiteral("--check"), path, Game()});
    QCOMPARE(run.exitCode, 4);
    QVERIFY(!run.err.isEmpty());
}

void PublishTest::fileChangedWhileCopied()
{
    // The kernel's files report a size of 0 and read as text: a file whose bytes do not match
    // its size when opened, as one that grows or shrinks during the copy.
    const QString game = QStringLiteral("/proc/sys/kernel/random");
    if (!QFileInfo::exists(game + QStringLiteral("/boot_id")))
        SKIP("needs /proc/sys");
    // The files are read even when just the manifest is written, since their digests go into it.
    // That is where the mismatch between size and content is found, and no manifest may be left
    // behind.
    const BinaryRun run = RunTool({QStringLiteral("--manifest-only"), game, Mirror()});
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.err.contains(QStringLiteral("changed while it was being copied")),
             qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(Manifest()));
}

void PublishTest::fileOfTwoGibibytes()
{
    // Size is recorded exactly even beyond the signed 32-bit range of the updater's record,
    // which reads it as 0 and never uses it; the file itself is published like any other.
    const qint64 size = (qint64(1) << 31) + 1;
    QFile big(Game() + QStringLiteral("/big.pak"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Growing an empty file this way stores no data on file systems that know sparse files; the
    // gap reads as zeros. Together with --manifest-only below, which copies nothing, the test
    // needs little disk space, though the whole file is still read for its digest.
    if (!big.resize(size))
        SKIP("no room for a sparse file of 2 GiB");
    big.close();

    const BinaryRun run = RunTool({QStringLiteral("--manifest-only"), Game(), Mirror()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QByteArray xml = ReadFile(Unpack(Manifest(), work->path()));
    QVERIFY2(xml.contains("Size=\"2147483649\""), xml.constData());
}

// Provides a main() with a QCoreApplication, so the tests run without a display while timers and
// network replies still work. The moc file has to be included here because the class with Q_OBJECT
// is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(PublishTest)
#include "tst_publish.moc"
