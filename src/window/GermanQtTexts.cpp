/*
 * Loads qtbase_de from Qt's translations folder and installs it into the application, which owns
 * the translator.
 */
#include "window/GermanQtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool LoadGermanQtTexts() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_de"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // A failed load or install frees the translator.
        delete translator;
        return false;
    }
    return true;
}
