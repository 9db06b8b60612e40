// Kernel calls: last error, the clock, locale formatting, the module name, named mutexes,
// folder creation.

#include "platform/kernel32.h"

#include "kernel32/prefix.h"
#include "kernel32/single_copy.h"
#include "seam_points.h"
#include "user32/window_messages.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

thread_local DWORD lastError = 0;

QDate DateOf(const SYSTEMTIME& t) {
    return QDate(t.wYear, t.wMonth, t.wDay);
}
QTime TimeOf(const SYSTEMTIME& t) {
    return QTime(t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

// Copies text with its NUL into an ANSI buffer the way the *FormatA calls do: a size of 0
// asks for the length, a short buffer fails.
int CopyOut(const QString& text, LPSTR buffer, int size) {
    const QByteArray bytes = text.toUtf8();
    const int needed = int(bytes.size()) + 1;
    if (size == 0)
        return needed;
    if (!buffer || size < needed) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(buffer, bytes.constData(), size_t(needed));
    return needed;
}

// Windows' date pictures (d, dd, ddd, dddd, M, MM, MMM, MMMM, yy, yyyy, 'text') read the same
// in Qt, so they pass through. Windows writes short dates with a four-digit year.
QString ShortDatePattern(const QLocale& locale) {
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    if (!pattern.contains(QLatin1String("yyyy")))
        pattern.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return pattern;
}

// Windows' default time form has seconds, which Qt's short form leaves out.
QString TimePattern(const QLocale& locale) {
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    if (!pattern.contains('s')) {
        const qsizetype minutes = pattern.lastIndexOf(QLatin1String("mm"));
        if (minutes >= 0)
            pattern.insert(minutes + 2, QLatin1String(":ss"));
    }
    return pattern;
}

// Why a folder cannot be made or used, as the user is told.
QString Reason(const std::error_code& error) {
    switch (static_cast<std::errc>(error.value())) {
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
        return QStringLiteral("Zugriff verweigert");
    case std::errc::read_only_file_system:
        return QStringLiteral("das Laufwerk ist schreibgeschützt");
    case std::errc::no_space_on_device:
        return QStringLiteral("auf dem Laufwerk ist kein Platz mehr frei");
    case std::errc::not_a_directory:
    case std::errc::file_exists:
        return QStringLiteral("an seiner Stelle oder darüber liegt eine Datei, kein Ordner");
    case std::errc::no_such_file_or_directory:
        return QStringLiteral("er kann an dieser Stelle nicht angelegt werden");
    case std::errc::filename_too_long:
        return QStringLiteral("der Pfad ist zu lang");
    case std::errc::too_many_symbolic_link_levels:
        return QStringLiteral("zu viele verkettete symbolische Verknüpfungen");
    default:
        return QStringLiteral("Systemfehler %1 (%2)")
            .arg(error.value())
            .arg(QString::fromStdString(error.message()));
    }
}

// Copies text into a buffer of size bytes, cut before a whole character, always ended by a NUL.
void CopyCut(const std::string& text, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0)
        return;
    size_t length = std::min<size_t>(text.size(), size - 1);
    while (length < text.size() && length > 0 && (uchar(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

} // namespace

DWORD WINAPI GetLastError(void) {
    return lastError;
}
void WINAPI SetLastError(DWORD dwErrCode) {
    lastError = dwErrCode;
}

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
    (void)bAlertable;
    timespec wait{time_t(dwMilliseconds / 1000), long(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    return 0;
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime || seams::ScriptedLocalTime(*lpSystemTime))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    *lpSystemTime =
        SYSTEMTIME{WORD(d.year()), WORD(d.month()),  WORD(d.dayOfWeek() % 7), WORD(d.day()),
                   WORD(t.hour()), WORD(t.minute()), WORD(t.second()),        WORD(t.msec())};
}

int WINAPI GetDateFormatA(DWORD Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                          LPSTR lpDateStr, int cchDate) {
    (void)Locale; // the user's locale is the only one the program asks for
    SYSTEMTIME now;
    if (!lpDate) {
        GetLocalTime(&now);
        lpDate = &now;
    }
    const QLocale locale;
    QString pattern;
    if (lpFormat)
        pattern = QString::fromUtf8(lpFormat);
    else if (dwFlags & DATE_LONGDATE)
        pattern = locale.dateFormat(QLocale::LongFormat);
    else
        pattern = ShortDatePattern(locale);
    return CopyOut(locale.toString(DateOf(*lpDate), pattern), lpDateStr, cchDate);
}

int WINAPI GetTimeFormatA(DWORD Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                          LPSTR lpTimeStr, int cchTime) {
    (void)Locale;
    (void)dwFlags;
    SYSTEMTIME now;
    if (!lpTime) {
        GetLocalTime(&now);
        lpTime = &now;
    }
    const QLocale locale;
    const QString pattern = lpFormat ? QString::fromUtf8(lpFormat) : TimePattern(locale);
    return CopyOut(locale.toString(TimeOf(*lpTime), pattern), lpTimeStr, cchTime);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    (void)hModule;
    const std::string path = posix::WindowsPath(seams::ModuleFileName());
    if (!lpFilename || nSize == 0)
        return 0;
    // Truncates as Windows does, always ending with a NUL.
    const DWORD length = DWORD(std::min<size_t>(path.size(), nSize - 1));
    std::memcpy(lpFilename, path.data(), length);
    lpFilename[length] = '\0';
    lastError = length < path.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS;
    return length;
}

void WINAPI ExitProcess(UINT uExitCode) {
    seams::ExitProcessCalled(uExitCode);
    std::fflush(nullptr);
    _exit(int(uExitCode));
}

// A named mutex is a lock file of the prefix's in the user's runtime folder; the system
// releases it when its holder ends, so a crashed program never blocks the next start.
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCSTR lpName) {
    (void)lpMutexAttributes;
    (void)bInitialOwner;
    const std::filesystem::path file = posix::MutexLockFile(lpName ? lpName : "");
    if (file.empty()) {
        lastError = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
        if (fd >= 0)
            close(fd);
        lastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // Sticky, so that the runtime folder's periodic clean-up leaves it alone.
    fchmod(fd, 0600 | S_ISVTX);
    const bool owner = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // The programs that share the mutex reach each other's windows through it.
    if (owner)
        posix::AnswerBroadcasts(file);
    else
        posix::NoteHeldMutex(file);
    lastError = owner ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
    return reinterpret_cast<HANDLE>(intptr_t(fd) + 1);
}

// The mutex exists as long as its lock file is held; a handle of ours to it holds nothing.
HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    (void)dwDesiredAccess;
    (void)bInheritHandle;
    if (posix::MutexLockFile(lpName ? lpName : "").empty()) {
        // Nobody can hold it, and nobody can tell whether somebody would.
        lastError = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    const int fd = posix::OpenHeldMutex(lpName ? lpName : "");
    if (fd >= 0)
        return reinterpret_cast<HANDLE>(intptr_t(fd) + 1);
    lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    const intptr_t fd = reinterpret_cast<intptr_t>(hObject) - 1;
    if (fd < 0 || close(int(fd)) != 0) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    return TRUE;
}

// One folder, on the drive mapping; the host's own permissions and default mode apply, as
// default security does on Windows.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    const std::string path = lpPathName ? lpPathName : "";
    if (seams::RecordingCreateDirectory()) {
        seams::CreateDirectoryCall call{path};
        if (lpSecurityAttributes) {
            call.withAttributes = true;
            call.attributesLength = lpSecurityAttributes->nLength;
            call.defaultSecurity = lpSecurityAttributes->lpSecurityDescriptor == nullptr;
            call.inheritHandle = lpSecurityAttributes->bInheritHandle;
        }
        seams::RecordCreateDirectoryCall(call);
    }
    const std::string host = posix::HostPath(path);
    if (host.empty()) {
        lastError = ERROR_PATH_NOT_FOUND;
        return FALSE;
    }
    if (mkdir(host.c_str(), 0777) == 0)
        return TRUE;
    switch (errno) {
    case EEXIST:
        lastError = ERROR_ALREADY_EXISTS;
        break;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        lastError = ERROR_PATH_NOT_FOUND;
        break;
    default:
        lastError = ERROR_ACCESS_DENIED;
        break;
    }
    return FALSE;
}

BOOL WINAPI GetPrefixProblemA(LPSTR lpFolder, DWORD cchFolder, LPSTR lpReason, DWORD cchReason) {
    const std::error_code error = posix::PrefixError();
    if (!error)
        return FALSE;
    CopyCut(posix::PrefixPath().string(), lpFolder, cchFolder);
    CopyCut(Reason(error).toStdString(), lpReason, cchReason);
    return TRUE;
}

DWORD WINAPI GetHostPathNameA(LPCSTR lpWindowsPath, LPSTR lpHostPath, DWORD cchHostPath) {
    const std::string host = posix::HostPath(lpWindowsPath ? lpWindowsPath : "");
    if (host.empty()) {
        lastError = ERROR_PATH_NOT_FOUND;
        return 0;
    }
    if (!lpHostPath || cchHostPath <= host.size())
        return DWORD(host.size() + 1);
    std::memcpy(lpHostPath, host.c_str(), host.size() + 1);
    return DWORD(host.size());
}

BOOL WINAPI GetMutexProblemA(LPSTR lpFolder, DWORD cchFolder, LPSTR lpReason, DWORD cchReason) {
    const posix::LockFolder runtime = posix::MutexFolder();
    if (runtime.problem.empty())
        return FALSE;
    CopyCut(runtime.folder.string(), lpFolder, cchFolder);
    CopyCut(runtime.problem, lpReason, cchReason);
    return TRUE;
}
