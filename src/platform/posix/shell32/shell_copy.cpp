// SHFileOperationA: the shell's copy of folders and files. The request is checked and planned
// in full before anything is written, so that a refusal touches nothing.

#include "platform/shell32.h"

#include "copy/destination.h"
#include "copy/engine.h"
#include "copy/plan.h"
#include "kernel32/prefix.h"
#include "shell32/copy_questions.h"

#include <QLocale>
#include <QString>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace copy;
using posix::shell::Reason;
using posix::shell::ShowRefusal;

namespace {

// Reads a list of NUL-terminated strings that ends with an empty one; a null list gives no
// entries. For example, "a\0b\0\0" gives {"a", "b"}.
std::vector<std::string> ListOf(LPCSTR list) {
    std::vector<std::string> entries;
    for (const char* at = list; at && *at; at += std::strlen(at) + 1)
        entries.emplace_back(at);
    return entries;
}

// Two stat results name the same file when both device and inode match.
bool SameNode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The nearest folder of path that exists, path itself included.
fs::path ExistingAncestor(fs::path path) {
    std::error_code ec;
    // Errors count as "does not exist". The walk stops at the root, or at an empty path when it
    // started from a relative one.
    while (!fs::exists(path, ec) && path.has_relative_path())
        path = path.parent_path();
    return path;
}

// The reason for refusing to copy source into target, or empty. Compares inodes, so that
// another spelling of the same folder is caught as well.
std::string RefusalFor(const std::string& shownSource, const std::string& source,
                       const std::string& shownTarget, const std::string& target) {
    // A source that cannot be followed yields no refusal here; Copy has already checked with lstat
    // that it exists.
    struct stat node {};
    if (stat(source.c_str(), &node) != 0)
        return {};
    // A file is refused only if the target folder already holds that same node under the file's
    // own name.
    if (!S_ISDIR(node.st_mode)) {
        struct stat existing {};
        const std::string name = source.substr(source.find_last_of('/') + 1);
        if (stat((target + "/" + name).c_str(), &existing) == 0 && SameNode(node, existing))
            return "Die Datei \"" + shownSource +
                   "\" kann nicht auf sich selbst kopiert werden. Es wurde nichts kopiert.";
        return {};
    }
    // Walks from the target up to the root. A match at the first step means the same folder; a
    // later match means the target lies inside the source. For source /a and target /a/b/c, the
    // walk tests /a/b/c, then /a/b, then /a, which matches with itself already false.
    bool itself = true;
    for (fs::path at = target;; at = at.parent_path()) {
        struct stat here {};
        if (stat(at.c_str(), &here) == 0 && SameNode(node, here))
            return itself ? "Quelle und Ziel sind derselbe Ordner (\"" + shownSource +
                                "\"). Es wurde nichts kopiert."
                          : "Der Zielordner \"" + shownTarget + "\" liegt im Quellordner \"" +
                                shownSource +
                                "\". Ein Ordner kann nicht in sich selbst kopiert werden. "
                                "Es wurde nichts kopiert.";
        itself = false;
        // The root has now been tested, so the walk ends here.
        if (!at.has_relative_path())
            return {};
    }
}

int Refuse(HWND owner, const std::string& text, int code) {
    ShowRefusal(owner, text);
    return code;
}

// Two leading separators of either kind, followed by at least one more character.
bool IsNetworkPath(const std::string& path) {
    return path.size() > 2 && (path[0] == '\\' || path[0] == '/') &&
           (path[1] == '\\' || path[1] == '/');
}

// "\\server\share" of a network path, for the message that it is not connected.
std::string ShareOf(const std::string& path) {
    // For "\\srv\share\dir", the first separator from index 2 is at 5 and the next at 11, giving
    // "\\srv\share". Without a second separator, end stays npos and the whole path is returned.
    size_t end = path.find_first_of("\\/", 2);
    if (end != std::string::npos)
        end = path.find_first_of("\\/", end + 1);
    return path.substr(0, end);
}

// A path that maps to no host path: for a network path, the share is not connected.
int RefuseUnreachable(HWND owner, const std::string& shown, const std::string& text, int code) {
    if (IsNetworkPath(shown))
        return Refuse(owner,
                      "Die Netzwerkfreigabe \"" + ShareOf(shown) +
                          "\" ist nicht verbunden. Bitte verbinden Sie die Freigabe zuerst im "
                          "Dateimanager und kopieren Sie dann erneut. Es wurde nichts kopiert.",
                      code);
    return Refuse(owner, text, code);
}

// Maps an errno to the code SHFileOperationA returns; any errno not listed becomes
// ERROR_GEN_FAILURE.
int WindowsError(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EBUSY:
        return ERROR_SHARING_VIOLATION;
    default:
        return ERROR_GEN_FAILURE;
    }
}

