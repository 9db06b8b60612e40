/*
 * Turns REGEDIT4 text into lists of keys and values and carries them out in one store transaction,
 * and writes registry trees back out as the same text. Parse works in two passes: it joins
 * backslash-continued hex lines into logical lines, then checks each one and builds the Key and
 * Value list. Import hands that list to the store's Batch and, once it is stored, brings the
 * autostart entries in line. Export walks each root, or one key, with ExportTree, which lists a
 * key's values and subkeys before descending and formats each value with AppendValue so that Parse
 * reads the same bytes back.
 */
#include "regfile.h"

#include "advapi32/autostart_mirror.h"
#include "advapi32/registry_store.h"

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

// The order of this table is the order in which a whole-registry export writes the roots, and
// RootNameOf always gives the long name.
const RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", "HKU", HKEY_USERS},
};

// Compares byte by byte without regard to ASCII case, so "hklm" matches "HKLM"; the cast to
// unsigned char keeps toupper defined for bytes above 127.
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
    // With no backslash, find gives npos and substr(0, npos) takes the whole text, so "HKCU" alone
    // names the root with an empty path.
    const size_t slash = full.find('\\');
    const std::string_view rootName = full.substr(0, slash);
    for (const RootName& r : kRoots) {
        if (EqualNoCase(rootName, r.name) || EqualNoCase(rootName, r.shortName)) {
            root = r.key;
            path = slash == std::string_view::npos ? std::string()
                                                   : std::string(full.substr(slash + 1));
            // Trailing backslashes are dropped, so "HKLM\software\" gives the path "software"; a
            // leading or doubled backslash is left here for KeyPathHoldable to refuse.
            while (!path.empty() && path.back() == '\\')
                path.pop_back();
            return true;
        }
    }
    return false;
}

// An empty string comes back for any handle that is not one of the four roots.
const char* RootNameOf(HKEY root) {
    for (const RootName& r : kRoots)
        if (r.key == root)
            return r.name;
    return "";
}

// The number is the 1-based physical line where the logical line began, as Parse recorded it.
std::string LineError(size_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// Key names are what the store can hold: no NUL byte, none empty (a doubled backslash).
bool KeyPathHoldable(const std::string& path, std::string& why) {
    if (path.find('\0') != std::string::npos) {
        why = "a key name must not hold a NUL byte";
        return false;
    }
    // Trailing backslashes are already gone, so an empty name can only appear as a leading or
    // doubled one: "HKLM\\x" leaves the path "\x", which is refused.
    if (!path.empty() && (path.front() == '\\' || path.find("\\\\") != std::string::npos)) {
        why = "a key name must not be empty";
        return false;
    }
    return true;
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

// Reads comma-separated byte pairs with blanks allowed around them: "00, ff ,1a" gives the three
// bytes 00 ff 1a. Empty or blank text gives zero bytes and succeeds.
bool ReadHexBytes(std::string_view text, std::string& out) {
    out.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        if (pos >= text.size())
            break;
        // The pos + 2 check catches a lone final digit such as "0a,f"; both digits are checked, so
        // stoi cannot throw.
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
            // A comma must be followed by another byte; "01," is refused.
            if (pos >= text.size())
                return false; // a trailing comma
        }
    }
    return true;
}

