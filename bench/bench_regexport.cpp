// Time of tzo-reg's export against the number of values in one key, and of an import of the
// same text: the time per value should stay the same as the key grows.
//   build/bench/bench_regexport

#include "advapi32/registry_store.h"
#include "platform/advapi32.h"
#include "regfile.h"
#include "seams/seams.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Wall-clock seconds since start.
double Seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("%8s %12s %14s %12s %14s\n", "values", "export s", "export us/val", "import s",
                "import us/val");
    for (int count : {1000, 2500, 5000, 10000, 20000}) {
        // A new empty prefix for each count, so every import starts from an empty registry.
        QTemporaryDir prefix;
        seams::UsePrefix(prefix.path().toStdString());
        // All values go into this one key, so the number of values in the key is the count.
        std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n";
        for (int i = 0; i < count; ++i)
            text += "\"wert" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\n";
        std::string error;
        auto start = std::chrono::steady_clock::now();
        if (!regfile::Import(text, error)) {
            std::fprintf(stderr, "import: %s\n", error.c_str());
            return 1;
        }
        // The import time covers parsing the text and storing every value.
        const double imported = Seconds(start);
        std::string out;
        start = std::chrono::steady_clock::now();
        // The same key is exported back to text.
        if (!regfile::Export("HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo", out, error)) {
            std::fprintf(stderr, "export: %s\n", error.c_str());
            return 1;
        }
        const double exported = Seconds(start);
        // Per-value times in microseconds: 1e6 × seconds / count.
        std::printf("%8d %12.3f %14.1f %12.3f %14.1f\n", count, exported, 1e6 * exported / count,
                    imported, 1e6 * imported / count);
        // The prefix is cleared before the temporary folder is removed at the end of the pass.
        seams::UsePrefix(std::string());
    }
    return 0;
}
