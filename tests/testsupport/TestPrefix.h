#pragma once

// A fresh prefix for one test: a temporary folder that the layer is pointed at, with the seams
// cleared and $HOME, $XDG_CONFIG_HOME, $XDG_CACHE_HOME, $XDG_RUNTIME_DIR and $XDG_DATA_HOME
// (with the home Trash, "data/Trash") inside it (so no browser profile or Trash of the user
// running the tests is touched), and helpers to load and read the
// registry as REGEDIT4 text.

#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TestPrefix {
  public:
    TestPrefix();
    ~TestPrefix();

    QString Path() const { return dir_.path(); }
    // A host path inside the prefix, e.g. HostPath("drive_c/sicher").
    QString HostPath(const QString& relative) const { return dir_.filePath(relative); }

    // Loads REGEDIT4 text, or a file of tests/fixtures; a parse error fails the test.
    bool Import(std::string_view regText);
    bool ImportFixture(const QString& name);
    std::string Export(std::string_view key = {});

  private:
    QTemporaryDir dir_;
    // The variables pointed into the prefix, with what they were before.
    std::vector<std::pair<std::string, std::optional<std::string>>> oldVariables_;
};
