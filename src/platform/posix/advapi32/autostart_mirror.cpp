#include "advapi32/autostart_mirror.h"

#include "advapi32/registry_store.h"
#include "kernel32/prefix.h"
#include "platform/advapi32.h"
#include "seam_points.h"

#include "build_config.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <set>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace posix {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits at blanks; double quotes group blanks into one argument and are dropped.
std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i == text.size())
            break;
        std::string argument;
        bool quoted = false;
        for (; i < text.size() && (quoted || !IsBlank(text[i])); ++i) {
            if (text[i] == '"')
                quoted = !quoted;
            else
                argument += text[i];
        }
        arguments.push_back(argument);
    }
    return arguments;
}

bool EndsWithExe(const std::string& path) {
    return path.size() > 4 && FoldCase(path.substr(path.size() - 4)) == ".EXE";
}

// The host file a Windows program path names, "name.exe" also as "name"; empty when neither
// exists.
std::string ResolveProgram(std::string_view windowsPath) {
    std::string host = HostPath(windowsPath);
    std::error_code error;
    if (host.empty() || fs::is_regular_file(host, error))
        return host;
    if (EndsWithExe(host)) {
        host.resize(host.size() - 4);
        if (fs::is_regular_file(host, error))
            return host;
    }
    return {};
}

// An argument inside double quotes, with ", `, $ and \ escaped and % doubled.
std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        else if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + '"';
}

