<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>Récupération du fichier de mise a jour</source>
        <translation>Retrieving the update file...</translation>
    </message>
    <message>
        <source>Vérification des fichiers à mettre à jour</source>
        <translation>Check files to update</translation>
    </message>
    <message numerus="yes">
        <source>%n fichiers doivent être mis à jour</source>
        <translation>
            <numerusform>file will be updated</numerusform>
            <numerusform>files will be updated</numerusform>
        </translation>
    </message>
    <message>
        <source>Téléchargement du fichier</source>
        <translation>Downloading the file</translation>
    </message>
    <message>
        <source>Impossible de télécharger le fichier de mise à jour!</source>
        <translation>Impossible to download the update file!</translation>
    </message>
    <message>
        <source>Impossible d&apos;extraire le fichier de mise à jour!</source>
        <translation>Impossible to extract the update file</translation>
    </message>
    <message>
        <source>Espace disque insuffisant pour la mise à jour : %1 nécessaires, %2 libres.</source>
        <translation>Not enough disk space for the update: %1 needed, %2 free.</translation>
    </message>
    <message>
        <source>%1 Gio</source>
        <translation>%1 GiB</translation>
    </message>
    <message>
        <source>%1 Mio</source>
        <translation>%1 MiB</translation>
    </message>
    <message>
        <source>DECIMAL_POINT</source>
        <translation>.</translation>
    </message>
    <message>
        <source>%1 o</source>
        <translation>%1 B</translation>
    </message>
    <message>
        <source>%1 ko</source>
        <translation>%1 kB</translation>
    </message>
    <message>
        <source>%1 Mo</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 Go</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 To</source>
        <translation>%1 TB</translation>
    </message>
    <message>
        <source>%1 — %2 sur %3</source>
        <translation>%1 — %2 of %3</translation>
    </message>
    <message>
        <source>%1 — %2 sur %3, environ %4</source>
        <translation>%1 — %2 of %3, about %4 left</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>essai %1 sur %2, serveur %3 sur %4</source>
        <translation>attempt %1 of %2, server %3 of %4</translation>
    </message>
    <message>
        <source>Impossible d&apos;écrire dans le dossier du jeu!</source>
        <translation>Impossible to write into the game folder!</translation>
    </message>
    <message>
        <source>Impossible d&apos;écrire dans le dossier du jeu : %1 (%2).</source>
        <translation>Cannot write into the game folder: %1 (%2).</translation>
    </message>
    <message>
        <source>raison inconnue</source>
        <translation>reason unknown</translation>
    </message>
    <message>
        <source>Connexion au serveur interrompue.</source>
        <translation>Connection to the server lost.</translation>
    </message>
    <message>
        <source>accès refusé</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>opération non permise</source>
        <translation>operation not permitted</translation>
    </message>
    <message>
        <source>système de fichiers en lecture seule</source>
        <translation>read-only file system</translation>
    </message>
    <message>
        <source>plus de place sur le disque</source>
        <translation>no space left on the disk</translation>
    </message>
    <message>
        <source>quota de disque dépassé</source>
        <translation>disk quota exceeded</translation>
    </message>
    <message>
        <source>trop de fichiers ouverts</source>
        <translation>too many open files</translation>
    </message>
    <message>
        <source>Fichier reçu bien plus long que prévu.</source>
        <translation>The file received is far longer than expected.</translation>
    </message>
    <message>
        <source>support protégé en écriture</source>
        <translation>write-protected medium</translation>
    </message>
    <message>
        <source>Le fichier %1 n&apos;a pas pu être écrit : %2.</source>
        <translation>The file %1 could not be written: %2.</translation>
    </message>
    <message>
        <source>Fichier reçu endommagé : %1 ne correspond pas à sa clé SHA-1.</source>
        <translation>Damaged file received: %1 does not match its SHA-1 key.</translation>
    </message>
    <message>
        <source>Le fichier reçu n&apos;est pas un fichier de mise à jour.</source>
        <translation>The file received is not an update file.</translation>
    </message>
    <message>
        <source>Le fichier reçu est endommagé.</source>
        <translation>The file received is damaged.</translation>
    </message>
    <message>
        <source>Signature du fichier de mise à jour refusée (%1).</source>
        <translation>Signature of the update file refused (%1).</translation>
    </message>
    <message>
        <source>Serveur injoignable (connexion refusée).</source>
        <translation>Server unreachable (connection refused).</translation>
    </message>
    <message>
        <source>Serveur injoignable (nom de serveur inconnu).</source>
        <translation>Server unreachable (unknown host name).</translation>
    </message>
    <message>
        <source>Serveur injoignable (pas de réponse en %1 s).</source>
        <translation>Server unreachable (no answer within %1 s).</translation>
    </message>
    <message>
        <source>Le serveur ne répond plus (rien reçu en %1 s).</source>
        <translation>The server stopped answering (nothing received for %1 s).</translation>
    </message>
    <message>
        <source>Fichier introuvable sur le serveur (HTTP 404).</source>
        <translation>File not found on the server (HTTP 404).</translation>
    </message>
    <message>
        <source>Erreur du serveur (HTTP %1).</source>
        <translation>Server error (HTTP %1).</translation>
    </message>
    <message>
        <source>Adresse de serveur non valide.</source>
        <translation>Server address not valid.</translation>
    </message>
    <message>
        <source>Connexion sécurisée refusée (%1).</source>
        <translation>Secure connection refused (%1).</translation>
    </message>
    <message>
        <source>Impossible d&apos;écrire dans le dossier du jeu.</source>
        <translation>Cannot write into the game folder.</translation>
    </message>
    <message>
        <source>Réponse du serveur non valide (%1).</source>
        <translation>Answer of the server not valid (%1).</translation>
    </message>
    <message numerus="yes">
        <source>%n fichiers n&apos;ont pas pu être mis à jour : %1</source>
        <translation>
            <numerusform>%n file could not be updated: %1</numerusform>
            <numerusform>%n files could not be updated: %1</numerusform>
        </translation>
    </message>
    <message>
        <source>Erreur du serveur.</source>
        <translation>Server error.</translation>
    </message>
</context>
<context>
    <name>MainWindowClass</name>
    <message>
        <source>MAIN_WINDOW_TITLE</source>
        <translation>Updating...</translation>
    </message>
    <message>
        <source>Progression Totale</source>
        <translation>Total Progression</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
