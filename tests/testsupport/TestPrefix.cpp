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
    // Autostart entries go below the prefix, never into the user's own configuration.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"))
        oldConfigHome_ = config;
    setenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8().constData(), 1);
    // So are the lock files of running copies, which go with the prefix's folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        oldRuntimeDir_ = runtime;
    const QByteArray runtime = QFile::encodeName(dir_.filePath("run"));
    mkdir(runtime.constData(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    // And the home Trash, where copies put the files they replace.
    if (const char* data = std::getenv("XDG_DATA_HOME"))
        oldDataHome_ = data;
    setenv("XDG_DATA_HOME", dir_.filePath("data").toUtf8().constData(), 1);
}

TestPrefix::~TestPrefix() {
    seams::Reset();
    seams::UsePrefix(std::string());
    if (oldConfigHome_)
        setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (oldRuntimeDir_)
        setenv("XDG_RUNTIME_DIR", oldRuntimeDir_->c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    if (oldDataHome_)
        setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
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
