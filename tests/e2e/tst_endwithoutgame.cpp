// Runs that end without the game, end to end: the real binary in a real X server (Xvfb),
// against nginx on loopback. The error box is modal and waits for a player; the test finds it
// among the display's windows, reads its texts through the accessibility bus as a screen
// reader would, and presses Return on it, as a player would.
#include "../support/BinaryRun.h"
#include "../support/GameDirectory.h"
#include "../support/NginxServer.h"
#include "../support/TestMirror.h"
#include "../support/UpdaterLog.h"
#include "update/ExitStatus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

using Expected::ErrorLine;
using Expected::SuccessLine;

constexpr int FileCount = 40;

QString GameFileName(int index)
{
    return QStringLiteral("data/part%1.dat").arg(index, 2, 10, QLatin1Char('0'));
}

// The output of one run of a command line tool, trimmed; empty when it failed.
QString ToolOutput(const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &environment)
{
    const BinaryRun run = RunBinary(program, arguments, 10000, QString(), environment);
    return run.exitCode == 0 ? run.out.trimmed() : QString();
}

// An X server of the test's own, reachable only through its local socket.
class VirtualDisplay {
public:
    ~VirtualDisplay() { stop(); }

    // Xvfb servers that pick their numbers at once (-displayfd) race for the low ones: this
    // test takes a random high number, and the display counts as its own once the screen has
    // this test's size. The server never resets: a reset after xdotool, its last client, left
    // would refuse the updater that connects meanwhile.
    bool start()
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            display = QStringLiteral(":%1").arg(QRandomGenerator::global()->bounded(1000, 30000));
            server.start(QStringLiteral("Xvfb"),
                         {display, QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(Width).arg(Height),
                          QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-noreset")});
            const QString geometry = QStringLiteral("%1 %2").arg(Width).arg(Height);
            const bool up
                = server.waitForStarted(5000)
                && QTest::qWaitFor(
                      [&] {
                          return server.state() != QProcess::Running // the number was taken
                              || ToolOutput(QStringLiteral("xdotool"),
                                            {QStringLiteral("getdisplaygeometry")}, environment())
                              == geometry;
                      },
                      10000);
            if (up && server.state() == QProcess::Running)
                return true;
            stop();
        }
        return false;
    }

    // The environment of a program shown on this display, with Qt's X11 platform.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("XAUTHORITY"));
        return environment;
    }

    // The ids of the shown windows whose title is exactly `title`.
    QStringList windowsTitled(const QString &title) const
    {
        const QString ids
            = ToolOutput(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')},
                         environment());
        return ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static constexpr int Width = 1283;
    static constexpr int Height = 1021;

    void stop()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        server.terminate();
        if (!server.waitForFinished(5000))
            server.kill();
        server.waitForFinished();
    }

    // What the X server said, and whether it still runs.
    QString log()
    {
        return QStringLiteral("X server %1, %2: %3")
            .arg(display,
                 server.state() == QProcess::Running ? QStringLiteral("running")
                                                     : QStringLiteral("ended"),
                 QString::fromLocal8Bit(server.readAllStandardError()));
    }

    QString windowTitle(const QString &id) const
    {
        return ToolOutput(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id},
                          environment());
    }

    // Gives the window the keyboard focus (no window manager runs) and types Return, through
    // the X server's input like a real key.
    bool pressReturn(const QString &id) const
    {
        const QProcessEnvironment env = environment();
        return RunBinary(QStringLiteral("xdotool"),
                         {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}, 10000,
                         QString(), env)
                   .exitCode
            == 0
            && RunBinary(QStringLiteral("xdotool"),
                         {QStringLiteral("key"), QStringLiteral("Return")}, 10000, QString(), env)
                   .exitCode
            == 0;
    }

private:
    QProcess server;
    QString display;
};

