#include "regfile.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace regfile {
namespace {

struct RootName {
    const char* name;
    const char* shortName;
    HKEY key;
};

const RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", "HKU", HKEY_USERS},
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Splits "HKEY_X\path" into its root and path.
bool SplitKey(std::string_view full, HKEY& root, std::string& path) {
    const size_t slash = full.find('\\');
    const std::string_view rootName = full.substr(0, slash);
    for (const RootName& r : kRoots) {
        if (EqualNoCase(rootName, r.name) || EqualNoCase(rootName, r.shortName)) {
            root = r.key;
            path = slash == std::string_view::npos ? std::string() : std::string(full.substr(slash + 1));
            while (!path.empty() && path.back() == '\\')
                path.pop_back();
            return true;
        }
    }
    return false;
}

const char* RootNameOf(HKEY root) {
    for (const RootName& r : kRoots)
        if (r.key == root)
            return r.name;
    return "";
}

std::string LineError(size_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// Reads a quoted string at text[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(std::string_view text, size_t& pos, std::string& out) {
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (++pos >= text.size())
                return false;
            if (text[pos] != '\\' && text[pos] != '"')
                return false;
            out += text[pos];
        } else {
            out += c;
        }
    }
    return false;
}

bool ReadHexBytes(std::string_view text, std::string& out) {
    out.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        if (pos >= text.size())
            break;
        if (pos + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos])) ||
            !std::isxdigit(static_cast<unsigned char>(text[pos + 1])))
            return false;
        out += char(std::stoi(std::string(text.substr(pos, 2)), nullptr, 16));
        pos += 2;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        if (pos < text.size()) {
            if (text[pos] != ',')
                return false;
            ++pos;
            if (pos >= text.size())
                return false; // a trailing comma
        }
    }
    return true;
}

bool ParseData(std::string_view text, Value& value, std::string& why) {
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        std::string s;
        if (!ReadQuoted(text, pos, s) || pos != text.size()) {
            why = "a string must be one quoted text";
            return false;
        }
        value.type = REG_SZ;
        value.data = s + '\0';
        return true;
    }
    if (text.rfind("dword:", 0) == 0) {
        const std::string_view digits = text.substr(6);
        if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") !=
                                      std::string_view::npos) {
            why = "dword: needs exactly eight hex digits";
            return false;
        }
        const uint32_t n = uint32_t(std::stoul(std::string(digits), nullptr, 16));
        value.type = REG_DWORD;
        value.data.assign(reinterpret_cast<const char*>(&n), 4);
        return true;
    }
    if (text.rfind("hex", 0) == 0) {
        size_t pos = 3;
        DWORD type = REG_BINARY;
        if (pos < text.size() && text[pos] == '(') {
            const size_t close = text.find(')', pos);
            const std::string_view digits =
                close == std::string_view::npos ? std::string_view() : text.substr(pos + 1, close - pos - 1);
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                why = "hex(...) needs a hexadecimal type number";
                return false;
            }
            type = DWORD(std::stoul(std::string(digits), nullptr, 16));
            pos = close + 1;
        }
        if (pos >= text.size() || text[pos] != ':') {
            why = "expected ':' after hex";
            return false;
        }
        if (!ReadHexBytes(text.substr(pos + 1), value.data)) {
            why = "bad hex bytes: expected two hex digits per byte, separated by commas";
            return false;
        }
        value.type = type;
        return true;
    }
    why = "unknown value form: expected \"text\", dword:, hex: or hex(N):";
    return false;
}

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// A REG_SZ that reads back the same as a quoted text: one closing NUL, none inside, no line
// breaks.
bool PlainString(const Value& v) {
    return v.type == REG_SZ && !v.data.empty() && v.data.back() == '\0' &&
           v.data.find('\0') == v.data.size() - 1 &&
           v.data.find_first_of("\r\n") == std::string::npos;
}

void AppendValue(std::string& out, const Value& v) {
    std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
    if (PlainString(v)) {
        line += Quote(std::string_view(v.data).substr(0, v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t n;
        std::memcpy(&n, v.data.data(), 4);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", n);
        line += "dword:";
        line += digits;
    } else {
        if (v.type == REG_BINARY) {
            line += "hex:";
        } else {
            char prefix[24];
            std::snprintf(prefix, sizeof prefix, "hex(%x):", unsigned(v.type));
            line += prefix;
        }
        // Long data continues on further lines, ended by a backslash, as regedit writes it.
        for (size_t i = 0; i < v.data.size(); ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(v.data[i]));
            line += byte;
            if (i + 1 < v.data.size()) {
                line += ',';
                if (line.size() > 76) {
                    out += line + "\\\n";
                    line = "  ";
                }
            }
        }
    }
    out += line + '\n';
}

void ExportKey(HKEY root, HKEY handle, const std::string& path, bool writeHeader,
               std::string& out) {
    std::vector<Value> values;
    for (DWORD i = 0;; ++i) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0, size = 0;
        LONG status = RegEnumValueA(handle, i, name, &nameLength, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS)
            break;
        Value v{std::string(name, nameLength), type, std::string(size, '\0')};
        nameLength = sizeof name;
        status = RegEnumValueA(handle, i, name, &nameLength, nullptr, &type,
                               reinterpret_cast<LPBYTE>(v.data.data()), &size);
        if (status != ERROR_SUCCESS)
            break;
        v.data.resize(size);
        values.push_back(std::move(v));
    }
    if (writeHeader || !values.empty()) {
        out += "\n[";
        out += RootNameOf(root);
        if (!path.empty())
            out += "\\" + path;
        out += "]\n";
        for (const Value& v : values)
            AppendValue(out, v);
    }
    for (DWORD i = 0;; ++i) {
        char name[16384];
        if (RegEnumKeyA(handle, i, name, sizeof name) != ERROR_SUCCESS)
            break;
        HKEY child = nullptr;
        if (RegOpenKeyA(handle, name, &child) != ERROR_SUCCESS)
            continue;
        ExportKey(root, child, path.empty() ? name : path + "\\" + name, true, out);
        RegCloseKey(child);
    }
}

} // namespace

