#pragma once

// REGEDIT4 text files: reading one into the registry and writing the registry out as one.
// Every value is represented exactly: a REG_SZ whose bytes are not "text and one closing NUL"
// is written as hex(1), so what is exported imports back byte for byte.

#include "platform/advapi32.h"

#include <string>
#include <string_view>
#include <vector>

namespace regfile {

struct Value {
    std::string name; // empty for the key's default value, "@" in the file
    DWORD type = REG_SZ;
    std::string data;
    bool remove = false; // "name"=- deletes the value
};

struct Key {
    HKEY root = nullptr;
    std::string path; // the path below the root, backslash separated
    std::vector<Value> values;
    bool remove = false; // [-KEY] deletes the key and everything below it
};

// Parses the whole text. On bad input, or a name the registry cannot hold (a NUL byte, an
// empty key name), returns false and a message naming the line.
bool Parse(std::string_view text, std::vector<Key>& keys, std::string& error);

// Parses, then carries out every line in order as one store transaction: the whole file is
// stored or, when it does not parse or a write fails, nothing of it. False too, the file stored,
// when the autostart entry of a Run value could not be written; the message names the value.
bool Import(std::string_view text, std::string& error);

// The whole registry, or one key ("HKEY_LOCAL_MACHINE\software\...") with its subkeys.
bool Export(std::string_view key, std::string& text, std::string& error);

} // namespace regfile
