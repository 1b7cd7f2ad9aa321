#pragma once

class QCoreApplication;
class QTranslator;

// Loads the catalogue of the system locale's language into the translator and installs it,
// falling back to English. Logs the locale name, and the fallback when it was needed.
void InstallTranslation(QCoreApplication &application, QTranslator &translator);
