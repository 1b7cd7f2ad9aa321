/*
 * Turns a failed transfer, a wrong digest or a refused write into a FailureCause: one sentence in
 * the window's language, one in French for the log, and a weight by which MoreTelling picks
 * between two causes. The French source text is both the translation key and the logged text, so
 * rewording it changes the log and loses its translation until that is updated too. Write refusals
 * go through RefusalReason, which the cause, the detail line and the exit status share, so the
 * three agree on what a system text means.
 */
#include "FailureCause.h"

#include <QDir>

#include <cerrno>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

using Weight = FailureCause::Weight;

// Seconds with the decimal point of the text's language: "0,5" in French, "0.5" in English.
QString Seconds(int ms, const QString &point)
{
    // Dividing by 1000.0 keeps the fraction, and number() drops trailing zeros: 1500 gives "1,5"
    // with a comma as point, 30000 gives "30".
    return QString::number(ms / 1000.0).replace(QLatin1Char('.'), point);
}

// A cause whose argument is a number of seconds, written as each form's language writes it.
FailureCause SecondsCause(Weight weight, const char *source, int ms)
{
    // translate() returns the key itself when no translation has it. The sentence is then shown in
    // its French source, so the comma is the matching point.
    QString point = QCoreApplication::translate("MainWindow", "DECIMAL_POINT");
    if (point == QLatin1String("DECIMAL_POINT"))
        point = QStringLiteral(",");
    // The two forms may differ in the number as well: 2500 ms is shown as "2.5" when the
    // translation sets a point, and logged as "2,5" regardless.
    return {QCoreApplication::translate("MainWindow", source).arg(Seconds(ms, point)),
            QString::fromUtf8(source).arg(LogSeconds(ms)), weight};
}

// The refusals a player can act on, told in the program's words. The file system's text is
// what qt_error_string gives for the code (QFile words its errors with it), so the code is
// found back from the text: the writers keep only the text.
enum class RefusalKind {
    Folder, // the game folder or its file system refuses
    NoSpace, // no room left
    Passing, // the process's own state: another attempt may pass
};

// One system code with its French wording. An entry that names no kind counts as Folder, so a code
// for lack of room or a passing state must state its kind.
struct Refusal {
    int code;
    const char *source;
    RefusalKind kind = RefusalKind::Folder;
};

// The macro only marks the texts for translation; the lookup happens in RefusalReason. Codes with
// the same text share one translation.
constexpr Refusal Refusals[] = {
#ifdef Q_OS_WIN
    {ERROR_ACCESS_DENIED, QT_TRANSLATE_NOOP("MainWindow", "accès refusé")},
    {ERROR_WRITE_PROTECT, QT_TRANSLATE_NOOP("MainWindow", "support protégé en écriture")},
    {ERROR_DISK_FULL, QT_TRANSLATE_NOOP("MainWindow", "plus de place sur le disque"),
     RefusalKind::NoSpace},
    {ERROR_HANDLE_DISK_FULL, QT_TRANSLATE_NOOP("MainWindow", "plus de place sur le disque"),
     RefusalKind::NoSpace},
    {ERROR_DISK_QUOTA_EXCEEDED, QT_TRANSLATE_NOOP("MainWindow", "quota de disque dépassé"),
     RefusalKind::NoSpace},
    {ERROR_TOO_MANY_OPEN_FILES, QT_TRANSLATE_NOOP("MainWindow", "trop de fichiers ouverts"),
     RefusalKind::Passing},
#else
    {EACCES, QT_TRANSLATE_NOOP("MainWindow", "accès refusé")},
    {EPERM, QT_TRANSLATE_NOOP("MainWindow", "opération non permise")},
    {EROFS, QT_TRANSLATE_NOOP("MainWindow", "système de fichiers en lecture seule")},
    {ENOSPC, QT_TRANSLATE_NOOP("MainWindow", "plus de place sur le disque"), RefusalKind::NoSpace},
    {EDQUOT, QT_TRANSLATE_NOOP("MainWindow", "quota de disque dépassé"), RefusalKind::NoSpace},
    {EMFILE, QT_TRANSLATE_NOOP("MainWindow", "trop de fichiers ouverts"), RefusalKind::Passing},
    {ENFILE, QT_TRANSLATE_NOOP("MainWindow", "trop de fichiers ouverts"), RefusalKind::Passing},
#endif
};

