#pragma once

#include <QString>
#include <QStringList>

// The updater's log.txt at the path, one entry per line (Latin-1).
QStringList ReadLogLines(const QString &path);

// The lines without the manifest attempts that failed on the built-in servers (closed
// loopback ports in every test build), which a run's random start may try first.
QStringList WithoutBuiltinManifestFailures(QStringList lines);

// Whether the line is a failed attempt's line for the path, whatever its attempt and cause.
bool IsFailedAttemptLine(const QString &line, const QString &path);

// What the updater writes and shows, as the tests expect it: its log lines (French, never
// translated; "%1"-style parts filled in by the test) and its message boxes as
// MessageBoxCloser records them ("title|text").
namespace Expected {
inline const QString ManifestUrlLine = QStringLiteral("Url du fichier de mise à jour : ");
inline const QString ManifestDownloadedLine
    = QStringLiteral("Fichier de mise à jour téléchargé avec succès.");
inline const QString UnpackingLine = QStringLiteral("Décompression du fichier de maj");
inline const QString ErrorLinePrefix
    = QStringLiteral("Erreur de téléchargement du fichier (essai n ");
// A failed attempt: the attempt number, the path, then the cause of that attempt.
inline const QString ErrorLine = ErrorLinePrefix + QStringLiteral("%1) : %2 - %3");
inline const QString RefusedCause = QStringLiteral("serveur injoignable (connexion refusée)");
inline const QString NotFoundCause
    = QStringLiteral("fichier introuvable sur le serveur (HTTP 404)");
inline const QString ServerErrorCause = QStringLiteral("erreur du serveur (HTTP %1)");
inline const QString SuccessLine = QStringLiteral("Telechargement réussi du fichier : ");
inline const QString RefusedPathLine = QStringLiteral("Chemin refusé, hors du dossier du jeu : ");
inline const QString NotAManifestLine
    = QStringLiteral("Le fichier de mise à jour reçu n'est pas un manifeste : ");
inline const QString DigestMismatchLine
    = QStringLiteral("Le fichier reçu ne correspond pas à sa clé SHA-1 : ");
inline const QString WriteFailedLine = QStringLiteral("Impossible d'écrire le fichier : ");
inline const QString StalledLine = QStringLiteral("Aucune donnée reçue depuis ");
inline const QString TransfersLimitedLine = QStringLiteral("Transferts simultanés limités à ");
inline const QString DownloadBox
    = QStringLiteral("Erreur|Impossible de télécharger le fichier de mise à jour!");
inline const QString ExtractBox
    = QStringLiteral("Erreur|Impossible d'extraire le fichier de mise à jour!");
} // namespace Expected