int Copy(HWND owner, const std::vector<std::string>& from, const std::string& to) {
    // An empty target, or one made only of spaces, counts as none.
    if (to.find_first_not_of(' ') == std::string::npos)
        return Refuse(owner, "Es wurde kein Zielordner angegeben. Es wurde nichts kopiert.",
                      ERROR_PATH_NOT_FOUND);
    if (from.empty())
        return Refuse(owner, "Es wurde keine Quelle angegeben. Es wurde nichts kopiert.",
                      ERROR_FILE_NOT_FOUND);
    const std::string target = posix::HostPath(to);
    if (target.empty())
        return RefuseUnreachable(
            owner, to, "Das Ziel \"" + to + "\" ist nicht erreichbar. Es wurde nichts kopiert.",
            ERROR_PATH_NOT_FOUND);
    struct stat targetInfo {};
    // A target that does not exist yet passes here; it is created after planning.
    if (stat(target.c_str(), &targetInfo) == 0 && !S_ISDIR(targetInfo.st_mode))
        return Refuse(owner, "Das Ziel \"" + to + "\" ist kein Ordner. Es wurde nichts kopiert.",
                      ERROR_ALREADY_EXISTS);

    // Every source is checked before anything else happens; the first failure refuses the whole
    // request.
    std::vector<std::string> sources;
    for (const std::string& shown : from) {
        const std::string source = posix::HostPath(shown);
        const std::string missing =
            "Die Quelle \"" + shown + "\" wurde nicht gefunden. Es wurde nichts kopiert.";
        if (source.empty())
            return RefuseUnreachable(owner, shown, missing, ERROR_FILE_NOT_FOUND);
        struct stat info {};
        // lstat, so a symbolic link whose target is missing still counts as found.
        if (lstat(source.c_str(), &info) != 0)
            return Refuse(owner, missing, ERROR_FILE_NOT_FOUND);
        if (const std::string reason = RefusalFor(shown, source, to, target); !reason.empty())
            return Refuse(owner, reason, ERROR_INVALID_PARAMETER);
        sources.push_back(source);
    }

    // The target may not exist yet, so its nearest existing folder is probed.
    Destination destination = ProbeDestination(ExistingAncestor(target));
    for (const std::string& source : sources) {
        struct stat followed {};
        const bool folder = stat(source.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
        AddSourceTimes(folder ? source : fs::path(source).parent_path().string(), destination);
    }
    // The window stays responsive and the copy can be cancelled while it is listed.
    posix::shell::ShellQuestions questions(owner);
    posix::shell::CopyProgress& progress = questions.Dialog();
    Plan plan;
    // While the sources are listed, the dialog shows the totals found so far with nothing done
    // yet. Returning false stops the planning, and the call ends with ERROR_CANCELLED before
    // anything is written.
    if (!PlanCopy(sources, target, destination, plan,
                  [&progress](const std::string& current, uint64_t files, uint64_t bytes) {
                      progress.SetTotals(files, bytes);
                      progress.Update(current, 0, 0);
                      return !progress.Cancelled();
                  }))
        return ERROR_CANCELLED;

    // A file system that reports no size is not taken for a full one.
    if (destination.sizeKnown && plan.bytesToTake > destination.bytesFree) {
        const QLocale german(QLocale::German, QLocale::Germany);
        // The progress dialog goes before the refusal's message box.
        progress.Close();
        return Refuse(owner,
                      "Auf dem Ziel \"" + to +
                          "\" ist nicht genug Speicherplatz frei: " + "benötigt werden " +
                          german.formattedDataSize(qint64(plan.bytesToTake)).toStdString() +
                          ", frei sind " +
                          german.formattedDataSize(qint64(destination.bytesFree)).toStdString() +
                          ". Es wurde nichts kopiert.",
                      ERROR_DISK_FULL);
    }

    std::error_code ec;
    // Created only after planning and the space check, so that a refusal writes nothing; a folder
    // that already exists is not an error.
    fs::create_directories(target, ec);
    if (ec) {
        progress.Close();
        return Refuse(owner,
                      "Der Zielordner \"" + to + "\" kann nicht angelegt werden: " +
                          Reason(ec.value()) + " Es wurde nichts kopiert.",
                      WindowsError(ec.value()));
    }

    const Outcome outcome = RunPlan(plan, target, destination, questions);
    // A cancel during the copy also sets fAnyOperationsAborted through ERROR_CANCELLED.
    if (outcome.error == ECANCELED)
        return ERROR_CANCELLED;
    if (outcome.error)
        return WindowsError(outcome.error);
    // When the engine skipped entries, the result is ERROR_NOT_SUPPORTED even though the rest was
    // copied.
    return outcome.skipped ? ERROR_NOT_SUPPORTED : 0;
}

} // namespace

int WINAPI SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp) {
    // Only FO_COPY is handled; any other operation is rejected before anything is read.
    if (!lpFileOp || lpFileOp->wFunc != FO_COPY)
        return ERROR_INVALID_PARAMETER;
    const std::vector<std::string> to = ListOf(lpFileOp->pTo);
    // Only the first entry of pTo is used as the target folder.
    const int result = Copy(lpFileOp->hwnd, ListOf(lpFileOp->pFrom), to.empty() ? "" : to[0]);
    lpFileOp->fAnyOperationsAborted = result == ERROR_CANCELLED;
    return result;
}
