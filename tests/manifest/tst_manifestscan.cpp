/*
 * Checks the scan that compares a manifest with a game directory and lists the files to fetch.
 * Table rows give a small document and a file tree; the tests build both in a fresh temporary
 * folder, run a FileUpdateRetriever through Scan, and compare its records and refusals as plain
 * text lines. Grammar rows run from a file and from memory, with one and with three threads, so
 * both ways of reading must agree. Further tables test the helpers the scan relies on: size
 * parsing, recognising a manifest, the plain form read without the XML reader, and path safety.
 */
#include "manifest/FileUpdateRetriever.h"
#include "manifest/PlainManifest.h"
#include "manifest/SafePath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// toHex gives lower-case digits, so Expand has to call toUpper for the upper-case placeholders.
QByteArray Sha1Hex(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
}

// In documents and expected records, {ONE} and {one} stand for the upper- and lower-case
// SHA-1 of the text "one", {TWO} for that of "two".
QString Expand(QString text)
{
    // The replacement is case-sensitive, which is what keeps {ONE} and {one} apart. Document and
    // expected record go through the same expansion, since a record repeats the key as the
    // manifest spells it, not as the digest was computed.
    text.replace(QStringLiteral("{ONE}"), QString::fromLatin1(Sha1Hex("one").toUpper()));
    text.replace(QStringLiteral("{one}"), QString::fromLatin1(Sha1Hex("one")));
    text.replace(QStringLiteral("{TWO}"), QString::fromLatin1(Sha1Hex("two").toUpper()));
    return text;
}

// A record as "relativePath|size|key".
QStringList Describe(const QList<SFile> &files)
{
    // A missing Size shows as 0 and a missing Key as an empty last field, for example "a|0|". The
    // 64-bit byteSize is left out, so a test that cares about it has to read the SFile itself.
    QStringList lines;
    for (const SFile &file : files)
        lines.append(
            QStringLiteral("%1|%2|%3").arg(file.relativePath).arg(file.size).arg(file.key));
    return lines;
}

