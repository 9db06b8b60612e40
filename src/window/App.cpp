/*
 * Answers what the running program needs from the platform layer: version numbers from the build
 * configuration, its file's folder and name, a named mutex for the single-copy test, and a
 * registered message to raise the other copy. Problem reports and locale formatting come back
 * through fixed ANSI buffers read as UTF-8.
 */
#include "window/App.h"

#include "platform/kernel32.h"
#include "platform/user32.h"

#include "build_config.h"

#include <QByteArray>

namespace App {
namespace {

QString ModuleFile() {
    QByteArray buffer(1024, '\0');
    // The returned length counts only the characters written, so the buffer's trailing zeros are
    // left out of the string.
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
    return QString::fromUtf8(buffer.constData(), qsizetype(length));
}

} // namespace

int Major() {
    return TZO_VERSION_MAJOR;
}
int Minor() {
    return TZO_VERSION_MINOR;
}
int Revision() {
    return TZO_VERSION_REVISION;
}
QString ProductName() {
    return QStringLiteral(TZO_PRODUCT_NAME);
}

QString Path() {
    const QString file = ModuleFile();
    // With no backslash the index is -1, and left() then returns the whole name.
    return file.left(file.lastIndexOf('\\'));
}

QString EXEName() {
    const QString file = ModuleFile();
    const QString name = file.mid(file.lastIndexOf('\\') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    // "C:\P\tzo.exe" gives "tzo". A dot at position 0 is not taken as an extension, so ".exe"
    // stays whole.
    return dot > 0 ? name.left(dot) : name;
}

bool PrevInstance() {
    // The mutex is created once per process and its handle is never closed, so the claim lasts
    // until exit. The changer opens the same name to learn whether any copy runs.
    static const bool running = [] {
        CreateMutexA(nullptr, FALSE, "Tresolino.tzo");
        return GetLastError() == ERROR_ALREADY_EXISTS;
    }();
    return running;
}

void ShowPrevInstance() {
    PostMessageA(HWND_BROADCAST, ShowRequestMessage(), 0, 0);
}

UINT ShowRequestMessage() {
    // Registering the same name yields the same number in every process, so the broadcasting copy
    // and the receiving copy agree.
    static const UINT message = RegisterWindowMessageA("Tresolino.tzo.Fenster zeigen");
    return message;
}

bool PrefixProblem(QString& folder, QString& reason) {
    char path[4096] = {};
    char why[512] = {};
    if (!GetPrefixProblemA(path, DWORD(sizeof path), why, DWORD(sizeof why)))
        return false;
    folder = QString::fromUtf8(path);
    reason = QString::fromUtf8(why);
    return true;
}

bool SingleCopyProblem(QString& folder, QString& reason) {
    char path[4096] = {};
    char why[512] = {};
    if (!GetMutexProblemA(path, DWORD(sizeof path), why, DWORD(sizeof why)))
        return false;
    folder = QString::fromUtf8(path);
    reason = QString::fromUtf8(why);
    return true;
}

QString FormatToday(const char* picture) {
    char buffer[256] = {};
    // A null picture selects the short-date flag. The null date argument means today.
    GetDateFormatA(LOCALE_USER_DEFAULT, picture ? 0 : DATE_SHORTDATE, nullptr, picture, buffer,
                   int(sizeof buffer));
    return QString::fromUtf8(buffer);
}

QString FormatTimeNow() {
    char buffer[256] = {};
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, buffer, int(sizeof buffer));
    return QString::fromUtf8(buffer);
}

} // namespace App
