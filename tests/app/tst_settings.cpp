#include "app/LocalPath.h"
#include "app/Settings.h"
#include "app/WriteLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// config.ini and log.txt live in the working directory: each test gets a fresh one.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void activateLog_data();
    void activateLog();
    void logAppendsLinesOfEveryRun();
    void logSwitchIsReadAtEveryLine();
    void editOfAnOldFileIsSeen();
    void logTextIsLatin1();
    void failedLogWriteIsSilent();
    void defaultsWithoutSettingsFile_data();
    void defaultsWithoutSettingsFile();
    void stringWithCommaKeepsItsText();
    void encodings_data();
    void encodings();
    void serverList_data();
    void serverList();
    void backslashesBecomeSlashes();

private:
    void WriteConfig(const QByteArray &body);
    static void WriteStamped(const QString &name, const QByteArray &body, const QDateTime &time);
    QByteArray LogContents() const;

    QTemporaryDir *directory = nullptr;
    QString previousDirectory;
};

void TestSettings::init()
{
    previousDirectory = QDir::currentPath();
    directory = new QTemporaryDir;
    QVERIFY(directory->isValid());
    QVERIFY(QDir::setCurrent(directory->path()));
}

void TestSettings::cleanup()
{
    QDir::setCurrent(previousDirectory);
    delete directory;
    directory = nullptr;
}