// Files on disk as "path=content", with '/' between directories; a path ending in '/' is a
// directory.
bool MakeTree(const QString &root, const QStringList &files)
{
    // Stops at the first entry that cannot be created; callers wrap the result in QVERIFY so that
    // a half-built tree fails the row instead of changing what the scan finds.
    for (const QString &entry : files) {
        // The first '=' splits the entry: "data/a.dat=one" gives the path data/a.dat and the
        // content "one". Later '=' signs belong to the content, and an entry with neither '=' nor
        // a final '/' makes an empty file.
        const QString path = entry.section(QLatin1Char('='), 0, 0);
        const QByteArray content = entry.section(QLatin1Char('='), 1).toUtf8();
        const QString full = root + QLatin1Char('/') + path;
        if (path.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(full))
                return false;
            continue;
        }
        // QFile does not create missing parent directories, so they are made first. If that fails,
        // the open below fails too and reports it.
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

// What one scan emitted. The records come from the first finished notice, so finishedCount has to
// be checked as well to rule out a second one; refused joins the paths of all refusal notices in
// the order they came.
struct ScanResult {
    int finishedCount = 0;
    QStringList records;
    QStringList refused;
};

// Runs the scan on the calling thread and reads the spies straight afterwards, without an event
// loop. It therefore relies on the retriever emitting its notices before GetListFilesToUpdate
// returns, even when several threads do the checking.
ScanResult Scan(FileUpdateRetriever &retriever, int threads)
{
    retriever.SetScanThreads(threads);
    // Both spies must be connected before the scan starts, because they record nothing that was
    // emitted earlier.
    QSignalSpy finished(&retriever, &FileUpdateRetriever::finished);
    QSignalSpy refused(&retriever, &FileUpdateRetriever::refused);
    retriever.GetListFilesToUpdate();

    ScanResult result;
    result.finishedCount = int(finished.count());
    // Without a finished notice there is no first entry to read; the records then stay empty and
    // finishedCount stays 0.
    if (!finished.isEmpty())
        result.records = Describe(finished.first().first().value<QList<SFile>>());
    for (const QList<QVariant> &arguments : refused)
        result.refused += arguments.first().toStringList();
    return result;
}

// Covers the manifest on disk with a new retriever for a single scan. Tests that hand the manifest
// over in memory build the retriever themselves and use the other overload.
ScanResult Scan(const QString &manifestPath, const QString &baseDirectory, int threads)
{
    FileUpdateRetriever retriever(manifestPath, baseDirectory);
    return Scan(retriever, threads);
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills the table, and its
// namesake then runs once per row. Renaming one of a pair without the other breaks that link.
class TestManifestScan : public QObject {
    Q_OBJECT

private slots:
    void grammar_data();
    void grammar();
    void baseDirectory_data();
    void baseDirectory();
    void missingManifest();
    void byteSize_data();
    void byteSize();
    void manifestDocument_data();
    void manifestDocument();
    void plainForm_data();
    void plainForm();
    void safePaths_data();
    void safePaths();
};

// The files column is the tree below the game directory, expected holds the records in document
// order, and refused the rejected paths. A file that is up to date appears in neither list, so an
// empty expectation often means that the key was read and matched.
void TestManifestScan::grammar_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("refused");

    const QString decl = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // A typed empty list, since the value streamed into a row must have the type of its column.
    const QStringList none;

    QTest::newRow("root without files") << decl + "<Root/>" << none << none << none;
    QTest::newRow("file before any directory, missing")
        << decl + "<Root><File Name=\"a.txt\" Key=\"{ONE}\" Size=\"3\"/></Root>" << none
        << QStringList {"a.txt|3|{ONE}"} << none;
    QTest::newRow("file up to date") << decl + "<Root><File Name=\"a.txt\" Key=\"{ONE}\"/></Root>"
                                     << QStringList {"a.txt=one"} << none << none;
    // A byte-order mark inside a value is a character of the name, the key and the size.
    QTest::newRow("byte-order marks leading the values")
        << decl
            + QStringLiteral("<Root><File Name=\"\uFEFFa.txt\" Key=\"\uFEFF{ONE}\" "
                             "Size=\"\uFEFF3\"/></Root>")
        << QStringList {"a.txt=one"} << QStringList {QStringLiteral("\uFEFFa.txt|0|\uFEFF{ONE}")}
        << none;
    QTest::newRow("lower-case key matches")
        << decl + "<Root><File Name=\"a.txt\" Key=\"{one}\"/></Root>" << QStringList {"a.txt=one"}
        << none << none;
    // The file holds exactly "one", so a trimmed key would match. The key is compared and reported
    // with its blank.
    QTest::newRow("key with blanks never matches")
        << decl + "<Root><File Name=\"a.txt\" Key=\" {ONE}\"/></Root>" << QStringList {"a.txt=one"}
        << QStringList {"a.txt|0| {ONE}"} << none;
    QTest::newRow("content differs")
        << decl + "<Root><File Name=\"a.txt\" Key=\"{ONE}\"/></Root>" << QStringList {"a.txt=two"}
        << QStringList {"a.txt|0|{ONE}"} << none;
    // The digest alone decides: "one" has 3 bytes, not 999, yet the file counts as up to date.
    QTest::newRow("size differs, digest matches")
        << decl + "<Root><File Name=\"a.txt\" Key=\"{ONE}\" Size=\"999\"/></Root>"
        << QStringList {"a.txt=one"} << none << none;
    // Without a digest there is nothing to compare, so the file is listed although it exists with
    // the stated size.
    QTest::newRow("file without key always reported")
        << decl + "<Root><File Name=\"a.txt\" Size=\"3\"/></Root>" << QStringList {"a.txt=one"}
        << QStringList {"a.txt|3|"} << none;
    // A directory's Name is the whole path from the game directory, not a part to add to the
    // enclosing one. The inner element therefore gives data\maps\m1.map, not
    // data\data\maps\m1.map. The file data\a.dat is absent from the records because its content
    // matches.
    QTest::newRow("nested example")
        << decl
            + "<Root><File Name=\"readme.txt\" Key=\"{TWO}\"/>"
              "<Directory Name=\"data\\\"><File Name=\"a.dat\" Key=\"{ONE}\"/>"
              "<Directory Name=\"data\\maps\\\"><File Name=\"m1.map\" Key=\"{ONE}\"/>"
              "</Directory></Directory></Root>"
        << QStringList {"data/a.dat=one"}
        << QStringList {"readme.txt|0|{TWO}", "data\\maps\\m1.map|0|{ONE}"} << none;
    QTest::newRow("sibling directories never join")
        << decl
            + "<Root><Directory Name=\"a\\\"><File Name=\"x\"/></Directory>"
              "<Directory Name=\"b\\\"><File Name=\"y\"/></Directory></Root>"
        << none << QStringList {"a\\x|0|", "b\\y|0|"} << none;
    QTest::newRow("end tag keeps the inner prefix")
        << decl
            + "<Root><Directory Name=\"d\\\"><Directory Name=\"d\\in\\\"></Directory>"
              "<File Name=\"f\"/></Directory><File Name=\"g\"/></Root>"
        << none << QStringList {"d\\in\\f|0|", "d\\in\\g|0|"} << none;
    QTest::newRow("directory without name changes nothing") << decl
            + "<Root><Directory Name=\"d\\\"><Directory Other=\"x\\\"><File Name=\"f\"/>"
              "</Directory></Directory></Root>" << none << QStringList {"d\\f|0|"}
                                                            << none;
    // The path becomes d\, which exists as a directory here. It cannot match the key, so it is
    // reported with the size and key as given.
    QTest::newRow("file without name is the prefix alone")
        << decl
            + "<Root><Directory Name=\"d\\\"><File Key=\"{ONE}\" Size=\"3\"/></Directory></Root>"
        << QStringList {"d/"} << QStringList {"d\\|3|{ONE}"} << none;
    // If <directory> or <DIRECTORY> were accepted, the last file would be z\w. XML attribute names
    // are case-sensitive too, so name and Name may stand side by side and Name gives the path.
    QTest::newRow("wrong case is not recognised") << decl
            + "<Root><file Name=\"x\"/><FILE Name=\"y\"/><directory Name=\"z\\\"/>"
              "<DIRECTORY Name=\"z\\\"/><File name=\"n\" Name=\"w\"/></Root>"
                                                  << none << QStringList {"w|0|"} << none;
    // The nesting depth plays no part, and an empty-element Directory sets the prefix for what
    // follows just as an open one does.
    QTest::newRow("file inside an unknown element counts")
        << decl + "<Root><Directory Name=\"d\\\"/><Group><File Name=\"g\"/></Group></Root>" << none
        << QStringList {"d\\g|0|"} << none;
    // m:File counts as File, but m:Name is not Name. The second file thus has an empty path and is
    // still reported with its key: "|0|k".
    QTest::newRow("element by local name, attribute by qualified name") << decl
            + "<Root xmlns:m=\"urn:zey\"><m:File Name=\"n\"/><File m:Name=\"q\" Key=\"k\"/>"
              "</Root>" << none << QStringList {"n|0|", "|0|k"} << none;
    // A text that is no number or does not fit gives 0 rather than a leading part or a wrapped
    // value. A negative number is kept, and 2147483647 is the largest that fits.
    QTest::newRow("size that is no 32-bit number")
        << decl
            + "<Root><File Name=\"a\" Size=\"12abc\"/><File Name=\"b\" Size=\"99999999999\"/>"
              "<File Name=\"c\" Size=\"-5\"/><File Name=\"d\" Size=\"2147483647\"/></Root>"
        << none << QStringList {"a|0|", "b|0|", "c|-5|", "d|2147483647|"} << none;
    QTest::newRow("same file twice, missing")
        << decl + "<Root><File Name=\"a\"/><File Name=\"a\"/></Root>" << none
        << QStringList {"a|0|", "a|0|"} << none;
    QTest::newRow("a directory is no file")
        << decl + "<Root><File Name=\"sub\" Key=\"{ONE}\"/></Root>" << QStringList {"sub/"}
        << QStringList {"sub|0|{ONE}"} << none;
    // What the XML reader makes of a value, an attribute or an element, in the plain
    // form that a manifest held in memory is read in without it, and just outside that form.
    QTest::newRow("predefined entities in names")
        << decl
            + "<Root><File Name=\"Q&amp;A &apos;1&apos; &quot;x&quot; &lt;&gt;.txt\"/>"
              "<Directory Name=\"a&amp;b\\\"/><File Name=\"c\" Key=\"{ONE}\"/></Root>"
        << QStringList {"a&b/c=one"} << QStringList {"Q&A '1' \"x\" <>.txt|0|"} << none;
    QTest::newRow("character references") << decl + "<Root><File Name=\"&#65;&#x42;.txt\"/></Root>"
                                          << none << QStringList {"AB.txt|0|"} << none;
    // An empty result needs both attributes to be read correctly: had the key been lost, a.txt
    // would be reported despite its content.
    QTest::newRow("single quotes, blanks around the equals sign")
        << decl + "<Root\n><File  Name = 'a.txt'\r\n\tKey='{ONE}' Size='3' /></Root >"
        << QStringList {"a.txt=one"} << none << none;
    // XML turns a literal tab or line end in an attribute value into a blank, so the record has "a
    // b c".
    QTest::newRow("tab and line end inside a value become blanks")
        << decl + "<Root><File Name=\"a\tb\nc\"/></Root>" << none << QStringList {"a b c|0|"}
        << none;
    // A repeated attribute is an XML error. Reading ends there: a, taken before it, is kept, while
    // the faulty element and d after it give nothing.
    QTest::newRow("an attribute twice")
        << decl + "<Root><File Name=\"a\"/><File Name=\"b\" Name=\"c\"/><File Name=\"d\"/></Root>"
        << none << QStringList {"a|0|"} << none;
    QTest::newRow("an element after the root")
        << decl + "<Root><File Name=\"a\"/></Root><File Name=\"b\"/>" << none
        << QStringList {"a|0|"} << none;
    QTest::newRow("undeclared namespace prefix")
        << decl + "<Root><File Name=\"a\"/><x:File Name=\"b\"/><File Name=\"c\"/></Root>" << none
        << QStringList {"a|0|"} << none;
    QTest::newRow("other declarations")
        << "<?xml version='1.0' encoding='utf-8' standalone='yes'?><Root><File Name=\"a\"/></Root>"
        << none << QStringList {"a|0|"} << none;
    // The file's key matches, so the empty result shows that an element with content and a
    // separate end tag is handled like an empty one.
    QTest::newRow("comments, text and other markup inside root") << decl
            + "<Root a=\"1\"><!-- c --><?pi x?>text<File Name=\"a\" Key=\"{ONE}\">"
              "<![CDATA[x]]></File></Root>" << QStringList {"a=one"}
                                                                 << none << none;

    // Where the document starts
    QTest::newRow("comment before root")
        << decl + "<!-- c --><Root><File Name=\"a\"/></Root>" << none << none << none;
    QTest::newRow("doctype before root")
        << decl + "<!DOCTYPE Root><Root><File Name=\"a\"/></Root>" << none << none << none;
    QTest::newRow("processing instruction before root")
        << decl + "<?pi x?><Root><File Name=\"a\"/></Root>" << none << none << none;
    QTest::newRow("root in lower case")
        << decl + "<root><File Name=\"a\"/></root>" << none << none << none;
    // An empty document is still a finished scan: the test expects one notice with an empty list.
    QTest::newRow("zero-byte manifest") << QString() << none << none << none;
    QTest::newRow("declaration, blank lines, root")
        << decl + "\n\n  \n<Root><File Name=\"a\"/></Root>\n"
        << none << QStringList {"a|0|"} << none;
    QTest::newRow("no declaration") << QStringLiteral("<Root><File Name=\"a\"/></Root>") << none
                                    << QStringList {"a|0|"} << none;

    // Where it ends
    QTest::newRow("cut off after two files")
        << decl + "<Root><File Name=\"a\"/><Directory Name=\"d\\\"><File Name=\"b\"/><File Na"
        << none << QStringList {"a|0|", "d\\b|0|"} << none;
    QTest::newRow("stops being well-formed")
        << decl + "<Root><File Name=\"a\"/></Wrong><File Name=\"b\"/></Root>" << none
        << QStringList {"a|0|"} << none;

    // Paths that leave the game directory are never read, reported or requested.
    QTest::newRow("unsafe paths refused") << decl
            + "<Root><File Name=\"..\\outside.txt\" Key=\"{ONE}\"/>"
              "<File Name=\"ok.txt\"/>"
              "<File Name=\"data/../../x\"/>"
              "<File Name=\"...\\outside.txt\" Key=\"{ONE}\"/>"
              "<Directory Name=\"C:\\\"><File Name=\"boot.ini\"/></Directory>"
              "<Directory Name=\"d\\\"><File Name=\"..\"/><File Name=\"..a\"/></Directory>"
              "</Root>" << none << QStringList {"ok.txt|0|", "d\\..a|0|"}
                                          << QStringList {"..\\outside.txt", "data/../../x",
                                                          "...\\outside.txt", "C:\\boot.ini",
                                                          "d\\.."};
    // The updater's own files and folders at the top, as Windows reads their names: a game
    // file there would be overwritten, swept or mistaken for the updater's record.
    QTest::newRow("the updater's own names refused")
        << decl
            + "<Root><File Name=\"updatefile.tmp\\x.txt\"/><File Name=\"UPDATEFILE.TMP\"/>"
              "<File Name=\"updatefile.version\"/><File Name=\"updatefile.state\"/>"
              "<File Name=\"updatefile.state.new\\x\"/><File Name=\"Updatefile.Comp.Sig\"/>"
              "<File Name=\"updatefile.xml. \"/><File Name=\"/updatefile.comp\"/>"
              "<File Name=\"updatefile.tmp.1f2e\"/><File Name=\"updatefile.version:s\"/>"
              "<File Name=\"data\\updatefile.version\"/><File Name=\"updatefile.tmpx\"/>"
              "<File Name=\"updatefile.txt\"/><File Name=\"config.ini\"/></Root>"
        << none
        << QStringList {"data\\updatefile.version|0|", "updatefile.tmpx|0|", "updatefile.txt|0|",
                        "config.ini|0|"}
        << QStringList {"updatefile.tmp\\x.txt", "UPDATEFILE.TMP",          "updatefile.version",
                        "updatefile.state",      "updatefile.state.new\\x", "Updatefile.Comp.Sig",
                        "updatefile.xml. ",      "/updatefile.comp",        "updatefile.tmp.1f2e",
                        "updatefile.version:s"};
    // Below a set game directory the separators join: such a path stays inside it.
    QTest::newRow("leading separators below the game directory")
        << decl
            + "<Root><File Name=\"/etc/passwd\"/>"
              "<Directory Name=\"\\data\\\"><File Name=\"a.dat\" Key=\"{ONE}\"/>"
              "<File Name=\"b.dat\"/></Directory><Directory Name=\"\\\\host\\share\\\"><File "
              "Name=\"f\"/></Directory></Root>"
        << QStringList {"data/a.dat=one"}
        << QStringList {"/etc/passwd|0|", "\\data\\b.dat|0|", "\\\\host\\share\\f|0|"} << none;

    // Names keep every character, on disk and in the record.
    QTest::newRow("names outside Latin-1") << decl
            + "<Root><Directory Name=\"données\\日本\\\"><File Name=\"Ωmega.txt\" Key=\"{ONE}\"/>"
              "<File Name=\"ß€.txt\" Key=\"{ONE}\"/></Directory></Root>"
                                           << QStringList {"données/日本/Ωmega.txt=one"}
                                           << QStringList {"données\\日本\\ß€.txt|0|{ONE}"} << none;
}

// Runs each row four times, from file and from memory with one and three threads, against the same
// expectation. Comparing the lists also compares their order, so checking in parallel must not
// reorder the records.
void TestManifestScan::grammar()
{
    QFETCH(QString, document);
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, refused);

    QTemporaryDir dir;
    const QString game = dir.filePath(QStringLiteral("game"));
    // Made explicitly because a row without files gives MakeTree nothing to create, and the game
    // directory would then not exist.
    QVERIFY(QDir().mkpath(game));
    QVERIFY(MakeTree(game, files));
    // Something readable just outside the game directory, so that a scan that escaped would
    // find it up to date.
    QVERIFY(MakeTree(dir.path(), {QStringLiteral("outside.txt=one")}));
    const QString manifest = dir.filePath(QStringLiteral("updatefile.xml"));
    {
        // The inner scope destroys the QFile, which flushes and closes it before the scan opens
        // the manifest.
        QFile file(manifest);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Expand(document).toUtf8());
    }

    // The refused paths contain no placeholders and are compared as they stand.
    for (auto &line : expected)
        line = Expand(line);
    // Read from the file and from memory, as the sequence hands it over.
    for (const bool inMemory : {false, true}) {
        for (const int threads : {1, 3}) {
            // Both retrievers are built anew in every round and one of them is scanned, so no scan
            // starts with state left by an earlier one.
            FileUpdateRetriever fromFile(manifest, game);
            FileUpdateRetriever fromMemory(ManifestDocument {Expand(document).toUtf8()}, game);
            const ScanResult result = Scan(inMemory ? fromMemory : fromFile, threads);
            // Exactly one notice is required in every row, also where the XML breaks off or the
            // document is no manifest.
            QCOMPARE(result.finishedCount, 1);
            QCOMPARE(result.records, expected);
            QCOMPARE(result.refused, refused);
        }
    }
}

