<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>MainWindow</name>
    <message>
        <source>Récupération du fichier de mise a jour</source>
        <translation>Récupération du fichier de mise à jour...</translation>
    </message>
    <message>
        <source>Vérification des fichiers à mettre à jour</source>
        <translation>Vérification des fichiers à mettre à jour</translation>
    </message>
    <message numerus="yes">
        <source>%n fichiers doivent être mis à jour</source>
        <translation>
            <numerusform>fichier doit être mis à jour</numerusform>
            <numerusform>fichiers doivent être mis à jour</numerusform>
        </translation>
    </message>
    <message>
        <source>Téléchargement du fichier</source>
        <translation>Téléchargement du fichier</translation>
    </message>
    <message>
        <source>Impossible de télécharger le fichier de mise à jour!</source>
        <translation>Impossible de télécharger le fichier de mise à jour !</translation>
    </message>
    <message>
        <source>Impossible d&apos;extraire le fichier de mise à jour!</source>
        <translation>Impossible d&apos;extraire le fichier de mise à jour !</translation>
    </message>
    <message>
        <source>Espace disque insuffisant pour la mise à jour : %1 nécessaires, %2 libres.</source>
        <translation>Espace disque insuffisant pour la mise à jour : %1 nécessaires, %2 libres.</translation>
    </message>
    <message>
        <source>%1 Gio</source>
        <translation>%1 Gio</translation>
    </message>
    <message>
        <source>%1 Mio</source>
        <translation>%1 Mio</translation>
    </message>
    <message>
        <source>DECIMAL_POINT</source>
        <translation>,</translation>
    </message>
    <message>
        <source>%1 o</source>
        <translation>%1 o</translation>
    </message>
    <message>
        <source>%1 ko</source>
        <translation>%1 ko</translation>
    </message>
    <message>
        <source>%1 Mo</source>
        <translation>%1 Mo</translation>
    </message>
    <message>
        <source>%1 Go</source>
        <translation>%1 Go</translation>
    </message>
    <message>
        <source>%1 To</source>
        <translation>%1 To</translation>
    </message>
    <message>
        <source>%1 — %2 sur %3</source>
        <translation>%1 — %2 sur %3</translation>
    </message>
    <message>
        <source>%1 — %2 sur %3, environ %4</source>
        <translation>%1 — %2 sur %3, environ %4</translation>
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
        <translation>essai %1 sur %2, serveur %3 sur %4</translation>
    </message>
    <message>
        <source>Impossible d&apos;écrire dans le dossier du jeu!</source>
        <translation>Impossible d&apos;écrire dans le dossier du jeu !</translation>
    </message>
    <message>
        <source>Impossible d&apos;écrire dans le dossier du jeu : %1 (%2).</source>
        <translation>Impossible d&apos;écrire dans le dossier du jeu : %1 (%2).</translation>
    </message>
    <message>
        <source>raison inconnue</source>
        <translation>raison inconnue</translation>
    </message>
    <message>
        <source>Connexion au serveur interrompue.</source>
        <translation>Connexion au serveur interrompue.</translation>
    </message>
    <message>
        <source>accès refusé</source>
        <translation>accès refusé</translation>
    </message>
    <message>
        <source>opération non permise</source>
        <translation>opération non permise</translation>
    </message>
    <message>
        <source>système de fichiers en lecture seule</source>
        <translation>système de fichiers en lecture seule</translation>
    </message>
    <message>
        <source>plus de place sur le disque</source>
        <translation>plus de place sur le disque</translation>
    </message>
    <message>
        <source>quota de disque dépassé</source>
        <translation>quota de disque dépassé</translation>
    </message>
    <message>
        <source>trop de fichiers ouverts</source>
        <translation>trop de fichiers ouverts</translation>
    </message>
    <message>
        <source>Fichier reçu bien plus long que prévu.</source>
        <translation>Fichier reçu bien plus long que prévu.</translation>
    </message>
    <message>
        <source>support protégé en écriture</source>
        <translation>support protégé en écriture</translation>
    </message>
    <message>
        <source>Le fichier %1 n&apos;a pas pu être écrit : %2.</source>
        <translation>Le fichier %1 n&apos;a pas pu être écrit : %2.</translation>
    </message>
    <message>
        <source>Fichier reçu endommagé : %1 ne correspond pas à sa clé SHA-1.</source>
        <translation>Fichier reçu endommagé : %1 ne correspond pas à sa clé SHA-1.</translation>
    </message>
    <message>
        <source>Le fichier reçu n&apos;est pas un fichier de mise à jour.</source>
        <translation>Le fichier reçu n&apos;est pas un fichier de mise à jour.</translation>
    </message>
    <message>
        <source>Le fichier reçu est endommagé.</source>
        <translation>Le fichier reçu est endommagé.</translation>
    </message>
    <message>
        <source>Signature du fichier de mise à jour refusée (%1).</source>
        <translation>Signature du fichier de mise à jour refusée (%1).</translation>
    </message>
    <message>
        <source>Serveur injoignable (connexion refusée).</source>
        <translation>Serveur injoignable (connexion refusée).</translation>
    </message>
    <message>
        <source>Serveur injoignable (nom de serveur inconnu).</source>
        <translation>Serveur injoignable (nom de serveur inconnu).</translation>
    </message>
    <message>
        <source>Serveur injoignable (pas de réponse en %1 s).</source>
        <translation>Serveur injoignable (pas de réponse en %1 s).</translation>
    </message>
    <message>
        <source>Le serveur ne répond plus (rien reçu en %1 s).</source>
        <translation>Le serveur ne répond plus (rien reçu en %1 s).</translation>
    </message>
    <message>
        <source>Fichier introuvable sur le serveur (HTTP 404).</source>
        <translation>Fichier introuvable sur le serveur (HTTP 404).</translation>
    </message>
    <message>
        <source>Erreur du serveur (HTTP %1).</source>
        <translation>Erreur du serveur (HTTP %1).</translation>
    </message>
    <message>
        <source>Adresse de serveur non valide.</source>
        <translation>Adresse de serveur non valide.</translation>
    </message>
    <message>
        <source>Connexion sécurisée refusée (%1).</source>
        <translation>Connexion sécurisée refusée (%1).</translation>
    </message>
    <message>
        <source>Impossible d&apos;écrire dans le dossier du jeu.</source>
        <translation>Impossible d&apos;écrire dans le dossier du jeu.</translation>
    </message>
    <message>
        <source>Réponse du serveur non valide (%1).</source>
        <translation>Réponse du serveur non valide (%1).</translation>
    </message>
    <message numerus="yes">
        <source>%n fichiers n&apos;ont pas pu être mis à jour : %1</source>
        <translation>
            <numerusform>%n fichier n&apos;a pas pu être mis à jour : %1</numerusform>
            <numerusform>%n fichiers n&apos;ont pas pu être mis à jour : %1</numerusform>
        </translation>
    </message>
    <message>
        <source>Erreur du serveur.</source>
        <translation>Erreur du serveur.</translation>
    </message>
</context>
<context>
    <name>MainWindowClass</name>
    <message>
        <source>MAIN_WINDOW_TITLE</source>
        <translation>Mise à jour...</translation>
    </message>
    <message>
        <source>Progression Totale</source>
        <translation>Progression totale</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
