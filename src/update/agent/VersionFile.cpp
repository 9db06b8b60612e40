/*
 * Parses the key=value version file into a VersionFile and orders dotted versions. Any malformed
 * line, repeated key, wrong format or missing package for the platform makes the parser refuse the
 * whole text. The parser checks the version with the same splitter CompareVersions uses, so any
 * version it accepts can be compared.
 */
#include "update/agent/VersionFile.h"

#include <QList>
#include <QMap>
#include <QSysInfo>

#include <algorithm>

namespace {

// A version is valid only when every dot-separated part is a non-empty run of up to nine
// characters that reads as an unsigned number. An empty part ("1..2") or a part starting with '+'
// fails at once. Nine digits keep each part below 10^9.
std::optional<QList<quint64>> VersionParts(const QString& version) {
    QList<quint64> parts;
    for (const QString& part : version.split('.')) {
        bool ok = false;
        if (part.isEmpty() || part.size() > 9 || part.front() == '+')
            return std::nullopt;
        parts << part.toULongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return parts;
}

} // namespace

std::optional<VersionFile> ParseVersionFile(const QByteArray& text, const QString& platform) {
    QMap<QString, QString> values;
    // Lines may end in CR LF. Blank lines and lines starting with '#' are skipped.
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        // An index of 0 (empty key) or -1 (no '=') rejects the text. Only the first '=' splits the
        // line, so a value may itself hold '='.
        if (equals <= 0)
            return std::nullopt;
        const QString key = QString::fromUtf8(line.left(equals));
        // A repeated key rejects the whole text instead of letting one value silently win.
        if (values.contains(key))
            return std::nullopt;
        values.insert(key, QString::fromUtf8(line.mid(equals + 1)));
    }
    if (values.value("format") != "1")
        return std::nullopt;

    VersionFile file;
    bool serialOk = false, sizeOk = false;
    file.product = values.value("product");
    file.serial = values.value("serial").toULongLong(&serialOk);
    file.expires = QDateTime::fromString(values.value("expires"), Qt::ISODate);
    file.version = values.value("version");
    file.notes = values.value("notes");
    // Package keys carry the platform as a suffix: for "linux-x86_64" the address is read from
    // "url.linux-x86_64".
    file.url = values.value("url." + platform);
    file.size = values.value("size." + platform).toLongLong(&sizeOk);
    file.sha256 = QByteArray::fromHex(values.value("sha256." + platform).toLatin1());
    // A missing key reads as an empty string, which then fails its own check here. The hash must
    // decode to exactly 32 bytes.
    if (file.product.isEmpty() || !serialOk || !file.expires.isValid() ||
        !VersionParts(file.version) || file.url.isEmpty() || !sizeOk || file.size <= 0 ||
        file.sha256.size() != 32)
        return std::nullopt;
    return file;
}

std::optional<int> CompareVersions(const QString& a, const QString& b) {
    auto left = VersionParts(a), right = VersionParts(b);
    if (!left || !right)
        return std::nullopt;
    const qsizetype count = std::max(left->size(), right->size());
    left->resize(count, 0);
    right->resize(count, 0);
    for (qsizetype i = 0; i < count; ++i)
        if ((*left)[i] != (*right)[i])
            return (*left)[i] < (*right)[i] ? -1 : 1;
    return 0;
}

QString ThisPlatform() {
    return QSysInfo::kernelType() + '-' + QSysInfo::buildCpuArchitecture();
}