// The base is passed on with its ending as written. If "game\" were not joined properly with
// d\here.txt, that file would not be found and would turn up in the records.
void TestManifestScan::baseDirectory_data()
{
    QTest::addColumn<QString>("base"); // relative to the temporary folder; empty = it is current
    QTest::newRow("empty: the current directory") << QString();
    QTest::newRow("no trailing separator") << QStringLiteral("game");
    QTest::newRow("trailing backslash") << QStringLiteral("game\\");
    QTest::newRow("trailing slash") << QStringLiteral("game/");
}

// One file is up to date and one is missing, so a single record for gone.txt proves the base was
// resolved: with a wrong directory both would be listed.
void TestManifestScan::baseDirectory()
{
    QFETCH(QString, base);
    QTemporaryDir dir;
    const QString game = base.isEmpty() ? dir.path() : dir.filePath(QStringLiteral("game"));
    QVERIFY(MakeTree(game, {QStringLiteral("d/here.txt=one")}));
    const QString manifest = dir.filePath(QStringLiteral("updatefile.xml"));
    {
        QFile file(manifest);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Expand("<Root><Directory Name=\"d\\\"><File Name=\"here.txt\" Key=\"{ONE}\"/>"
                          "<File Name=\"gone.txt\" Key=\"{ONE}\"/></Directory></Root>")
                       .toUtf8());
    }

    // The current directory belongs to the whole process. It is put back before the comparison,
    // because a failing QCOMPARE returns at once and would leave later tests in a folder that is
    // about to be removed.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const ScanResult result
        = Scan(manifest, base.isEmpty() ? QString() : dir.path() + QLatin1Char('/') + base, 1);
    QDir::setCurrent(previous);
    QCOMPARE(result.records, QStringList {Expand("d\\gone.txt|0|{ONE}")});
}

