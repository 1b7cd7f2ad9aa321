#include "FailureCause.h"

#include <QCoreApplication>

namespace {

QString Tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString Seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

QString TransferFailureText(const TransferResult &result, int stallTimeoutMs, int connectTimeoutMs)
{
    using Failure = TransferResult::Failure;
    switch (result.failure) {
    case Failure::None:
        return QString();
    case Failure::ConnectionRefused:
        return Tr("Serveur injoignable (connexion refusée).");
    case Failure::UnknownHost:
        return Tr("Serveur injoignable (nom de serveur inconnu).");
    case Failure::ConnectTimeout:
        return Tr("Serveur injoignable (pas de réponse en %1 s).").arg(Seconds(connectTimeoutMs));
    case Failure::Stalled:
        return Tr("Le serveur ne répond plus (rien reçu en %1 s).").arg(Seconds(stallTimeoutMs));
    case Failure::HttpStatus:
        if (result.httpStatus == 404)
            return Tr("Fichier introuvable sur le serveur (HTTP 404).");
        if (result.httpStatus == 0)
            return Tr("Erreur du serveur.");
        return Tr("Erreur du serveur (HTTP %1).").arg(result.httpStatus);
    case Failure::BadUrl:
        return Tr("Adresse de serveur non valide.");
    case Failure::Tls:
        return Tr("Connexion sécurisée refusée (%1).").arg(result.errorText);
    case Failure::WriteFailed:
        return Tr("Impossible d'écrire dans le dossier du jeu.");
    case Failure::TooLarge:
    case Failure::RedirectRefused:
    case Failure::TooManyRedirects:
    case Failure::ConnectionLost:
    case Failure::BadAnswer:
    case Failure::Aborted:
    case Failure::Other:
        break;
    }
    return Tr("Réponse du serveur non valide (%1).").arg(result.errorText);
}