// The reason in the window's language and in French, and its kind.
struct Reason {
    QString shown;
    QString logged;
    RefusalKind kind = RefusalKind::Folder;
};

Reason RefusalReason(const QString &systemReason)
{
    if (systemReason.isEmpty()) {
        const char *unknown = QT_TRANSLATE_NOOP("MainWindow", "raison inconnue");
        return {QCoreApplication::translate("MainWindow", unknown), QString::fromUtf8(unknown)};
    }
    // The whole text must match, so a reason with a path or prefix added is not recognised. The
    // table's side is made anew on each call, and both texts must come from the same system
    // language to be equal.
    for (const Refusal &refusal : Refusals) {
        if (systemReason == qt_error_string(refusal.code))
            return {QCoreApplication::translate("MainWindow", refusal.source),
                    QString::fromUtf8(refusal.source), refusal.kind};
    }
    // An unlisted reason passes through untranslated in both forms and keeps the default kind,
    // Folder.
    return {systemReason, systemReason};
}

// Kept as source text and translated at each use, so a translator installed after start-up still
// applies.
const char *const RefusalDetailText
    = QT_TRANSLATE_NOOP("MainWindow", "Le fichier %1 n'a pas pu être écrit : %2.");

} // namespace

// On equal weights the later cause wins. The result refers to one of the arguments, so it must not
// be kept beyond their lifetime.
const FailureCause &MoreTelling(const FailureCause &earlier, const FailureCause &later)
{
    return earlier.weight > later.weight ? earlier : later;
}

FailureCause TransferFailureCause(const TransferResult &result, int stallTimeoutMs,
                                  int connectTimeoutMs)
{
    using Failure = TransferResult::Failure;
    // With no default, a compiler that checks switches over enumerations can point out a value
    // without a case; such a value would get the general sentence at the end.
    switch (result.failure) {
    case Failure::None:
        return {};
    case Failure::ConnectionRefused:
        return MakeFailureCause(
            Weight::Unreachable,
            QT_TRANSLATE_NOOP("MainWindow", "Serveur injoignable (connexion refusée)."));
    case Failure::UnknownHost:
        return MakeFailureCause(
            Weight::Unreachable,
            QT_TRANSLATE_NOOP("MainWindow", "Serveur injoignable (nom de serveur inconnu)."));
    case Failure::BadUrl:
        return MakeFailureCause(Weight::Unreachable,
                                QT_TRANSLATE_NOOP("MainWindow", "Adresse de serveur non valide."));
    case Failure::ConnectTimeout:
        return SecondsCause(
            Weight::NoAnswer,
            QT_TRANSLATE_NOOP("MainWindow", "Serveur injoignable (pas de réponse en %1 s)."),
            connectTimeoutMs);
    case Failure::Stalled:
        return SecondsCause(
            Weight::NoAnswer,
            QT_TRANSLATE_NOOP("MainWindow", "Le serveur ne répond plus (rien reçu en %1 s)."),
            stallTimeoutMs);
    case Failure::HttpStatus:
        if (result.httpStatus == 404)
            return MakeFailureCause(
                Weight::Answer,
                QT_TRANSLATE_NOOP("MainWindow", "Fichier introuvable sur le serveur (HTTP 404)."));
        // Without a status number the sentence leaves it out, rather than showing "HTTP 0".
        if (result.httpStatus == 0)
            return MakeFailureCause(Weight::Answer,
                                    QT_TRANSLATE_NOOP("MainWindow", "Erreur du serveur."));
        return MakeFailureCause(Weight::Answer,
                                QT_TRANSLATE_NOOP("MainWindow", "Erreur du serveur (HTTP %1)."),
                                result.httpStatus);
    case Failure::Tls:
        return MakeFailureCause(
            Weight::Answer, QT_TRANSLATE_NOOP("MainWindow", "Connexion sécurisée refusée (%1)."),
            result.errorText);
    case Failure::WriteFailed:
        return MakeFailureCause(
            Weight::Write,
            QT_TRANSLATE_NOOP("MainWindow", "Impossible d'écrire dans le dossier du jeu."));
    case Failure::ConnectionLost: {
        // The player is told the connection broke; the log keeps the transport's words.
        const char *lost = QT_TRANSLATE_NOOP("MainWindow", "Connexion au serveur interrompue.");
        // Built by hand because the two forms differ in more than language. Without transport
        // words, the log gets the plain sentence.
        return {
            QCoreApplication::translate("MainWindow", lost),
            result.errorText.isEmpty()
                ? QString::fromUtf8(lost)
                : QStringLiteral("Connexion au serveur interrompue (%1).").arg(result.errorText),
            Weight::NoAnswer};
    }
    case Failure::TooLarge:
        return MakeFailureCause(
            Weight::Answer,
            QT_TRANSLATE_NOOP("MainWindow", "Fichier reçu bien plus long que prévu."));
    // These share the general sentence below, told apart only by the error text in its brackets.
    case Failure::RedirectRefused:
    case Failure::TooManyRedirects:
    case Failure::BadAnswer:
    case Failure::Aborted:
    case Failure::Other:
        break;
    }
    return MakeFailureCause(Weight::Answer,
                            QT_TRANSLATE_NOOP("MainWindow", "Réponse du serveur non valide (%1)."),
                            result.errorText);
}

