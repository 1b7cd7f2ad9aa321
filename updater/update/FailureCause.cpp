#include "FailureCause.h"

namespace {

QString Seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

FailureCause TransferFailureCause(const TransferResult &result, int stallTimeoutMs,
                                  int connectTimeoutMs)
{
    using Failure = TransferResult::Failure;
    switch (result.failure) {
    case Failure::None:
        return {};
    case Failure::ConnectionRefused:
        return MakeFailureCause(
            QT_TRANSLATE_NOOP("MainWindow", "Serveur injoignable (connexion refusée)."));
    case Failure::UnknownHost:
        return MakeFailureCause(
            QT_TRANSLATE_NOOP("MainWindow", "Serveur injoignable (nom de serveur inconnu)."));
    case Failure::ConnectTimeout:
        return MakeFailureCause(
            QT_TRANSLATE_NOOP("MainWindow", "Serveur injoignable (pas de réponse en %1 s)."),
            Seconds(connectTimeoutMs));
    case Failure::Stalled:
        return MakeFailureCause(
            QT_TRANSLATE_NOOP("MainWindow", "Le serveur ne répond plus (rien reçu en %1 s)."),
            Seconds(stallTimeoutMs));
    case Failure::HttpStatus:
        if (result.httpStatus == 404)
            return MakeFailureCause(
                QT_TRANSLATE_NOOP("MainWindow", "Fichier introuvable sur le serveur (HTTP 404)."));
        if (result.httpStatus == 0)
            return MakeFailureCause(QT_TRANSLATE_NOOP("MainWindow", "Erreur du serveur."));
        return MakeFailureCause(QT_TRANSLATE_NOOP("MainWindow", "Erreur du serveur (HTTP %1)."),
                                result.httpStatus);
    case Failure::BadUrl:
        return MakeFailureCause(QT_TRANSLATE_NOOP("MainWindow", "Adresse de serveur non valide."));
    case Failure::Tls:
        return MakeFailureCause(
            QT_TRANSLATE_NOOP("MainWindow", "Connexion sécurisée refusée (%1)."), result.errorText);
    case Failure::WriteFailed:
        return MakeFailureCause(
            QT_TRANSLATE_NOOP("MainWindow", "Impossible d'écrire dans le dossier du jeu."));
    case Failure::TooLarge:
    case Failure::RedirectRefused:
    case Failure::TooManyRedirects:
    case Failure::ConnectionLost:
    case Failure::BadAnswer:
    case Failure::Aborted:
    case Failure::Other:
        break;
    }
    return MakeFailureCause(QT_TRANSLATE_NOOP("MainWindow", "Réponse du serveur non valide (%1)."),
                            result.errorText);
}

FailureCause DigestMismatchCause(const QString &path)
{
    return MakeFailureCause(
        QT_TRANSLATE_NOOP("MainWindow",
                          "Fichier reçu endommagé : %1 ne correspond pas à sa clé SHA-1."),
        path);
}

QString FailedAttemptSuffix(const QString &loggedCause)
{
    if (loggedCause.isEmpty())
        return QString();
    // The box's sentence becomes a clause of the log line: lower-case start, no full stop.
    // The log is Latin-1, so the separator is a plain hyphen: a dash would come out as '?'.
    QString clause = loggedCause;
    clause[0] = clause[0].toLower();
    if (clause.endsWith(QLatin1Char('.')))
        clause.chop(1);
    return QStringLiteral(" - ") + clause;
}