// The first characters choose the form: a quote for a string, "dword:" for a number, "hex" for raw
// bytes; anything else is refused with a message naming the forms.
bool ParseData(std::string_view text, Value& value, std::string& why) {
    if (!text.empty() && text[0] == '"') {
        size_t pos = 0;
        std::string s;
        // A closing quote that does not end the data, as in "a"x, is refused.
        if (!ReadQuoted(text, pos, s) || pos != text.size()) {
            why = "a string must be one quoted text";
            return false;
        }
        value.type = REG_SZ;
        // The string form always gets one closing NUL, the shape PlainString asks for when it
        // writes the value back as a quoted text.
        value.data = s + '\0';
        return true;
    }
    if (text.rfind("dword:", 0) == 0) {
        const std::string_view digits = text.substr(6);
        // Exactly eight digits are required, so stoul can neither throw nor exceed 32 bits;
        // "dword:1" is refused.
        if (digits.size() != 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
            why = "dword: needs exactly eight hex digits";
            return false;
        }
        const uint32_t n = uint32_t(std::stoul(std::string(digits), nullptr, 16));
        value.type = REG_DWORD;
        // The four bytes are copied in the host's byte order, the same way AppendValue reads them
        // back.
        value.data.assign(reinterpret_cast<const char*>(&n), 4);
        return true;
    }
    if (text.rfind("hex", 0) == 0) {
        size_t pos = 3;
        DWORD type = REG_BINARY;
        // "hex(7):..." gives type 7, while plain "hex:" keeps REG_BINARY; at most eight digits
        // keep the number inside a DWORD.
        if (pos < text.size() && text[pos] == '(') {
            const size_t close = text.find(')', pos);
            const std::string_view digits = close == std::string_view::npos
                                                ? std::string_view()
                                                : text.substr(pos + 1, close - pos - 1);
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                why = "hex(...) needs a hexadecimal type number";
                return false;
            }
            type = DWORD(std::stoul(std::string(digits), nullptr, 16));
            // Reached only when ')' was found, because a missing one leaves the digits empty and
            // is refused above.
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

// The inverse of ReadQuoted: only backslash and quote are escaped, and every other byte, line
// breaks included, is written as it is.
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
    // "ab\0" is plain; "ab" with no NUL, "a\0b\0" with one inside, or any text holding a line
    // break is written as hex(1), since Parse splits lines on '\n'.
    return v.type == REG_SZ && !v.data.empty() && v.data.back() == '\0' &&
           v.data.find('\0') == v.data.size() - 1 &&
           v.data.find_first_of("\r\n") == std::string::npos;
}

void AppendValue(std::string& out, const Value& v) {
    // The default value, whose name is empty, is written as @=.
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
            // The type is written in hex without leading zeros, which is the form ParseData reads
            // inside hex(...).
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
                // A break comes only after a comma and never after the last byte, so no line ends
                // in a bare comma. The first line holds "=hex", which is what makes Parse join the
                // lines that follow.
                if (line.size() > 76) {
                    out += line + "\\\n";
                    line = "  ";
                }
            }
        }
    }
    out += line + '\n';
}

std::string StatusText(LONG status) {
    return status == ERROR_REGISTRY_IO_FAILED || status == ERROR_REGISTRY_CORRUPT
               ? "the registry store cannot be read"
               : "error " + std::to_string(status);
}

// Name buffers grow as names need; nothing is cut off.
class NameBuffer {
  public:
    char* data() { return bytes_.data(); }
    DWORD size() const { return DWORD(bytes_.size()); }
    // The buffer starts at 256 bytes and doubles. At 1 GiB Grow refuses, and the enumeration then
    // fails with ERROR_MORE_DATA instead of growing without end.
    bool Grow() {
        if (bytes_.size() >= (size_t(1) << 30))
            return false;
        bytes_.resize(bytes_.size() * 2);
        return true;
    }

  private:
    std::vector<char> bytes_ = std::vector<char>(256);
};

LONG ReadValues(HKEY handle, NameBuffer& name, std::vector<Value>& values) {
    for (DWORD i = 0;;) {
        // The length is set again on every try, because each call overwrites it with the length it
        // found.
        DWORD nameLength = name.size(), type = 0, size = 0;
        LONG status =
            RegEnumValueA(handle, i, name.data(), &nameLength, nullptr, &type, nullptr, &size);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status == ERROR_MORE_DATA) {
            if (!name.Grow())
                return status;
            // The index is not advanced, so the same value is asked for again with the larger
            // buffer.
            continue; // the name did not fit
        }
        if (status != ERROR_SUCCESS)
            return status;
        Value v{{}, type, std::string(size, '\0')};
        nameLength = name.size();
        status = RegEnumValueA(handle, i, name.data(), &nameLength, nullptr, &type,
                               reinterpret_cast<LPBYTE>(v.data.data()), &size);
        // Same index again: the loop first asks for the new size before it reads.
        if (status == ERROR_MORE_DATA)
            continue; // the value grew in the meantime: read it again
        if (status != ERROR_SUCCESS)
            return status;
        v.name.assign(name.data(), nameLength);
        v.type = type;
        // The data is cut to the size the second call reported, in case the value shrank between
        // the two calls.
        v.data.resize(size);
        values.push_back(std::move(v));
        ++i;
    }
}

LONG ReadSubkeys(HKEY handle, NameBuffer& name, std::vector<std::string>& subkeys) {
    for (DWORD i = 0;;) {
        // The name is copied up to its NUL below, since this call reports no length.
        const LONG status = RegEnumKeyA(handle, i, name.data(), name.size());
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        // When Grow refuses, ERROR_MORE_DATA falls through and is returned as the failure.
        if (status == ERROR_MORE_DATA && name.Grow())
            continue;
        if (status != ERROR_SUCCESS)
            return status;
        // A name that cannot be opened as itself (a damaged store's empty one, which would
        // open the key it is listed in) is not walked into.
        if (posix::HoldableKeyName(name.data()))
            subkeys.emplace_back(name.data());
        ++i;
    }
}

