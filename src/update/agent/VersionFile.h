#pragma once

// The version file: UTF-8 lines of key=value that announce the newest release and, per platform,
// where its package lies, how long it is and its SHA-256.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

struct VersionFile {
    QString product;
    quint64 serial = 0;
    QDateTime expires;
    QString version;
    QString notes;
    QString url;
    qint64 size = 0;
    QByteArray sha256;
};

// Nothing when the text is not a well-formed version file of format 1 or has no package for
// the platform.
std::optional<VersionFile> ParseVersionFile(const QByteArray& text, const QString& platform);

// Compares dotted decimal versions part by part ("1.0.10" > "1.0.9"); missing parts count as 0.
// Nothing when either is not such a version.
std::optional<int> CompareVersions(const QString& a, const QString& b);

// The name this build's packages carry, e.g. "linux-x86_64".
QString ThisPlatform();
