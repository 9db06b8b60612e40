// tzo-reg: the registry of a prefix as REGEDIT4 text.
//   tzo-reg export [KEY]   writes the registry, or KEY and its subkeys, to standard output
//   tzo-reg import FILE    loads a REGEDIT4 file ("-" for standard input)

#include "regfile.h"

#include "advapi32/registry_store.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace {

const char kHelp[] =
    "usage: tzo-reg export [KEY]\n"
    "       tzo-reg import FILE\n"
    "\n"
    "Reads and writes the registry of Tresolino's prefix ($TZO_PREFIX, else\n"
    "$XDG_DATA_HOME/tresolino) as REGEDIT4 text.\n"
    "\n"
    "  export [KEY]  writes the whole registry, or KEY with everything below it\n"
    "                (e.g. \"HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo\"; HKLM, HKCU,\n"
    "                HKCR and HKU also name the roots), to standard output; every value\n"
    "                so that it imports back byte for byte.\n"
    "  import FILE   carries out a REGEDIT4 file (\"-\" reads standard input):\n"
    "                [KEY] creates a key, \"name\"=... and @=... set values,\n"
    "                \"name\"=- deletes a value, [-KEY] deletes a key and everything\n"
    "                below it. The file is read whole first and stored as one\n"
    "                transaction: a fault refuses it with its line, and nothing of it\n"
    "                is stored.\n"
    "\n"
    "Exit status: 0 done, 1 failed (with a message), 2 wrong usage.\n";

int Usage() {
    std::fprintf(stderr, "usage: tzo-reg export [KEY]\n       tzo-reg import FILE\n"
                         "       tzo-reg --help\n");
    return 2;
}

// The layer checks the store when it opens it, and a read may find it damaged later; damage is
// never passed over in silence. False when the store is damaged and could not be replaced.
bool ReportDamage(bool& found) {
    std::string savedAs;
    found = RegStoreWasDamaged(savedAs);
    if (!found)
        return true;
    if (savedAs.empty()) {
        std::fprintf(stderr, "tzo-reg: the registry store is damaged and could not be set aside "
                             "(another program has it open, or its folder is read-only); close "
                             "every Tresolino program and try again\n");
        return false;
    }
    std::fprintf(stderr,
                 "tzo-reg: the registry store was damaged; it was kept as %s and replaced by a "
                 "fresh store holding what could still be read\n",
                 savedAs.c_str());
    return true;
}

// Why the store's file cannot be opened.
std::string Reason(const posix::StoreProblem& problem) {
    if (problem.linkInPlace)
        return "a symbolic link stands in its place, and is not followed";
    if (problem.link && problem.cause == std::errc::no_such_file_or_directory)
        return "it is a symbolic link to something that does not exist";
    if (problem.cause == std::errc::too_many_symbolic_link_levels)
        return "it is a symbolic link that leads in a circle or through too many links";
    if (problem.cause == std::errc::io_error)
        return "SQLite cannot read it";
    return problem.cause.message();
}

// A store that cannot be opened reads as empty and stores nothing: says which file and why.
// False when there is such a problem.
bool ReportProblem() {
    const posix::StoreProblem problem = posix::RegistryStore::Instance().Problem();
    if (problem.file.empty())
        return true;
    std::fprintf(stderr, "tzo-reg: the registry store cannot be opened: %s: %s\n",
                 problem.file.c_str(), Reason(problem).c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the layer asks it for the program's own path
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    std::string error;
    if (command == "export" && argc <= 3) {
        if (!ReportProblem())
            return 1;
        bool damaged = false;
        ReportDamage(damaged);
        if (damaged) { // what was lost cannot be exported
            std::fprintf(stderr, "tzo-reg: nothing was exported\n");
            return 1;
        }
        std::string text;
        const bool exported = regfile::Export(argc == 3 ? argv[2] : "", text, error);
        if (!exported)
            std::fprintf(stderr, "tzo-reg: %s\n", error.c_str());
        // A read that found the store damaged: it is set aside now, and the next export reads
        // the fresh store.
        ReportDamage(damaged);
        if (damaged && exported)
            std::fprintf(stderr, "tzo-reg: nothing was exported\n");
        if (damaged || !exported)
            return 1;
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (command == "import" && argc == 3) {
        const std::string file = argv[2];
        std::string text;
        if (file == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), {});
        } else {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "tzo-reg: cannot read %s\n", file.c_str());
                return 1;
            }
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (!ReportProblem())
            return 1;
        bool damaged = false;
        if (!ReportDamage(damaged))
            return 1;
        const bool imported = regfile::Import(text, error);
        if (!imported)
            std::fprintf(stderr, "tzo-reg: %s: %s\n", file.c_str(), error.c_str());
        ReportDamage(damaged);
        return imported && !damaged ? 0 : 1;
    }
    return Usage();
}
