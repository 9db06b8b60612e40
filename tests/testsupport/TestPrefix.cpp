#include "TestPrefix.h"

#include "platform/posix/seams.h"
#include "regfile.h"

#include <QFile>
#include <QTest>

TestPrefix::TestPrefix() {
    seams::UsePrefix(dir_.path().toStdString());
    seams::Reset();
}

TestPrefix::~TestPrefix() {
    seams::Reset();
    seams::UsePrefix(std::string());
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