// Depth first without recursion, so that no depth of keys can exhaust the stack. Each level
// lists its subkeys before it descends, so that every enumeration runs straight through.
bool ExportTree(HKEY root, HKEY top, const std::string& topPath, bool writeHeader, std::string& out,
                std::string& error) {
    // Each level holds its open handle, its path below the root, the subkey names read when it was
    // entered, and the index of the next one to open.
    struct Level {
        HKEY handle;
        std::string path;
        std::vector<std::string> subkeys;
        size_t next = 0;
    };
    // One buffer serves every key of the walk, and it stays as large as the longest name has made
    // it.
    NameBuffer name;
    std::vector<Level> stack;
    // Values and subkeys are read in full before the level is pushed. On failure the handle is
    // closed unless it is top, which the caller owns. Every key entered below top is entered with
    // header set, so empty keys still get a [key] line and import recreates them.
    auto enter = [&](HKEY handle, std::string path, bool header) {
        std::vector<Value> values;
        LONG status = ReadValues(handle, name, values);
        Level level{handle, std::move(path), {}, 0};
        if (status == ERROR_SUCCESS)
            status = ReadSubkeys(handle, name, level.subkeys);
        if (status != ERROR_SUCCESS) {
            error = "cannot read " + std::string(RootNameOf(root)) +
                    (level.path.empty() ? "" : "\\" + level.path) + ": " + StatusText(status);
            if (handle != top)
                RegCloseKey(handle);
            return false;
        }
        if (header || !values.empty()) {
            out += "\n[";
            out += RootNameOf(root);
            if (!level.path.empty())
                out += "\\" + level.path;
            out += "]\n";
            for (const Value& v : values)
                AppendValue(out, v);
        }
        stack.push_back(std::move(level));
        return true;
    };
    bool ok = enter(top, topPath, writeHeader);
    while (ok && !stack.empty()) {
        // This reference is not used after enter, because push_back may move the stack's elements.
        Level& level = stack.back();
        if (level.next == level.subkeys.size()) {
            if (level.handle != top)
                RegCloseKey(level.handle);
            stack.pop_back();
            continue;
        }
        const std::string& child = level.subkeys[level.next++];
        HKEY handle = nullptr;
        const LONG status = RegOpenKeyA(level.handle, child.c_str(), &handle);
        // A missing child is skipped rather than treated as a failure.
        if (status == ERROR_FILE_NOT_FOUND)
            continue; // deleted since it was listed
        if (status != ERROR_SUCCESS) {
            error = "cannot open " + child + ": " + StatusText(status);
            ok = false;
            break;
        }
        ok = enter(handle, level.path.empty() ? child : level.path + "\\" + child, true);
    }
    // On success the stack is already empty; after a failure this closes every handle still open
    // except top.
    for (Level& level : stack)
        if (level.handle != top)
            RegCloseKey(level.handle);
    return ok;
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
        const bool continues =
            !line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos;
        if (continuing) {
            const size_t first = line.find_first_not_of(" \t");
            // Leading blanks of a continuation line are dropped, and the joined text keeps the
            // number of its first line.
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
        // A ';' starts a comment only as the first non-blank character of a line; later on a line
        // it is ordinary text.
        if (first == std::string::npos || line[first] == ';')
            continue;
        const std::string_view content = std::string_view(line).substr(first);
        if (!header) {
            // Trailing blanks are not stripped here, so the header must read exactly REGEDIT4
            // after any leading blanks.
            if (content != "REGEDIT4") {
                error = LineError(number, "the file must start with REGEDIT4");
                return false;
            }
            header = true;
            continue;
        }
        if (content[0] == '[') {
            // rfind lets a key name contain ']'. close == 1 refuses "[]", and anything but blanks
            // after the bracket is refused as well.
            const size_t close = content.rfind(']');
            if (close == std::string_view::npos || close == 1 ||
                content.find_first_not_of(" \t", close + 1) != std::string_view::npos) {
                error = LineError(number, "a key line must be [ROOT\\path]");
                return false;
            }
            std::string_view name = content.substr(1, close - 1);
            Key key;
            if (name[0] == '-') {
                key.remove = true;
                name.remove_prefix(1);
            }
            if (!SplitKey(name, key.root, key.path)) {
                error = LineError(number, "unknown root key: " +
                                              std::string(name.substr(0, name.find('\\'))));
                return false;
            }
            std::string why;
            if (!KeyPathHoldable(key.path, why)) {
                error = LineError(number, why);
                return false;
            }
            // A deletion must name a key below a root: [-HKLM] is refused.
            if (key.remove && key.path.empty()) {
                error = LineError(number, "a predefined key cannot be deleted");
                return false;
            }
            keys.push_back(std::move(key));
            continue;
        }
        if (keys.empty()) {
            error = LineError(number, "a value must follow a [key] line");
            return false;
        }
        if (keys.back().remove) {
            error = LineError(number, "a deleted [-key] holds no values");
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
        // No blank may stand between the name and '='.
        if (at >= content.size() || content[at] != '=') {
            error = LineError(number, "expected '=' after the value name");
            return false;
        }
        // ReadQuoted copies any byte except its escapes as it stands, so a name can reach this
        // point holding a NUL byte.
        if (value.name.find('\0') != std::string::npos) {
            error = LineError(number, "a value name must not hold a NUL byte");
            return false;
        }
        std::string_view data = content.substr(at + 1);
        // Only trailing blanks are stripped; a blank after '=' makes the data an unknown form.
        while (!data.empty() && (data.back() == ' ' || data.back() == '\t'))
            data.remove_suffix(1);
        std::string why;
        if (data == "-") {
            value.remove = true;
        } else if (!ParseData(data, value, why)) {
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
    posix::RegistryStore& store = posix::RegistryStore::Instance();
    // A status other than ERROR_SUCCESS from the lambda ends the batch, and, as regfile.h states,
    // nothing of the file is then stored.
    const LONG status = store.Batch([&]() -> LONG {
        for (const Key& key : keys) {
            const std::string name = std::string(RootNameOf(key.root)) + "\\" + key.path;
            if (key.remove) {
                // A key that does not exist counts as deleted.
                const LONG deleted = RegDeleteTreeA(key.root, key.path.c_str());
                if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
                    error = "cannot delete key " + name;
                    return deleted;
                }
                continue;
            }
            HKEY handle = nullptr;
            // A key line creates its key even when it has no values under it.
            LONG result = RegCreateKeyA(key.root, key.path.c_str(), &handle);
            if (result != ERROR_SUCCESS) {
                error = "cannot create key " + name;
                return result;
            }
            for (const Value& v : key.values) {
                if (v.remove) {
                    result = RegDeleteValueA(handle, v.name.c_str());
                    if (result == ERROR_FILE_NOT_FOUND)
                        result = ERROR_SUCCESS;
                } else {
                    result = RegSetValueExA(handle, v.name.c_str(), 0, v.type,
                                            reinterpret_cast<const BYTE*>(v.data.data()),
                                            DWORD(v.data.size()));
                }
                if (result != ERROR_SUCCESS) {
                    error = (v.remove ? "cannot delete value " : "cannot write value ") +
                            Quote(v.name) + " in " + name;
                    // Stops at the first failed value, so the handle is still closed before the
                    // failure is returned.
                    break;
                }
            }
            RegCloseKey(handle);
            if (result != ERROR_SUCCESS)
                return result;
        }
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) {
        // An empty error means every step in the lambda succeeded and the batch itself failed.
        if (error.empty())
            error = "cannot write the registry store; nothing was imported";
        else
            error += "; nothing was imported";
        return false;
    }
    // The values are stored; their entries are what the next start would write again.
    const std::vector<std::string> unmirrored = posix::SyncAutostart(store);
    error.clear();
    for (const std::string& name : unmirrored) {
        error += (error.empty() ? "the file was imported, but the autostart entry could not be "
                                  "written for the Run value "
                                : "; for ") +
                 Quote(name) + " (" + posix::AutostartFile(name).string() + ")";
    }
    if (!unmirrored.empty())
        return false;
    return true;
}

bool Export(std::string_view key, std::string& text, std::string& error) {
    // The header is written even when the export then fails; main writes the text only on success.
    text = "REGEDIT4\n";
    if (!posix::RegistryStore::Instance().Usable()) {
        error = "the registry store cannot be opened";
        return false;
    }
    if (key.empty()) {
        for (const RootName& r : kRoots)
            if (!ExportTree(r.key, r.key, "", false, text, error))
                return false;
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
    // Any failure to open the key is reported as "no such key".
    if (RegOpenKeyA(root, path.c_str(), &handle) != ERROR_SUCCESS) {
        error = "no such key: " + std::string(key);
        return false;
    }
    // The handle opened here is top, which ExportTree never closes; it is closed on the next line.
    const bool ok = ExportTree(root, handle, path, true, text, error);
    RegCloseKey(handle);
    text += '\n';
    return ok;
}

} // namespace regfile
