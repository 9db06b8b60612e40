/*
 * Builds file trees from text lines, reads them back in a similar line form, and runs shell
 * copies. MakeTree writes directories, files and symlinks with set times. Listing and Temporaries
 * walk a tree afterwards, for comparison and to find leftover ".tzo-" entries. WithoutFileOverride
 * drops the file-override capabilities for its lifetime.
 */
#include "CopyTree.h"

#include "kernel32/prefix.h"
#include "platform/shell32.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

void SetTime(const QString& path, time_t seconds, long nanoseconds) {
    // Access and modification time get the same value, and AT_SYMLINK_NOFOLLOW stamps a link
    // itself rather than its target.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

void MakeTree(const QString& root, const QStringList& lines) {
    QDir().mkpath(root);
    for (QString line : lines) {
        time_t time = kTreeTime;
        // A trailing "@seconds" sets the time, so "a.txt=hi@100" gives content "hi" at time 100;
        // symlink lines stay whole, so any '@' in their target is kept.
        if (const qsizetype at = line.lastIndexOf('@'); at > 0 && !line.contains("->")) {
            time = line.mid(at + 1).toLongLong();
            line.truncate(at);
        }
        const qsizetype arrow = line.indexOf("->");
        const qsizetype equals = line.indexOf('=');
        // "name/" makes a directory, "name->target" makes a symlink, and "name=text" makes a file.
        const QString name = arrow >= 0 ? line.left(arrow) : equals >= 0 ? line.left(equals) : line;
        const QString path = root + "/" + name;
        // Parents are made first, so nested names need no separate directory lines.
        QDir().mkpath(QFileInfo(path).path());
        if (line.endsWith('/')) {
            QDir().mkpath(path);
        } else if (arrow >= 0) {
            QVERIFY(symlink(line.mid(arrow + 2).toUtf8().constData(),
                            QFile::encodeName(path).constData()) == 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(line.mid(equals + 1).toUtf8());
        }
        SetTime(path, time);
    }
}

QStringList Listing(const QString& root) {
    QStringList list;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString name = QDir(root).relativeFilePath(info.filePath());
        // Symlinks show only the last part of their resolved target, so listings don't depend on
        // root.
        if (info.isSymLink())
            list << name + " -> " + info.symLinkTarget().section('/', -1);
        else if (info.isDir())
            list << name + "/";
        else {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            list << name + "=" + QString::fromUtf8(file.readAll());
        }
    }
    // Sorting makes the result independent of iteration order.
    list.sort();
    return list;
}

QStringList Temporaries(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (it.next().section('/', -1).startsWith(".tzo-"))
            found << it.filePath();
    return found;
}

std::string Windows(const QString& host) {
    return posix::WindowsPath(host.toStdString());
}

int ShellCopy(const std::string& from, const std::string& to, HWND owner) {
    // SHFileOperationA reads lists that end with an empty entry, so each path gets extra nulls
    // beyond the terminator from c_str.
    const std::string fromList = from + '\0' + '\0';
    const std::string toList = to + '\0' + '\0';
    SHFILEOPSTRUCTA op{};
    op.hwnd = owner;
    op.wFunc = FO_COPY;
    op.pFrom = fromList.c_str();
    op.pTo = toList.c_str();
    op.fFlags = FOF_FILESONLY;
    return SHFileOperationA(&op);
}

struct stat Stat(const QString& path) {
    struct stat info {};
    // lstat describes a symlink itself; if the call fails, the zeroed struct is returned.
    lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

WithoutFileOverride::WithoutFileOverride() {
    // The current capabilities are kept in saved_ so the destructor can restore them exactly.
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    syscall(SYS_capset, &header_, reduced);
}

WithoutFileOverride::~WithoutFileOverride() {
    syscall(SYS_capset, &header_, saved_);
}