// A session bus of the test's own, through which the updater's widgets are read the way a
// screen reader reads them (AT-SPI): the box's texts as the player sees them.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const QString &runtimeFolder)
        : runtimeFolder(runtimeFolder)
    {
    }
    ~AccessibilityBus()
    {
        QDBusConnection::disconnectFromBus(AccessibilityConnection);
        QDBusConnection::disconnectFromBus(SessionConnection);
        if (daemon.state() == QProcess::NotRunning)
            return;
        daemon.kill(); // the accessibility bus that it started ends with it
        daemon.waitForFinished();
    }

    // Starts the session bus on `display` and its accessibility bus, which a program finds
    // only once it runs.
    bool start(const QProcessEnvironment &display)
    {
        QProcessEnvironment environment = display;
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        daemon.setProcessEnvironment(environment);
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000)
            || !QTest::qWaitFor([this] { return daemon.canReadLine(); }, 10000))
            return false;
        sessionAddress = QString::fromLatin1(daemon.readLine().trimmed());
        QDBusConnection session = QDBusConnection::connectToBus(sessionAddress, SessionConnection);
        const QDBusMessage reply
            = session.call(QDBusMessage::createMethodCall(
                               QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                           QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        return QDBusConnection::connectToBus(reply.arguments().first().toString(),
                                             AccessibilityConnection)
            .isConnected();
    }

    // What a program needs to show its widgets on this bus.
    void addTo(QProcessEnvironment *environment) const
    {
        environment->insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionAddress);
        environment->insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        environment->insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"),
                            QStringLiteral("1"));
    }

    // The texts of the labels of every shown window titled `title`, in the window's order.
    QStringList labelsOfWindow(const QString &title) const
    {
        QStringList labels;
        const Node desktop {QStringLiteral("org.a11y.atspi.Registry"),
                            QStringLiteral("/org/a11y/atspi/accessible/root")};
        for (const Node &application : children(desktop)) {
            for (const Node &window : children(application)) {
                if (name(window) == title)
                    collectLabels(window, &labels);
            }
        }
        return labels;
    }

private:
    struct Node {
        QString service;
        QString path;
    };

    QDBusMessage call(const Node &node, const QString &interface, const QString &method,
                      const QVariantList &arguments = {}) const
    {
        QDBusMessage message
            = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        message.setArguments(arguments);
        return QDBusConnection(AccessibilityConnection).call(message, QDBus::Block, 5000);
    }

    QList<Node> children(const Node &node) const
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"),
                                        QStringLiteral("GetChildren"));
        QList<Node> nodes;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return nodes;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            nodes.append({service, path.path()});
        }
        list.endArray();
        return nodes;
    }

    QString name(const Node &node) const
    {
        const QDBusMessage reply
            = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                   {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QString();
        return reply.arguments().first().value<QDBusVariant>().variant().toString();
    }

    QString role(const Node &node) const
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Accessible"),
                                        QStringLiteral("GetRoleName"));
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    }

    void collectLabels(const Node &node, QStringList *labels) const
    {
        for (const Node &child : children(node)) {
            if (role(child) == QLatin1String("label"))
                labels->append(name(child));
            collectLabels(child, labels);
        }
    }

    static inline const QString SessionConnection = QStringLiteral("zey-test-session");
    static inline const QString AccessibilityConnection = QStringLiteral("zey-test-a11y");
    QString runtimeFolder;
    QString sessionAddress;
    QProcess daemon;
};

} // namespace

class TestEndWithoutGame : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runEndsAtBox_data();
    void runEndsAtBox();

private:
    QString path(const QString &name) const { return root->filePath(name); }
    QString game(const QString &name) const { return path(QStringLiteral("work/game/") + name); }
    bool mountReadOnly(const QString &folder);

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<AccessibilityBus> accessibility;
    NginxServer nginx;
    QMap<QString, QByteArray> published;
    QMap<QString, QByteArray> old;
    QString mounted;
};