// A manifest that cannot be opened still ends in one finished notice. Its empty list looks the
// same as that of a directory that is up to date.
void TestManifestScan::missingManifest()
{
    QTemporaryDir dir;
    const ScanResult result = Scan(dir.filePath(QStringLiteral("updatefile.xml")), dir.path(), 1);
    QCOMPARE(result.finishedCount, 1);
    QVERIFY(result.records.isEmpty());
}

// One attribute feeds two fields with different rules: byteSize takes the 64-bit range but no
// negative numbers, while size takes the 32-bit range including negative ones. A value outside a
// field's range becomes 0 there.
void TestManifestScan::byteSize_data()
{
    QTest::addColumn<QString>("size"); // the Size attribute; null: none
    QTest::addColumn<qint64>("byteSize");
    QTest::addColumn<int>("size32");
    QTest::newRow("small") << "3" << qint64(3) << 3;
    QTest::newRow("beyond 32 bits") << "5000000000" << qint64(5000000000) << 0;
    // 2147483648 is one more than a 32-bit int can hold, so size must be 0 and not the wrapped
    // -2147483648.
    QTest::newRow("exactly 2 GiB") << "2147483648" << qint64(2147483648) << 0;
    QTest::newRow("negative") << "-5" << qint64(0) << -5;
    QTest::newRow("no number") << "12abc" << qint64(0) << 0;
    QTest::newRow("beyond 64 bits") << "99999999999999999999" << qint64(0) << 0;
    QTest::newRow("absent") << QString() << qint64(0) << 0;
}