FailureCause DigestMismatchCause(const QString &path)
{
    return MakeFailureCause(
        Weight::Answer,
        QT_TRANSLATE_NOOP("MainWindow",
                          "Fichier reçu endommagé : %1 ne correspond pas à sa clé SHA-1."),
        path);
}

FailureCause WriteFailureCause(const QString &path, const QString &systemReason)
{
    // A full disk gives the folder sentence, weight Write and the no-space flag set; too many open
    // files gives RefusalDetailText, weight Answer and the flag clear.
    const Reason reason = RefusalReason(systemReason);
    const bool passing = reason.kind == RefusalKind::Passing;
    const char *text = passing
        ? RefusalDetailText
        : QT_TRANSLATE_NOOP("MainWindow", "Impossible d'écrire dans le dossier du jeu : %1 (%2).");
    const QString native = QDir::toNativeSeparators(path);
    // Both arguments go into a single arg() call, which replaces the markers in one pass. With
    // chained calls, a path containing "%2" would have the reason put inside it.
    return {QCoreApplication::translate("MainWindow", text).arg(native, reason.shown),
            QString::fromUtf8(text).arg(native, reason.logged),
            passing ? Weight::Answer : Weight::Write, reason.kind == RefusalKind::NoSpace};
}

QString WriteRefusalDetail(const QString &path, const QString &systemReason)
{
    return QCoreApplication::translate("MainWindow", RefusalDetailText)
        .arg(QDir::toNativeSeparators(path), RefusalReason(systemReason).shown);
}

ExitStatus WriteRefusalStatus(const QString &systemReason)
{
    // Disk full and quota exceeded give NoSpace. Everything else, including passing, unknown and
    // empty reasons, gives FolderNotWritable.
    return RefusalReason(systemReason).kind == RefusalKind::NoSpace ? ExitStatus::NoSpace
                                                                    : ExitStatus::FolderNotWritable;
}

QString LogSeconds(int ms)
{
    return Seconds(ms, QStringLiteral(","));
}

QString FailedAttemptSuffix(const QString &loggedCause)
{
    // Must come first: the code below changes the first character, which an empty text does not
    // have.
    if (loggedCause.isEmpty())
        return QString();
    // The box's sentence becomes a clause of the log line: lower-case start, no full stop.
    // The log is Latin-1, so the separator is a plain hyphen: a dash would come out as '?'.
    QString clause = loggedCause;
    clause[0] = clause[0].toLower();
    if (clause.endsWith(QLatin1Char('.')))
        clause.chop(1);
    // "Erreur du serveur (HTTP 500)." becomes " - erreur du serveur (HTTP 500)", ready to append
    // to a log line.
    return QStringLiteral(" - ") + clause;
}