void TestSettings::WriteConfig(const QByteArray &body)
{
    QFile config(QStringLiteral("config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(body);
}

QByteArray TestSettings::LogContents() const
{
    QFile log(QStringLiteral("log.txt"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return log.readAll();
}

void TestSettings::activateLog_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("written");

    QTest::newRow("true") << QByteArray("[Config]\nActivateLog=true\n") << true;
    QTest::newRow("1") << QByteArray("[Config]\nActivateLog=1\n") << true;
    QTest::newRow("yes") << QByteArray("[Config]\nActivateLog=yes\n") << true;
    QTest::newRow("TRUE") << QByteArray("[Config]\nActivateLog=TRUE\n") << true;
    QTest::newRow("false") << QByteArray("[Config]\nActivateLog=false\n") << false;
    QTest::newRow("FALSE") << QByteArray("[Config]\nActivateLog=FALSE\n") << false;
    QTest::newRow("0") << QByteArray("[Config]\nActivateLog=0\n") << false;
    QTest::newRow("empty") << QByteArray("[Config]\nActivateLog=\n") << false;
    QTest::newRow("key missing") << QByteArray("[Config]\nSpeedInBits=true\n") << false;
    QTest::newRow("other section") << QByteArray("[General]\nActivateLog=true\n") << false;
}

void TestSettings::activateLog()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, written);

    WriteConfig(config);
    WriteLog("Lecture des settings");

    QCOMPARE(QFile::exists(QStringLiteral("log.txt")), written);
    if (written)
        QCOMPARE(LogContents(), QByteArray("Lecture des settings\n"));
}

void TestSettings::logAppendsLinesOfEveryRun()
{
    WriteConfig("[Config]\nActivateLog=true\n");
    QFile earlier(QStringLiteral("log.txt"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("line of an earlier run\n");
    earlier.close();

    WriteLog("Avant setupUi.");
    WriteLog("Initilialisation de l'updater.");

    QCOMPARE(
        LogContents(),
        QByteArray("line of an earlier run\nAvant setupUi.\nInitilialisation de l'updater.\n"));
}

void TestSettings::logSwitchIsReadAtEveryLine()
{
    WriteConfig("[Config]\nActivateLog=false\n");
    WriteLog("not written");
    WriteConfig("[Config]\nActivateLog=true\n");
    WriteLog("written");
    WriteConfig("[Config]\nActivateLog=0\n");
    WriteLog("not written either");
    // Edits of the same length, within the same tick of the file system's clock.
    WriteConfig("[Config]\nActivateLog=1\n");
    WriteLog("written again");
    WriteConfig("[Config]\nActivateLog=0\n");
    WriteLog("not written at last");

    QCOMPARE(LogContents(), QByteArray("written\nwritten again\n"));
}

// A file written at the given modification time, as a copy that keeps times would leave it.
void TestSettings::WriteStamped(const QString &name, const QByteArray &body, const QDateTime &time)
{
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(body), body.size());
    QVERIFY(file.flush()); // a write after the time would stamp it again
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// A file last changed a while ago is read once and then trusted while it stays as it is; an
// edit of the same length that even puts the old modification time back is still seen at once.
// The files of every case are made first, so that one wait lets them all grow old.
void TestSettings::editOfAnOldFileIsSeen()
{
    const QStringList cases {QStringLiteral("in place"), QStringLiteral("rename"),
                             QStringLiteral("remove")};
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QByteArray original("[Config]\nActivateLog=1\n");
    const QByteArray edited("[Config]\nActivateLog=0\n");
    for (const QString &how : cases) {
        QVERIFY(QDir().mkdir(how));
        WriteStamped(how + QStringLiteral("/config.ini"), original, old);
    }
    QTest::qSleep(4500); // older than any file system's tick, change time included

    for (const QString &how : cases) {
        QVERIFY(QDir::setCurrent(directory->path() + QLatin1Char('/') + how));
        for (int read = 0; read < 3; ++read)
            QVERIFY2(ReadBoolSetting(QStringLiteral("ActivateLog"), false), qPrintable(how));
        if (how == QLatin1String("in place")) {
            WriteStamped(QStringLiteral("config.ini"), edited, old);
        } else if (how == QLatin1String("rename")) {
            WriteStamped(QStringLiteral("config.new"), edited, old);
            // Another inode with the same size and times; Qt renames only onto a free name.
            QVERIFY(QFile::remove(QStringLiteral("config.ini")));
            QVERIFY(QFile::rename(QStringLiteral("config.new"), QStringLiteral("config.ini")));
        } else {
            QVERIFY(QFile::remove(QStringLiteral("config.ini")));
        }
        QVERIFY2(!ReadBoolSetting(QStringLiteral("ActivateLog"), false), qPrintable(how));
        QVERIFY2(ReadBoolSetting(QStringLiteral("ActivateLog"), true)
                     == (how == QLatin1String("remove")),
                 qPrintable(how));
    }
}

void TestSettings::logTextIsLatin1()
{
    WriteConfig("[Config]\nActivateLog=true\n");
    // Latin-1 letters keep their one byte; a character outside Latin-1 becomes '?'.
    WriteLog("PathToUpdate : "
             + LogText(QStringLiteral("C:\\Jeux\\\u00c9t\u00e9\\\u30b2\u30fc\u30e0\\\U0001F600")));

    QCOMPARE(LogContents(), QByteArray("PathToUpdate : C:\\Jeux\\\xC9t\xE9\\???\\?\n"));
}

void TestSettings::failedLogWriteIsSilent()
{
    WriteConfig("[Config]\nActivateLog=true\n");
    // log.txt cannot be opened as a file when a folder takes its name.
    QVERIFY(QDir().mkdir(QStringLiteral("log.txt")));

    WriteLog("lost line");

    QVERIFY(QFileInfo(QStringLiteral("log.txt")).isDir());
    QVERIFY(QDir(QStringLiteral("log.txt")).isEmpty());
}

void TestSettings::defaultsWithoutSettingsFile_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");

    QTest::newRow("PathToUpdate") << QStringLiteral("PathToUpdate") << QString();
    QTest::newRow("RelativePathMajFile")
        << QStringLiteral("RelativePathMajFile") << QStringLiteral("/update/updatefile.comp");
    QTest::newRow("RelativePathFiles")
        << QStringLiteral("RelativePathFiles") << QStringLiteral("/update/files");
    QTest::newRow("ExeToLaunch") << QStringLiteral("ExeToLaunch") << QStringLiteral("ZEY.exe");
}

void TestSettings::defaultsWithoutSettingsFile()
{
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);

    QCOMPARE(ReadStringSetting(key, defaultValue), defaultValue);
    QCOMPARE(ReadBoolSetting(QStringLiteral("SpeedInBits"), true), true);
    QCOMPARE(ReadBoolSetting(QStringLiteral("ActivateLog"), false), false);

    WriteLog("La culture courante est fr_FR");
    // Reading never creates the settings file, and the log stays off.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestSettings::stringWithCommaKeepsItsText()
{
    // Backslashes are escaped in Qt's INI syntax; an unquoted comma splits the value.
    WriteConfig("[Config]\nPathToUpdate=C:\\\\Jeux\\\\Zey,Online\nExeToLaunch=\"a,b.exe\"\n");

    QCOMPARE(ReadStringSetting(QStringLiteral("PathToUpdate"), QString()),
             QStringLiteral("C:\\Jeux\\Zey,Online"));
    QCOMPARE(ReadStringSetting(QStringLiteral("ExeToLaunch"), QStringLiteral("ZEY.exe")),
             QStringLiteral("a,b.exe"));
}

void TestSettings::encodings_data()
{
    QTest::addColumn<QByteArray>("config");

    // The same path saved as UTF-8 and in the Windows ANSI code page (Latin-1 letters).
    QTest::newRow("UTF-8") << QByteArray(
        "[Config]\nPathToUpdate=D:\\\\Jeux\\\\\xC3\x89t\xC3\xA9\n");
    QTest::newRow("Latin-1") << QByteArray("[Config]\nPathToUpdate=D:\\\\Jeux\\\\\xC9t\xE9\n");
    QTest::newRow("Latin-1, quoted")
        << QByteArray("[Config]\nActivateLog=true\nPathToUpdate=\"D:\\\\Jeux\\\\\xC9t\xE9\"\n");
}

void TestSettings::encodings()
{
    QFETCH(QByteArray, config);

    WriteConfig(config);
    QCOMPARE(ReadStringSetting(QStringLiteral("PathToUpdate"), QString()),
             QStringLiteral("D:\\Jeux\\\u00c9t\u00e9"));
    QCOMPARE(ReadStringSetting(QStringLiteral("ExeToLaunch"), QStringLiteral("ZEY.exe")),
             QStringLiteral("ZEY.exe"));
    QCOMPARE(QFile(QStringLiteral("config.ini")).size(), qint64(config.size()));
}

void TestSettings::serverList_data()
{
    const QStringList builtin = BuiltinServers();

    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no settings file") << QByteArray() << QStringList {QString()} + builtin;
    QTest::newRow("key absent") << QByteArray("[Config]\nActivateLog=true\n")
                                << QStringList {QString()} + builtin;
    QTest::newRow("one server") << QByteArray("[Config]\nServerWhereDownload=http://127.0.0.1:7\n")
                                << QStringList {QStringLiteral("http://127.0.0.1:7")} + builtin;
    QTest::newRow("two servers") << QByteArray(
        "[Config]\nServerWhereDownload=http://127.0.0.1:7,http://127.0.0.1:8\n")
                                 << QStringList {QStringLiteral("http://127.0.0.1:7"),
                                                 QStringLiteral("http://127.0.0.1:8")}
            + builtin;
    QTest::newRow("holds a built-in one")
        << QByteArray("[Config]\nServerWhereDownload=http://127.0.0.1:7," + builtin.at(1).toLatin1()
                      + "\n")
        << QStringList {QStringLiteral("http://127.0.0.1:7"), builtin.at(1), builtin.at(0),
                        builtin.at(2)};
    QTest::newRow("built-in one in other case")
        << QByteArray("[Config]\nServerWhereDownload=" + builtin.at(0).toUpper().toLatin1() + "\n")
        << QStringList {builtin.at(0).toUpper()} + builtin;
    QTest::newRow("configured twice")
        << QByteArray("[Config]\nServerWhereDownload=http://127.0.0.1:7,http://127.0.0.1:7\n")
        << QStringList {QStringLiteral("http://127.0.0.1:7"), QStringLiteral("http://127.0.0.1:7")}
            + builtin;
}

void TestSettings::serverList()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, expected);

    if (!config.isEmpty())
        WriteConfig(config);

    QCOMPARE(BuiltinServers().size(), 3);
    QCOMPARE(ServerList(), expected);
}

void TestSettings::backslashesBecomeSlashes()
{
#ifdef Q_OS_WIN
    QSKIP("the backslash is a path separator here");
#else
    QCOMPARE(LocalPath(QStringLiteral("/home/me/game\\updatefile.comp")),
             QStringLiteral("/home/me/game/updatefile.comp"));
    QCOMPARE(LocalPath(QStringLiteral("game\\data\\maps\\a.map")),
             QStringLiteral("game/data/maps/a.map"));
    QCOMPARE(LocalPath(QStringLiteral("plain")), QStringLiteral("plain"));
#endif
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