void TestManifestScan::byteSize()
{
    QFETCH(QString, size);
    QFETCH(qint64, byteSize);
    QFETCH(int, size32);
    // isNull tells an absent attribute from an empty one; the last row passes a null QString and
    // gets an element without Size.
    const QString attribute = size.isNull() ? QString() : QStringLiteral(" Size=\"%1\"").arg(size);
    QTemporaryDir dir;
    FileUpdateRetriever retriever(
        ManifestDocument {("<Root><File Name=\"big.pak\"" + attribute + "/></Root>").toUtf8()},
        dir.path());
    // Uses its own spy instead of Scan, whose text records do not carry byteSize. The entry has no
    // key and the folder is empty, so big.pak is sure to be reported.
    QSignalSpy finished(&retriever, &FileUpdateRetriever::finished);
    retriever.GetListFilesToUpdate();
    QCOMPARE(finished.count(), 1);
    const QList<SFile> files = finished.first().first().value<QList<SFile>>();
    // Checked before first(), which must not be called on an empty list.
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().byteSize, byteSize);
    QCOMPARE(files.first().size, size32);
}

// The question is how the document starts, not whether it is sound: an unclosed or broken Root
// still counts, while a web server's error page does not. A comment before Root is rejected here,
// in line with the empty list such a document gives in the grammar table.
void TestManifestScan::manifestDocument_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("isManifest");
    QTest::newRow("root alone") << QByteArray("<Root/>") << true;
    QTest::newRow("declaration, then root")
        << QByteArray("<?xml version=\"1.0\"?>\n<Root>") << true;
    QTest::newRow("broken after root") << QByteArray("<Root><File Na") << true;
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("blanks only") << QByteArray(" \n") << false;
    QTest::newRow("an error page")
        << QByteArray("<html><body>502 Bad Gateway</body></html>") << false;
    QTest::newRow("plain text") << QByteArray("Not Found") << false;
    QTest::newRow("comment before root") << QByteArray("<!-- x --><Root/>") << false;
}

