/*
 * Creates each prefix of the path that ends at a backslash, shortest first, so every parent is
 * attempted before its child.
 */
#include "backup/CreateNewDirectory.h"

#include "platform/kernel32.h"

void CreateNewDirectory(QString NewDirectory) {
    // The added backslash makes the last folder a prefix too: "C:\A\B" gives "C:\", "C:\A\",
    // "C:\A\B\".
    if (!NewDirectory.endsWith('\\'))
        NewDirectory += '\\';
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = FALSE;
    for (qsizetype slash = NewDirectory.indexOf('\\'); slash >= 0;
         slash = NewDirectory.indexOf('\\', slash + 1)) {
        const QByteArray prefix = NewDirectory.left(slash + 1).toUtf8();
        CreateDirectoryA(prefix.constData(), &attributes);
    }
}