bool Parse(std::string_view text, std::vector<Key>& keys, std::string& error) {
    keys.clear();
    // Physical lines, joined where a line ends in a backslash continuation.
    std::vector<std::pair<size_t, std::string>> lines;
    size_t lineNumber = 0;
    bool continuing = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const bool continues = !line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos;
        if (continuing) {
            const size_t first = line.find_first_not_of(" \t");
            line = first == std::string::npos ? std::string() : line.substr(first);
            const bool more = !line.empty() && line.back() == '\\';
            if (more)
                line.pop_back();
            lines.back().second += line;
            continuing = more;
            continue;
        }
        if (continues)
            line.pop_back();
        lines.emplace_back(lineNumber, line);
        continuing = continues;
    }
    if (continuing) {
        error = LineError(lineNumber, "the file ends inside a continued value");
        return false;
    }

    bool header = false;
    for (const auto& [number, line] : lines) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';')
            continue;
        const std::string_view content = std::string_view(line).substr(first);
        if (!header) {
            if (content != "REGEDIT4") {
                error = LineError(number, "the file must start with REGEDIT4");
                return false;
            }
            header = true;
            continue;
        }
        if (content[0] == '[') {
            const size_t close = content.rfind(']');
            if (close == std::string_view::npos || close == 1 ||
                content.find_first_not_of(" \t", close + 1) != std::string_view::npos) {
                error = LineError(number, "a key line must be [ROOT\\path]");
                return false;
            }
            const std::string_view name = content.substr(1, close - 1);
            if (name[0] == '-') {
                error = LineError(number, "deleting keys is not supported");
                return false;
            }
            Key key;
            if (!SplitKey(name, key.root, key.path)) {
                error = LineError(number, "unknown root key: " + std::string(name.substr(0, name.find('\\'))));
                return false;
            }
            keys.push_back(std::move(key));
            continue;
        }
        if (keys.empty()) {
            error = LineError(number, "a value must follow a [key] line");
            return false;
        }
        Value value;
        size_t at = 0;
        if (content[0] == '@') {
            at = 1;
        } else if (content[0] == '"') {
            if (!ReadQuoted(content, at, value.name)) {
                error = LineError(number, "the value name is not a closed quoted text");
                return false;
            }
        } else {
            error = LineError(number, "expected a [key], a \"name\"= or @= line");
            return false;
        }
        if (at >= content.size() || content[at] != '=') {
            error = LineError(number, "expected '=' after the value name");
            return false;
        }
        std::string_view data = content.substr(at + 1);
        while (!data.empty() && (data.back() == ' ' || data.back() == '\t'))
            data.remove_suffix(1);
        std::string why;
        if (!ParseData(data, value, why)) {
            error = LineError(number, why);
            return false;
        }
        keys.back().values.push_back(std::move(value));
    }
    if (!header) {
        error = LineError(lineNumber ? lineNumber : 1, "the file must start with REGEDIT4");
        return false;
    }
    return true;
}

bool Import(std::string_view text, std::string& error) {
    std::vector<Key> keys;
    if (!Parse(text, keys, error))
        return false;
    for (const Key& key : keys) {
        HKEY handle = nullptr;
        if (RegCreateKeyA(key.root, key.path.c_str(), &handle) != ERROR_SUCCESS) {
            error = std::string("cannot create key ") + RootNameOf(key.root) + "\\" + key.path;
            return false;
        }
        for (const Value& v : key.values) {
            if (RegSetValueExA(handle, v.name.c_str(), 0, v.type,
                               reinterpret_cast<const BYTE*>(v.data.data()),
                               DWORD(v.data.size())) != ERROR_SUCCESS) {
                RegCloseKey(handle);
                error = "cannot write value " + Quote(v.name);
                return false;
            }
        }
        RegCloseKey(handle);
    }
    return true;
}

bool Export(std::string_view key, std::string& text, std::string& error) {
    text = "REGEDIT4\n";
    if (key.empty()) {
        for (const RootName& r : kRoots)
            ExportKey(r.key, r.key, "", false, text);
        text += '\n';
        return true;
    }
    HKEY root = nullptr;
    std::string path;
    if (!SplitKey(key, root, path)) {
        error = "unknown root key in " + std::string(key);
        return false;
    }
    HKEY handle = nullptr;
    if (RegOpenKeyA(root, path.c_str(), &handle) != ERROR_SUCCESS) {
        error = "no such key: " + std::string(key);
        return false;
    }
    ExportKey(root, handle, path, true, text);
    RegCloseKey(handle);
    text += '\n';
    return true;
}

} // namespace regfile
