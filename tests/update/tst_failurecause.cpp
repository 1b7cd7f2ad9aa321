// The causes a message box and the log give for a failed attempt: which one of an item's
// attempts is named, and the words of each in both catalogues and in the log's French.
#include "update/FailureCause.h"

#include <QTest>
#include <QTranslator>

#include <cerrno>

namespace {

using Weight = FailureCause::Weight;

FailureCause Refused()
{
    TransferResult result;
    result.failure = TransferResult::Failure::ConnectionRefused;
    return TransferFailureCause(result, 30000, 10000);
}

FailureCause Status(int status)
{
    TransferResult result;
    result.failure = TransferResult::Failure::HttpStatus;
    result.httpStatus = status;
    return TransferFailureCause(result, 30000, 10000);
}

// The last argument is the connect limit in milliseconds: 500 comes out as "0.5 s" in English and
// "0,5 s" in French, so another value here breaks the two time-out rows of words_data().
FailureCause Timeout()
{
    TransferResult result;
    result.failure = TransferResult::Failure::ConnectTimeout;
    return TransferFailureCause(result, 30000, 500);
}

} // namespace

class TestFailureCause : public QObject {
    Q_OBJECT

private slots:
    void mostTellingCause_data();
    void mostTellingCause();
    void words_data();
    void words();
};

// The rows fix an order: a write failure beats an HTTP status, which beats a time-out, which beats
// a refusal. Position in the list decides only between causes of equal weight.
void TestFailureCause::mostTellingCause_data()
{
    QTest::addColumn<QStringList>("attempts"); // the causes' log texts, oldest first
    QTest::addColumn<QString>("named");

    // A row carries log texts in place of the causes themselves, so each cause used here needs a
    // logged text of its own; with two equal texts, the lookup in mostTellingCause() would pick
    // the first.
    const QString refused = Refused().logged;
    const QString notFound = Status(404).logged;
    const QString serverError = Status(503).logged;
    const QString timeout = Timeout().logged;
    const QString write = WriteFailureCause(QStringLiteral("game/a.dat"), QString()).logged;
    const QString damaged = DigestMismatchCause(QStringLiteral("a.dat")).logged;
    // The telling answer comes first and two refusals follow, so a fold that kept the latest
    // attempt would name a refusal and fail.
    QTest::newRow("404, then refused") << QStringList {notFound, refused, refused} << notFound;
    QTest::newRow("refused, then 404") << QStringList {refused, notFound} << notFound;
    QTest::newRow("two answers: the later") << QStringList {notFound, serverError} << serverError;
    QTest::newRow("damaged, then 404") << QStringList {damaged, notFound} << notFound;
    QTest::newRow("time-out over refused") << QStringList {timeout, refused} << timeout;
    QTest::newRow("404 over time-out") << QStringList {notFound, timeout} << notFound;
    QTest::newRow("write over everything") << QStringList {write, notFound, refused} << write;
    QTest::newRow("only refusals") << QStringList {refused, refused} << refused;
}

// Folds the attempts as the sequence does, one after the other.
void TestFailureCause::mostTellingCause()
{
    QFETCH(QStringList, attempts);
    QFETCH(QString, named);
    // Has to hold each cause that mostTellingCause_data() builds, made with the same arguments:
    // one that is missing or made differently has no matching text and fails the row at the
    // QVERIFY below.
    const QList<FailureCause> known = {Refused(),
                                       Status(404),
                                       Status(503),
                                       Timeout(),
                                       WriteFailureCause(QStringLiteral("game/a.dat"), QString()),
                                       DigestMismatchCause(QStringLiteral("a.dat"))};
    // The fold starts from a default-constructed cause, which must lose to the weakest real one;
    // otherwise the row with only refusals would not end in a refusal's text.
    FailureCause best;
    for (const QString &logged : attempts) {
        const auto cause = std::find_if(known.cbegin(), known.cend(),
                                        [&](const FailureCause &c) { return c.logged == logged; });
        // Stops the row before an end iterator could be dereferenced.
        QVERIFY(cause != known.cend());
        // The earlier result goes first and the newer attempt second, since a tie goes to the
        // later one: with 404 and then 503, best goes from the default to 404 and then to 503.
        best = MoreTelling(best, *cause);
    }
    QCOMPARE(best.logged, named);
}

