#include "TestPrefix.h"

#include "regfile.h"
#include "seams/seams.h"

#include <QFile>
#include <QTest>

#include <cstdlib>
#include <sys/stat.h>

TestPrefix::TestPrefix() {
    seams::UsePrefix(dir_.path().toStdString());
    seams::Reset();
    // Autostart entries go below the prefix, never into the user's own configuration; the lock
    // files of running copies go with the prefix's folder; the home folder, the configuration
    // and the cache are empty ones, where a test builds the browser profiles it needs.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const char* old = std::getenv(name);
        oldVariables_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8().constData(), 1);
    const QByteArray runtime = QFile::encodeName(dir_.filePath("run"));
    mkdir(runtime.constData(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    const QByteArray home = QFile::encodeName(dir_.filePath("home"));
    mkdir(home.constData(), 0700);
    setenv("HOME", home.constData(), 1);
    setenv("XDG_CACHE_HOME", dir_.filePath("cache").toUtf8().constData(), 1);
    // And the home Trash, where copies put the files they replace.
    setenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8().constData(), 1);
}

TestPrefix::~TestPrefix() {
    seams::Reset();
    seams::UsePrefix(std::string());
    for (const auto& [name, old] : oldVariables_) {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

bool TestPrefix::Import(std::string_view regText) {
    std::string error;
    if (!regfile::Import(regText, error)) {
        QTest::qFail(error.c_str(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

bool TestPrefix::ImportFixture(const QString& name) {
    QFile file(QStringLiteral(TZO_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        QTest::qFail(qPrintable("missing fixture " + name), __FILE__, __LINE__);
        return false;
    }
    return Import(file.readAll().toStdString());
}

std::string TestPrefix::Export(std::string_view key) {
    std::string text, error;
    regfile::Export(key, text, error);
    return text;
}
