/*
 * Starts the real updater or a probe program as a child process inside a temporary directory and
 * checks what comes out: the first lines of log.txt, the window texts on standard output, or the
 * absence of new files. init gives each data row a directory of its own and cleanup deletes it, so
 * no row sees the files of another. The tests choose the child's language through
 * LocaleEnvironment and make the temporary directory its working directory. Settings have to be on
 * disk before the child starts, which is why WriteConfig comes ahead of QProcess::start.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The locale as the C library and Qt see it, with nothing else of the caller's locale left.
QProcessEnvironment LocaleEnvironment(const QString &locale)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries from the environment does not disturb
    // the loop.
    for (const QString &name : environment.keys()) {
        // LANGUAGE lacks the LC_ prefix but also steers the choice of translations, so it has to
        // be named separately. LANG needs no removal because it is overwritten below.
        if (name.startsWith(QLatin1String("LC_")) || name == QLatin1String("LANGUAGE"))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("LANG"), locale);
    // LC_ALL outranks LANG and the single LC_ categories, so the tested locale wins whichever of
    // them the child asks for.
    environment.insert(QStringLiteral("LC_ALL"), locale);
    // The offscreen platform plugin lets the child create its window on a machine without a
    // display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// A file that cannot be opened reads as empty. The polling in logLines relies on this, since it
// starts reading before the child has created its log.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The two escapes are single Latin-1 bytes for the accented letters, so the log is compared as raw
// bytes and not decoded as UTF-8.
const QByteArray fallbackLine = "Le fichier de langage n'a pu \xEAtre charg\xE9!";
const QList<QByteArray> windowLines
    = {"Avant setupUi.", "Initilialisation de l'updater.", "Lecture des settings"};

} // namespace

// Runs the real program in a fresh working directory under several system locales.
class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void logLines_data();
    void logLines();
    void windowTexts_data();
    void windowTexts();
    void nothingWrittenWithLogOff_data();
    void nothingWrittenWithLogOff();

private:
    void WriteConfig(const QByteArray &body);
    // Owned here from init to cleanup, and null in between.
    QTemporaryDir *directory = nullptr;
};

void TestStartup::init()
{
    directory = new QTemporaryDir;
    QVERIFY(directory->isValid());
}

void TestStartup::cleanup()
{
    delete directory;
    directory = nullptr;
}

void TestStartup::WriteConfig(const QByteArray &body)
{
    // The local QFile closes, and so flushes, when this function returns; the child started
    // afterwards finds the complete file.
    QFile config(directory->filePath(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(body);
}

void TestStartup::logLines_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QList<QByteArray>>("expected");

    QTest::newRow("fr_FR") << QStringLiteral("fr_FR.UTF-8")
                           << QList<QByteArray> {"La culture courante est fr_FR"} + windowLines;
    QTest::newRow("fr_CA") << QStringLiteral("fr_CA.UTF-8")
                           << QList<QByteArray> {"La culture courante est fr_CA"} + windowLines;
    QTest::newRow("fr_BE") << QStringLiteral("fr_BE.UTF-8")
                           << QList<QByteArray> {"La culture courante est fr_BE"} + windowLines;
    QTest::newRow("en_US") << QStringLiteral("en_US.UTF-8")
                           << QList<QByteArray> {"La culture courante est en_US"} + windowLines;
    // de_DE and C expect the fallback line between the culture line and the window lines, which
    // makes five lines where the French and en_US rows have four.
    QTest::newRow("de_DE") << QStringLiteral("de_DE.UTF-8")
                           << QList<QByteArray> {"La culture courante est de_DE", fallbackLine}
            + windowLines;
    QTest::newRow("C") << QStringLiteral(
        "C") << QList<QByteArray> {"La culture courante est C", fallbackLine} + windowLines;
}

// The start-up lines come first, in this order; what the update sequence logs follows them.
void TestStartup::logLines()
{
    QFETCH(QString, locale);
    QFETCH(QList<QByteArray>, expected);

    WriteConfig("[Config]\nActivateLog=true\n");
    const QString logPath = directory->filePath(QStringLiteral("log.txt"));

    QProcess updater;
    updater.setProcessEnvironment(LocaleEnvironment(locale));
    updater.setWorkingDirectory(directory->path());
    updater.start(QStringLiteral(UPDATER_PATH), QStringList());
    QVERIFY2(updater.waitForStarted(), qPrintable(updater.errorString()));

    // Once the constructor's last line is there, the start-up is over.
    const bool started = QTest::qWaitFor(
        [&] { return ReadFile(logPath).contains("Lecture des settings\n"); }, 10000);
    // The child is stopped before the result of the wait is checked, so a timeout ends it too and
    // the failure message can show the log as it finally stands.
    updater.terminate();
    QVERIFY(updater.waitForFinished(5000));
    QVERIFY2(started, ReadFile(logPath).constData());

    const QList<QByteArray> lines = ReadFile(logPath).split('\n');
    // Four complete lines split into at least five parts, because the newline after the last one
    // opens another. A log that breaks off inside the last expected line fails here.
    QVERIFY(lines.size() > expected.size());
    QCOMPARE(lines.mid(0, expected.size()), expected);
}

void TestStartup::windowTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("activity");
    QTest::addColumn<QString>("caption");

    const QString frTitle = QStringLiteral("Mise \u00e0 jour...");
    const QString frActivity
        = QStringLiteral("R\u00e9cup\u00e9ration du fichier de mise \u00e0 jour...");
    const QString frCaption = QStringLiteral("Progression totale");
    const QString enTitle = QStringLiteral("Updating...");
    const QString enActivity = QStringLiteral("Retrieving the update file...");
    const QString enCaption = QStringLiteral("Total Progression");

    QTest::newRow("fr_FR") << QStringLiteral("fr_FR.UTF-8") << frTitle << frActivity << frCaption;
    QTest::newRow("fr_CA") << QStringLiteral("fr_CA.UTF-8") << frTitle << frActivity << frCaption;
    QTest::newRow("fr_BE") << QStringLiteral("fr_BE.UTF-8") << frTitle << frActivity << frCaption;
    QTest::newRow("en_US") << QStringLiteral("en_US.UTF-8") << enTitle << enActivity << enCaption;
    QTest::newRow("de_DE") << QStringLiteral("de_DE.UTF-8") << enTitle << enActivity << enCaption;
    QTest::newRow("C") << QStringLiteral("C") << enTitle << enActivity << enCaption;
}

void TestStartup::windowTexts()
{
    QFETCH(QString, locale);
    QFETCH(QString, title);
    QFETCH(QString, activity);
    QFETCH(QString, caption);

    QProcess probe;
    probe.setProcessEnvironment(LocaleEnvironment(locale));
    probe.setWorkingDirectory(directory->path());
    probe.start(QStringLiteral(PROBE_PATH), QStringList());
    // The probe ends by itself, so nothing terminates it. A probe that could not be started makes
    // this wait return false as well.
    QVERIFY(probe.waitForFinished(10000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);

    // The whole output has to match, including the empty Lb_speed and the final newline, so an
    // extra line from the probe fails the test.
    const QString expected = QStringLiteral("title=") + title + QStringLiteral("\nLb_currentFile=")
        + activity + QStringLiteral("\nLb_currentFile_2=") + caption
        + QStringLiteral("\nLb_speed=\n");
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()), expected);
}

void TestStartup::nothingWrittenWithLogOff_data()
{
    QTest::addColumn<bool>("withSettingsFile");

    QTest::newRow("no config.ini") << false;
    QTest::newRow("ActivateLog=false") << true;
}

// With the log off, start-up leaves the working directory as it was.
void TestStartup::nothingWrittenWithLogOff()
{
    QFETCH(bool, withSettingsFile);

    // With a settings file, the manifest request reaching this server (which never answers)
    // shows that start-up is over; without one there is nothing to wait for but time.
    QTcpServer silentServer;
    // With no port given, the system picks a free one. Listening therefore has to come before
    // WriteConfig, which puts the chosen port into the server address.
    QVERIFY(silentServer.listen(QHostAddress::LocalHost));
    if (withSettingsFile) {
        WriteConfig("[Config]\nActivateLog=false\nServerWhereDownload=http://127.0.0.1:"
                    + QByteArray::number(silentServer.serverPort()) + "\n");
    }

    QProcess updater;
    // de_DE is one of the locales for which logLines expects the additional fallback message, so
    // start-up has one more line here that must not reach the disk.
    updater.setProcessEnvironment(LocaleEnvironment(QStringLiteral("de_DE.UTF-8")));
    updater.setWorkingDirectory(directory->path());
    updater.start(QStringLiteral(UPDATER_PATH), QStringList());
    QVERIFY(updater.waitForStarted());
    if (withSettingsFile)
        QVERIFY(silentServer.waitForNewConnection(10000));
    else
        QTest::qWait(1500);
    // A child that had already quit would leave the directory untouched for the wrong reason, so
    // it must still be running at this point.
    QCOMPARE(updater.state(), QProcess::Running);
    updater.terminate();
    QVERIFY(updater.waitForFinished(5000));

    // The settings file written by the test itself is the one entry allowed; a log.txt would
    // appear beside it and fail the comparison.
    const QStringList expected
        = withSettingsFile ? QStringList {QStringLiteral("config.ini")} : QStringList();
    QCOMPARE(QDir(directory->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), expected);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