void TestManifestScan::manifestDocument()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, isManifest);
    QCOMPARE(IsManifestDocument(document), isManifest);
}

// Which documents the scan reads without the XML reader: what publishing writes must be, so that
// the grammar table above compares both readers; anything the plain reader could misread must not.
void TestManifestScan::plainForm_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("plain");
    // The documents are QByteArray rather than QString because several rows need bytes that are
    // not valid UTF-8.
    const QByteArray decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray body
        = "<Root>\n  <Directory Name=\"data\\\">\n    <File Name=\"d\xC3\xA9j\xC3\xA0.txt\" "
          "Key=\"E3B587A82BA36D0CD18E9E4D62441FC1BD8C3EBB\" Size=\"18121\"/>\n"
          "  </Directory>\n</Root>\n";
    QTest::newRow("as published") << decl + body << true;
    QTest::newRow("no declaration") << body << true;
    QTest::newRow("predefined entities, single quotes")
        << decl + "<Root><File Name='a&amp;b&apos;' /></Root>" << true;
    // False means that the plain reader declines, not that the scan fails: the grammar table
    // expects character references to be decoded from memory too. The same goes for tabs, comments
    // and text inside Root.
    QTest::newRow("character reference") << decl + "<Root><File Name=\"&#65;\"/></Root>" << false;
    QTest::newRow("unknown entity") << decl + "<Root><File Name=\"&nbsp;\"/></Root>" << false;
    QTest::newRow("tab in a value") << decl + "<Root><File Name=\"a\tb\"/></Root>" << false;
    QTest::newRow("comment") << decl + "<Root><!-- x --></Root>" << false;
    QTest::newRow("text") << decl + "<Root>x</Root>" << false;
    QTest::newRow("attribute twice")
        << decl + "<Root><File Name=\"a\" Name=\"b\"/></Root>" << false;
    QTest::newRow("no blank between attributes")
        << decl + "<Root><File Name=\"a\"Key=\"b\"/></Root>" << false;
    QTest::newRow("namespace") << decl + "<Root xmlns:m=\"u\"><m:File/></Root>" << false;
    QTest::newRow("end tag of another name") << decl + "<Root><File></Root></File>" << false;
    // Dropping three bytes removes the line end, '>' and 't', so the document stops at "</Roo".
    QTest::newRow("cut off") << decl + body.left(body.size() - 3) << false;
    QTest::newRow("an element after the root") << decl + body + "<Root/>" << false;
    QTest::newRow("another root") << decl + "<root/>" << false;
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + body << false;
    // The name in the body is written in UTF-8; under the declared encoding each of its two-byte
    // letters would mean two characters.
    QTest::newRow("other encoding")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body << false;
    QTest::newRow("standalone") << "<?xml version=\"1.0\" standalone=\"yes\"?>" + body << false;
    QTest::newRow("blank before the declaration") << " " + decl + body << false;
    // 0xC3 opens a two-byte sequence, but '(' is 0x28 and no continuation byte, which lies between
    // 0x80 and 0xBF.
    QTest::newRow("invalid UTF-8") << decl + "<Root><File Name=\"\xC3(\"/></Root>" << false;
    // Decoded loosely, C0 AF would give 0x2F, a '/', so a separator could slip in under a longer
    // spelling that UTF-8 forbids.
    QTest::newRow("overlong UTF-8") << decl + "<Root><File Name=\"\xC0\xAF\"/></Root>" << false;
    // The literal is split after \xBF because a hex escape takes every hex digit that follows, and
    // the 'a' would become part of it.
    QTest::newRow("byte-order mark inside a value") << decl
            + "<Root><File Name=\"\xEF\xBB\xBF"
              "a\"/></Root>" << false;
    // The three bytes are well-formed UTF-8, but XML 1.0 excludes the character, as it does U+0001
    // in the next row.
    QTest::newRow("noncharacter U+FFFE")
        << decl + "<Root><File Name=\"\xEF\xBF\xBE\"/></Root>" << false;
    QTest::newRow("control character") << decl + "<Root><File Name=\"\x01\"/></Root>" << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