// The escapes of a desktop entry's string values, applied last.
std::string EscapeValue(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

bool IsRunKey(std::string_view keyPath) {
    return FoldCase(keyPath) ==
           FoldCase("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
}

fs::path AutostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".config" / "autostart";
}

namespace {

// A file name fits in 255 bytes. A longer one keeps its start and ends in the SHA-256 of the
// whole; its "-" can stand in no name written out in full, so the two kinds never meet.
std::string FitFileName(const std::string& name, const std::string& extension) {
    constexpr size_t kLongest = 255;
    if (name.size() + extension.size() <= kLongest)
        return name + extension;
    const std::string digest =
        QCryptographicHash::hash(QByteArray::fromStdString(name), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    size_t keep = kLongest - extension.size() - digest.size() - 1;
    // Not inside a _ and its two hex digits.
    const size_t escape = name.rfind('_', keep);
    if (escape != std::string::npos && escape + 3 > keep)
        keep = escape;
    return name.substr(0, keep) + "-" + digest + extension;
}

} // namespace

fs::path AutostartFile(std::string_view valueName) {
    // Letters and digits stand as they are, everything else as _ and two hex digits.
    std::string name = "tresolino-";
    for (unsigned char c : FoldCase(valueName)) {
        if (c >= 'A' && c <= 'Z')
            name += char(c - 'A' + 'a');
        else if (c >= '0' && c <= '9')
            name += char(c);
        else
            name += "_" + QString::asprintf("%02x", c).toStdString();
    }
    return AutostartFolder() / FitFileName(name, ".desktop");
}

std::vector<std::string> HostCommand(std::string_view windowsCommand) {
    constexpr size_t none = std::string_view::npos;
    std::string_view command = windowsCommand;
    while (!command.empty() && IsBlank(command.front()))
        command.remove_prefix(1);
    if (command.empty())
        return {};
    std::string_view program, rest;
    if (command.front() == '"') {
        // Windows ends a quoted program at the next quote; a host folder may hold quotes of
        // its own, so a longer quoted text that names an existing program wins.
        size_t close = command.find('"', 1);
        for (size_t last = command.rfind('"'); close != none && last > close;
             last = command.rfind('"', last - 1)) {
            if (!ResolveProgram(command.substr(1, last - 1)).empty()) {
                close = last;
                break;
            }
        }
        program = command.substr(1, close == none ? none : close - 1);
        rest = close == none ? std::string_view() : command.substr(close + 1);
    } else {
        const size_t blank = command.find_first_of(" \t");
        program = command.substr(0, blank);
        rest = blank == none ? std::string_view() : command.substr(blank);
    }
    std::string host = ResolveProgram(program);
    if (host.empty()) {
        host = HostPath(program);
        if (host.empty())
            return {};
        if (EndsWithExe(host))
            host.resize(host.size() - 4); // neither exists: this host's programs carry no .exe
    }
    std::vector<std::string> argv{host};
    for (std::string& argument : SplitArguments(rest))
        argv.push_back(std::move(argument));
    return argv;
}

std::string DesktopExec(const std::vector<std::string>& argv) {
    std::string line;
    // The desktop checks that the program exists before it expands %%, so a program whose
    // path holds a % is started through env.
    if (!argv.empty() && argv.front().find('%') != std::string::npos)
        line = "env";
    for (const std::string& argument : argv)
        line += (line.empty() ? "" : " ") + QuoteArgument(argument);
    return EscapeValue(line);
}

namespace {

// Marks the entries of this prefix, so that bringing them in line leaves another prefix's
// entries alone.
std::string PrefixLine() {
    return "X-Tresolino-Prefix=" + EscapeValue(PrefixPath().string());
}

// The command starts this program (any copy of it: the Run value names "tzo.exe" in the
// program's folder), so its entry reads as the program does in the menu.
bool StartsThisProgram(const std::string& hostProgram) {
    const fs::path program(hostProgram);
    return program.filename() == "tzo" || program == fs::path(seams::ModuleFileName());
}

// TryExec lets the desktop skip the entry once the program is gone, e.g. after its package
// was removed, instead of failing to start it at every login.
std::string Entry(std::string_view name, const std::vector<std::string>& argv) {
    const bool ours = StartsThisProgram(argv.front());
    std::string entry = "[Desktop Entry]\nType=Application\nName=";
    entry += ours ? std::string(TZO_PRODUCT_NAME) : EscapeValue(std::string(name));
    if (ours)
        entry += "\nIcon=" TZO_APP_ID;
    entry += "\nTryExec=" + EscapeValue(argv.front());
    entry += "\nExec=" + DesktopExec(argv) + "\n" + PrefixLine() + "\n";
    return entry;
}

} // namespace

bool MirrorRunValue(std::string_view name, DWORD type, std::string_view data) {
    const std::vector<std::string> argv = type == REG_SZ || type == REG_EXPAND_SZ
                                              ? HostCommand(data.substr(0, data.find('\0')))
                                              : std::vector<std::string>();
    if (argv.empty())
        return RemoveRunValue(name);
    const std::string entry = Entry(name, argv);
    const QString path = QString::fromStdString(AutostartFile(name).string());
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll().toStdString() == entry)
        return true;
    std::error_code error;
    fs::create_directories(AutostartFolder(), error);
    // Written beside and renamed into place; a failed write leaves the old entry.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entry.data(), qint64(entry.size()));
    return file.commit();
}

bool RemoveRunValue(std::string_view name) {
    std::error_code error;
    fs::remove(AutostartFile(name), error);
    return !error;
}

std::vector<std::string> SyncAutostart(RegistryStore& store) {
    std::vector<std::string> failed;
    KeyId run = 0;
    if (store.OpenKey(store.Root("HKEY_LOCAL_MACHINE"),
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false,
                      run) != ERROR_SUCCESS)
        run = 0;
    std::set<fs::path> current;
    RegistryValue value;
    for (DWORD i = 0; run && store.EnumValue(run, i, value) == ERROR_SUCCESS; ++i) {
        if (!MirrorRunValue(value.name, value.type, value.data))
            failed.push_back(value.name);
        current.insert(AutostartFile(value.name));
    }
    const std::string mark = PrefixLine();
    std::error_code error;
    for (fs::directory_iterator it(AutostartFolder(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("tresolino-", 0) != 0 || current.count(it->path()))
            continue;
        QFile entry(QString::fromStdString(it->path().string()));
        if (!entry.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = entry.readAll().split('\n');
        if (lines.contains(QByteArray::fromStdString(mark))) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    return failed;
}

} // namespace posix