void TestFailureCause::words_data()
{
    QTest::addColumn<QString>("language");
    // An errno value, or 0 for the cause from Timeout(); 0 is free for this, as no error has that
    // number.
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("logged");
    // A refusal of the folder ends the item at once; a full disk ends the run as no space.
    QTest::addColumn<bool>("folderFault");
    QTest::addColumn<bool>("noSpace");

    const QString readOnlyLog = QStringLiteral(
        "Impossible d'écrire dans le dossier du jeu : game/a.dat (système de fichiers en lecture "
        "seule).");
    const QString timeoutLog = QStringLiteral("Serveur injoignable (pas de réponse en 0,5 s).");
    // The seconds follow each text's language; the log stays French whatever the window.
    QTest::newRow("fr time-out") << "fr" << 0 << timeoutLog << timeoutLog << false << false;
    QTest::newRow("en time-out") << "en" << 0
                                 << QStringLiteral("Server unreachable (no answer within 0.5 s).")
                                 << timeoutLog << false << false;
    QTest::newRow("fr read-only") << "fr" << int(EROFS) << readOnlyLog << readOnlyLog << true
                                  << false;
    QTest::newRow("en read-only")
        << "en" << int(EROFS)
        << QStringLiteral("Cannot write into the game folder: game/a.dat (read-only file system).")
        << readOnlyLog << true << false;
    QTest::newRow("en no space")
        << "en" << int(ENOSPC)
        << QStringLiteral(
               "Cannot write into the game folder: game/a.dat (no space left on the disk).")
        << QStringLiteral("Impossible d'écrire dans le dossier du jeu : game/a.dat (plus de place "
                          "sur le disque).")
        << true << true;
    // EDQUOT has words of its own, yet sets noSpace just as ENOSPC does: for the run, an exhausted
    // quota counts as a full disk.
    QTest::newRow("en quota") << "en" << int(EDQUOT)
                              << QStringLiteral("Cannot write into the game folder: game/a.dat "
                                                "(disk quota exceeded).")
                              << QStringLiteral("Impossible d'écrire dans le dossier du jeu : "
                                                "game/a.dat (quota de disque dépassé).")
                              << true << true;
    QTest::newRow("fr denied") << "fr" << int(EACCES)
                               << QStringLiteral("Impossible d'écrire dans le dossier du jeu : "
                                                 "game/a.dat (accès refusé).")
                               << QStringLiteral("Impossible d'écrire dans le dossier du jeu : "
                                                 "game/a.dat (accès refusé).")
                               << true << false;
    QTest::newRow("en not permitted")
        << "en" << int(EPERM)
        << QStringLiteral(
               "Cannot write into the game folder: game/a.dat (operation not permitted).")
        << QStringLiteral("Impossible d'écrire dans le dossier du jeu : game/a.dat (opération "
                          "non permise).")
        << true << false;
    // Any other reason in the system's words, in both forms.
    const QString other = qt_error_string(ENOTDIR);
    // The same string is expected in the shown and the logged text, so an English window carries
    // this reason in whatever language the system gives it.
    QTest::newRow("en other reason")
        << "en" << int(ENOTDIR)
        << QStringLiteral("Cannot write into the game folder: game/a.dat (%1).").arg(other)
        << QStringLiteral("Impossible d'écrire dans le dossier du jeu : game/a.dat (%1).")
               .arg(other)
        << true << false;
    // Too many open files is the process's state: another attempt may pass.
    QTest::newRow("en too many open files")
        << "en" << int(EMFILE)
        << QStringLiteral("The file game/a.dat could not be written: too many open files.")
        << QStringLiteral("Le fichier game/a.dat n'a pas pu être écrit : trop de fichiers ouverts.")
        << false << false;
}

void TestFailureCause::words()
{
    QFETCH(QString, language);
    QFETCH(int, cause);
    QFETCH(QString, shown);
    QFETCH(QString, logged);
    QFETCH(bool, folderFault);
    QFETCH(bool, noSpace);
    QTranslator catalogue;
    // French is loaded from a catalogue just as English is, so both .qm files have to be in the
    // test's resources; a missing one ends the row here.
    QVERIFY(catalogue.load(QStringLiteral(":/Translation/zey.updater.gui_%1.qm").arg(language)));
    QCoreApplication::installTranslator(&catalogue);
    // Made while the catalogue is installed, because both texts are fixed at this point; the
    // comparisons below run after its removal and still expect the translated words.
    const FailureCause found = cause == 0
        ? Timeout()
        : WriteFailureCause(QStringLiteral("game/a.dat"), qt_error_string(cause));
    QCoreApplication::removeTranslator(&catalogue);
    QCOMPARE(found.shown, shown);
    QCOMPARE(found.logged, logged);
    // The fault is read off the weight: WriteFailureCause must give Weight::Write for EROFS,
    // ENOSPC, EDQUOT, EACCES, EPERM and ENOTDIR, but a different one for EMFILE.
    QCOMPARE(found.weight == Weight::Write, folderFault);
    QCOMPARE(found.noSpace, noSpace);
}

QTEST_GUILESS_MAIN(TestFailureCause)
#include "tst_failurecause.moc"