void TestEndWithoutGame::initTestCase()
{
    for (const char *tool : {"Xvfb", "xdotool", "dbus-daemon"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP("needs Xvfb, xdotool and D-Bus (scripts/install-deps.sh)");
    }
}

void TestEndWithoutGame::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(OpenToNginx(root->path()));
    QVERIFY(QDir().mkpath(path(QStringLiteral("nginx"))));
    // Files big enough that a slowed server is caught with the update half done.
    published.clear();
    old.clear();
    for (int i = 0; i < FileCount; ++i) {
        published.insert(GameFileName(i), QByteArray(48 << 10, char('a' + i % 26)));
        old.insert(GameFileName(i), "old " + QByteArray::number(i));
    }
    PublishMirror(path(QStringLiteral("mirror")), published);
    for (auto it = old.cbegin(); it != old.cend(); ++it)
        WriteFileBytes(game(it.key()), it.value());
    WriteStartGameScript(path(QStringLiteral("work/start-game.sh")),
                         "echo started > game-started.txt");
    display = std::make_unique<VirtualDisplay>();
    QVERIFY(display->start());
    QVERIFY(QDir().mkpath(path(QStringLiteral("runtime"))));
    QVERIFY(QFile::setPermissions(path(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    accessibility = std::make_unique<AccessibilityBus>(path(QStringLiteral("runtime")));
    QVERIFY2(accessibility->start(display->environment()), "no accessibility bus");
}

void TestEndWithoutGame::cleanup()
{
    nginx.stop();
    accessibility.reset();
    display.reset();
#ifdef Q_OS_LINUX
    if (!mounted.isEmpty())
        ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
#endif
    mounted.clear();
    root.reset();
}

// The folder, bound onto itself read-only: even root cannot write into it.
bool TestEndWithoutGame::mountReadOnly(const QString &folder)
{
#ifdef Q_OS_LINUX
    const QByteArray where = QFile::encodeName(folder);
    if (::mount(where.constData(), where.constData(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    mounted = folder;
    return ::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr)
        == 0;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

void TestEndWithoutGame::runEndsAtBox_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::newRow("server dies mid-update") << "server dies" << int(ExitStatus::FilesGivenUp);
    QTest::newRow("read-only game folder") << "read-only" << int(ExitStatus::FolderNotWritable);
    QTest::newRow("manifest not found") << "no manifest" << int(ExitStatus::NoManifest);
}

void TestEndWithoutGame::runEndsAtBox()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    const quint16 port = FreeLoopbackPorts(1).first();
    NginxSite site {port, path(QStringLiteral("mirror")), {}, {}, {}, {}};
    if (fault == QLatin1String("no manifest"))
        site.missing << QStringLiteral("/update/updatefile.comp");
    if (fault == QLatin1String("server dies"))
        site.extra = "    limit_rate 256k;\n";
    if (fault == QLatin1String("read-only")) {
#ifdef Q_OS_LINUX
        if (::geteuid() != 0)
            QSKIP("a read-only mount needs root");
#endif
        if (!mountReadOnly(game(QString())))
            QSKIP("cannot mount the game folder read-only here");
    }
    QVERIFY(nginx.start(QStringLiteral(ZEY_NGINX), path(QStringLiteral("nginx")), {site}));
    WriteTestConfig(path(QStringLiteral("work/config.ini")),
                    {QStringLiteral("http://127.0.0.1:%1").arg(port)});

    QProcessEnvironment environment = display->environment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
    environment.remove(QStringLiteral("LC_ALL"));
    accessibility->addTo(&environment);
    QProcess updater;
    updater.setWorkingDirectory(path(QStringLiteral("work")));
    updater.setProcessEnvironment(environment);
    updater.start(QStringLiteral(ZEY_UPDATER_EXE), {});
    QVERIFY(updater.waitForStarted(5000));
    const auto killUpdater = qScopeGuard([&updater] {
        updater.kill();
        updater.waitForFinished();
    });

    if (fault == QLatin1String("server dies")) {
        // A few files have come, the rest never will.
        QVERIFY(QTest::qWaitFor(
            [&] { return nginx.accessLog(port).count("GET /update/files/") >= 4; }, 30000));
        nginx.stop();
    }

    QStringList boxes;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     boxes = display->windowsTitled(QStringLiteral("Erreur"));
                     return !boxes.isEmpty() || updater.state() == QProcess::NotRunning;
                 },
                 60000),
             "no message box came up");
    QVERIFY2(!boxes.isEmpty(),
             qPrintable(
                 QStringLiteral("the updater ended without a box (status %1): %2\n%3")
                     .arg(updater.exitCode())
                     .arg(QString::fromLocal8Bit(updater.readAllStandardError()), display->log())));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(display->windowTitle(boxes.first()), QStringLiteral("Erreur"));
    // What the box says, read as a screen reader reads it: its text, then its second line.
    QStringList texts;
    QVERIFY(QTest::qWaitFor(
        [&] {
            texts = accessibility->labelsOfWindow(QStringLiteral("Erreur"));
            return texts.size() >= 2;
        },
        10000));
    // The box holds the run until the player answers it.
    QVERIFY(!updater.waitForFinished(300));
    QVERIFY(display->pressReturn(boxes.first()));
    QVERIFY2(updater.waitForFinished(10000), "the box did not end the run");
    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), status);

    QVERIFY(!QTest::qWaitFor(
        [this] { return QFile::exists(path(QStringLiteral("work/game-started.txt"))); }, 500));
    const QStringList log = ReadLogLines(path(QStringLiteral("work/log.txt")));
    const QMap<QString, QByteArray> files = GameFiles(game(QString()));
    // Nothing of the run's own is left, and every file is either the published one, logged as
    // downloaded, or its old self: never a part of a body.
    QCOMPARE(files.keys(), published.keys());
    int updated = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const bool downloaded = log.contains(SuccessLine + it.key());
        QCOMPARE(it.value(), downloaded ? published.value(it.key()) : old.value(it.key()));
        updated += downloaded ? 1 : 0;
    }

    if (fault == QLatin1String("server dies")) {
        QVERIFY2(updated > 0 && updated < FileCount, qPrintable(QString::number(updated)));
        const QStringList ends
            = log.filter(QStringLiteral("Mise à jour incomplète, jeu non lancé : "));
        QCOMPARE(ends.size(), 1);
        QVERIFY2(ends.first().startsWith(
                     QStringLiteral("Mise à jour incomplète, jeu non lancé : %1 fichier(s)")
                         .arg(FileCount - updated)),
                 qPrintable(ends.first()));
        QVERIFY(log.contains(
            ErrorLine.arg(1).arg(GameFileName(FileCount - 1), Expected::RefusedCause)));
        QStringList givenUp;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!log.contains(SuccessLine + it.key()))
                givenUp.append(it.key());
        }
        QCOMPARE(texts.first(),
                 QStringLiteral("%1 fichiers n'ont pas pu être mis à jour : %2, \u2026")
                     .arg(givenUp.size())
                     .arg(givenUp.mid(0, 3).join(QStringLiteral(", "))));
        // The file in flight lost its connection; the next one was refused, or its connection
        // was taken by the dying server and never answered.
        const QStringList causes {QStringLiteral("Connexion au serveur interrompue."),
                                  QStringLiteral("Serveur injoignable (connexion refusée)."),
                                  QStringLiteral("Serveur injoignable (pas de réponse en 10 s).")};
        QVERIFY2(causes.contains(texts.at(1)), qPrintable(texts.at(1)));
    } else if (fault == QLatin1String("read-only")) {
        // The manifest came and could not be kept: a write failure, and no other server tried.
        QCOMPARE(updated, 0);
        QVERIFY(log.contains(Expected::WriteFailedLine + QStringLiteral("game/updatefile.comp")));
        const QString cause = QStringLiteral("impossible d'écrire dans le dossier du jeu : "
                                             "game/updatefile.comp (système de fichiers en "
                                             "lecture seule)");
        // The folder is the cause, with the file and the reason; no word of a download.
        QCOMPARE(texts,
                 (QStringList {QStringLiteral("Impossible d'écrire dans le dossier du jeu !"),
                               QStringLiteral("Le fichier game/updatefile.comp n'a pas pu être "
                                              "écrit : système de fichiers en lecture seule.")}));
        // The built-in servers (closed ports) may come first; after the write, none is tried.
        QCOMPARE(WithoutBuiltinManifestFailures(log).filter(Expected::ErrorLinePrefix),
                 QStringList {ErrorLine.arg(1).arg(QStringLiteral("updatefile.comp"), cause)});
        QCOMPARE(log.filter(Expected::ErrorLinePrefix).last(),
                 ErrorLine.arg(1).arg(QStringLiteral("updatefile.comp"), cause));
    } else {
        QCOMPARE(updated, 0);
        QCOMPARE(log.filter(QStringLiteral("updatefile.comp - ") + Expected::NotFoundCause).size(),
                 3);
        QVERIFY(!log.contains(Expected::ManifestDownloadedLine));
        // The mirror's 404, whichever server the run tried last.
        QCOMPARE(
            texts,
            (QStringList {QStringLiteral("Impossible de télécharger le fichier de mise à jour !"),
                          QStringLiteral("Fichier introuvable sur le serveur (HTTP 404).")}));
    }
}

QTEST_GUILESS_MAIN(TestEndWithoutGame)
#include "tst_endwithoutgame.moc"
