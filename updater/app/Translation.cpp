#include "Translation.h"

#include "WriteLog.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

void InstallTranslation(QCoreApplication &application, QTranslator &translator)
{
    // The whole locale name is logged; only its language part picks the catalogue.
    const QString localeName = QLocale::system().name();
    const QString language = localeName.split(QLatin1Char('_')).first();
    WriteLog("La culture courante est " + LogText(localeName));

    if (translator.load(QStringLiteral(":/Translation/zey.updater.gui_") + language
                        + QStringLiteral(".qm"))) {
        application.installTranslator(&translator);
        return;
    }
    // The fallback is one of our own resources: its load cannot fail.
    static_cast<void>(translator.load(QStringLiteral(":/Translation/zey.updater.gui_en.qm")));
    application.installTranslator(&translator);
    WriteLog("Le fichier de langage n'a pu \xEAtre charg\xE9!");
}