// Check must give the expected answer for every row. For an accepted document the in-memory scan
// is then compared with one from disk. The folder holds no game files, so the entries are
// reported: the published sample should give data\déjà.txt with size 18121 and its key from both.
void TestManifestScan::plainForm()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, plain);
    PlainManifest manifest(document);
    QCOMPARE(manifest.Check(), plain);
    if (plain) {
        // Both readers give the same records, also for the names outside ASCII.
        QTemporaryDir dir;
        FileUpdateRetriever fromMemory(ManifestDocument {document}, dir.path());
        const QString path = dir.filePath(QStringLiteral("updatefile.xml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(document) == document.size());
        // Closing flushes the buffered bytes; the scan from the path could otherwise meet a
        // shorter manifest.
        file.close();
        FileUpdateRetriever fromFile(path, dir.path());
        QCOMPARE(Scan(fromMemory, 1).records, Scan(fromFile, 1).records);
    }
}

// A part between separators is judged by its dots and blanks: one dot is the current directory and
// fine, two or more with nothing but blanks beside them are refused. Any other character makes it
// a name, so "z..." passes and "..." does not.
void TestManifestScan::safePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<QString>("base"); // the game directory; empty: the working directory
    QTest::newRow("plain") << "a.txt" << true << QString();
    QTest::newRow("below directories") << "data\\maps\\m1.map" << true << QString();
    QTest::newRow("empty (the game directory itself)") << "" << true << QString();
    QTest::newRow("dots inside names") << "a..b\\.x\\..y\\z..." << true << QString();
    QTest::newRow("current directory") << ".\\a" << true << QString();
    QTest::newRow("one dot among blanks") << " . \\a" << true << QString();
    QTest::newRow("three dots") << "...\\a" << false << QString();
    QTest::newRow("parent with a blank") << "data\\.. \\a" << false << QString();
    QTest::newRow("dots between blanks") << ". .\\a" << false << QString();
    QTest::newRow("four dots at the end") << "a/...." << false << QString();
    // A colon is refused as a drive in second position, as in "c:x"; here it is the third
    // character.
    QTest::newRow("colon later on") << "ab:c" << true << QString();
    QTest::newRow("parent with backslash") << "..\\a" << false << QString();
    QTest::newRow("parent with slash") << "../a" << false << QString();
    QTest::newRow("parent in the middle") << "a\\..\\..\\b" << false << QString();
    QTest::newRow("parent, mixed separators") << "a/..\\b" << false << QString();
    QTest::newRow("parent at the end") << "a\\.." << false << QString();
    QTest::newRow("parent alone") << ".." << false << QString();
    // With an empty base nothing stands before the path, so a leading separator would make it
    // absolute. The same form is accepted further down, where a game directory comes first.
    QTest::newRow("absolute with backslash") << "\\Windows\\x" << false << QString();
    QTest::newRow("absolute with slash") << "/etc/passwd" << false << QString();
    QTest::newRow("UNC") << "\\\\host\\share\\x" << false << QString();
    QTest::newRow("UNC with slashes") << "//host/share/x" << false << QString();
    QTest::newRow("drive letter") << "C:\\x" << false << QString();
    QTest::newRow("drive-relative") << "c:x" << false << QString();
    QTest::newRow("drive alone") << "D:" << false << QString();

    const QString game = QStringLiteral("C:\\game\\");
    QTest::newRow("absolute below a game directory") << "\\data\\x" << true << game;
    QTest::newRow("slash below a game directory") << "/etc/passwd" << true << game;
    QTest::newRow("UNC form below a game directory") << "\\\\host\\share\\x" << true << game;
    // The base is itself a lone separator: joined with "\x" it gives "\\x", which begins like a
    // network path, so a set base is not enough by itself.
    QTest::newRow("absolute below the root") << "\\x" << false << "\\";
    QTest::newRow("drive letter below a game directory") << "C:\\x" << false << game;
    // Accepting the leading separator does not excuse the part after it: ".." would still climb
    // out of the game directory.
    QTest::newRow("parent below a game directory") << "\\..\\x" << false << game;
}

void TestManifestScan::safePaths()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);
    QFETCH(QString, base);
    QCOMPARE(IsSafeRelativePath(path, base), safe);
}

// Supplies main with a QCoreApplication and no GUI. The moc include after it is needed because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestManifestScan)
#include "tst_manifestscan.moc"
