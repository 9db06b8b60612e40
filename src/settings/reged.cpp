/*
 * Reads, writes and deletes single registry string values through the platform's ANSI registry
 * calls, passing key names, value names and texts as UTF-8. Each function opens or creates its
 * key, makes its one call and closes the handle, and no status ever reaches the caller.
 */
#include "settings/reged.h"

// Texts cross to the platform in the ANSI code page, which is UTF-8 here.

QString ReadRegString(HKEY root, const QString& subKey, const QString& name) {
    const QByteArray key = subKey.toUtf8();
    const QByteArray value = name.toUtf8();
    HKEY handle = nullptr;
    RegOpenKeyA(root, key.constData(), &handle);

    QString result;
    DWORD type = 0;
    DWORD size = 0;
    // This first query asks only for the type and the size. Anything but a string value, including
    // a missing value, leaves the result empty.
    RegQueryValueExA(handle, value.constData(), nullptr, &type, nullptr, &size);
    if (type == REG_SZ) {
        QByteArray buffer(qsizetype(size), ' ');
        DWORD secondType = 0;
        const LONG status = RegQueryValueExA(handle, value.constData(), nullptr, &secondType,
                                             reinterpret_cast<LPBYTE>(buffer.data()), &size);
        if (status == ERROR_SUCCESS) {
            // The whole buffer of the first size, cut at its first NUL if it has one.
            const qsizetype nul = buffer.indexOf('\0');
            result = QString::fromUtf8(nul >= 0 ? buffer.left(nul) : buffer);
        }
    }
    RegCloseKey(handle);
    return result;
}

void WriteRegString(HKEY root, const QString& subKey, const QString& name, const QString& text) {
    const QByteArray key = subKey.toUtf8();
    const QByteArray value = name.toUtf8();
    const QByteArray data = text.toUtf8();
    HKEY handle = nullptr;
    RegCreateKeyA(root, key.constData(), &handle);
    // The size is the UTF-8 byte count with no closing NUL. "nein" stores 4 bytes, and the reader
    // takes them whole because it finds no NUL to cut at.
    RegSetValueExA(handle, value.constData(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(data.constData()), DWORD(data.size()));
    RegCloseKey(handle);
}

void DeleteRegValue(HKEY root, const QString& subKey, const QString& name) {
    const QByteArray key = subKey.toUtf8();
    const QByteArray value = name.toUtf8();
    HKEY handle = nullptr;
    RegOpenKeyA(root, key.constData(), &handle);
    RegDeleteValueA(handle, value.constData());
    RegCloseKey(handle);
}
