#pragma once

// Folder trees for the shell copy's tests: made from lines, listed for comparing, searched for
// the copy's temporary files, and the copy called as the program calls it.

#include <QString>
#include <QStringList>

#include <linux/capability.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "platform/wintypes.h"

// Every file gets this time unless its line sets one.
inline constexpr time_t kTreeTime = 1700000000;

void SetTime(const QString& path, time_t seconds, long nanoseconds = 0);

// A tree from lines: "a/b.txt=text" a file, "a/" a folder, "a/l->../b.txt" a symbolic link.
// Every file gets kTreeTime unless the line sets one with "@seconds".
void MakeTree(const QString& root, const QStringList& lines);

// Every entry below root as "path kind content", for comparing trees.
QStringList Listing(const QString& root);

// The copy's temporary files below root.
QStringList Temporaries(const QString& root);

std::string Windows(const QString& host);

// SHFileOperationA as the program calls it: one entry each, ended by two NULs.
int ShellCopy(const std::string& from, const std::string& to, HWND owner = nullptr);

struct stat Stat(const QString& path);

// Takes from this thread (and the copy's workers, which it starts) the capabilities that let
// root read and write past file modes, so that a mode can make a copy fail for real.
class WithoutFileOverride {
  public:
    WithoutFileOverride();
    ~WithoutFileOverride();

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};
