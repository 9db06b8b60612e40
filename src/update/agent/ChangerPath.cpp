/*
 * Finds the changer for a program folder by testing two candidate paths for execute permission,
 * falling back to the one beside the program.
 */
#include "update/agent/ChangerPath.h"

#include "build_config.h"

#include <QDir>
#include <QFileInfo>

QString ChangerPath(const QString& programFolder) {
    const QString beside = programFolder + QStringLiteral("/tzo-changer");
    if (QFileInfo(beside).isExecutable())
        return beside;
    const QString installed = QDir::cleanPath(
        programFolder + QStringLiteral("/" TZO_CHANGER_FROM_PROGRAM "/tzo-changer"));
    return QFileInfo(installed).isExecutable() ? installed : beside;
}
