// tzo-reg: the registry of a prefix as REGEDIT4 text.
//   tzo-reg export [KEY]   writes the registry, or KEY and its subkeys, to standard output
//   tzo-reg import FILE    loads a REGEDIT4 file ("-" for standard input)

#include "regfile.h"

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: tzo-reg export [KEY]\n       tzo-reg import FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the layer asks it for the program's own path
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    std::string error;
    if (command == "export" && argc <= 3) {
        std::string text;
        if (!regfile::Export(argc == 3 ? argv[2] : "", text, error)) {
            std::fprintf(stderr, "tzo-reg: %s\n", error.c_str());
            return 1;
        }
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
        if (!regfile::Import(text, error)) {
            std::fprintf(stderr, "tzo-reg: %s: %s\n", file.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    return Usage();
}
