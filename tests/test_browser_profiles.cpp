// The user's browser as the platform finds it: Firefox and the Chromium family where they keep
// their profiles (native, Snap, Flatpak, the XDG folders), files that make no sense, which
// browser is the user's (the desktop's answer, mimeapps.list, the most recent use), and what
// follows from it: the Shell Folders values at a first and a later start, and "AutoPfad",
// "Kopieren" and "Rücksichern" with a real profile.

#include "CopyTree.h"
#include "ExitTrap.h"
#include "TestPrefix.h"

#include "app/Events.h"
#include "settings/catalogue.h"
#include "settings/reged.h"
#include "window/Form1.h"

#include "advapi32/registry_store.h"
#include "kernel32/prefix.h"
#include "platform/user32.h"
#include "seams/seams.h"
#include "shell32/browser_profiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using posix::BrowserProfile;

namespace {

// Builds a tree of lines as MakeTree reads them, each starting with "~/" for the root, where
// "~" in a file's content is the root as well. Every folder gets kTreeTime, so that only the
// times a line sets decide which profile was used last.
void Build(const QString& root, const QStringList& lines) {
    // Each line is copied so it can be changed: a leading "~/" is dropped to make the path
    // relative to root, and then every remaining "~" becomes root. For example, with root
    // "/tmp/r", "~/a/profiles.ini=Path=~/P" becomes "a/profiles.ini=Path=/tmp/r/P", which is how
    // absolute Path= values in the rows reach the temporary tree.
    QStringList made;
    for (QString line : lines) {
        if (line.startsWith("~/"))
            line.remove(0, 2);
        made << line.replace('~', root);
    }
    MakeTree(root, made);
    // NoSymLinks keeps links out of the walk, so a link in a circle ("kreis->kreis") or one
    // leading out of the tree is neither followed nor given a time; only real folders are set.
    QDirIterator folders(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    while (folders.hasNext())
        SetTime(folders.next(), kTreeTime);
}

// Every XDG root and the search path lie under the temporary root, so the search reads nothing
// from the real home. The only xdg-settings it can find is the one StandIn writes into root/bin.
// The desktops list stays empty here; usersBrowser fills it per row.
posix::BrowserEnvironment Environment(const QString& root) {
    const fs::path home = root.toStdString();
    posix::BrowserEnvironment env;
    env.home = home;
    env.configHome = home / ".config";
    env.cacheHome = home / ".cache";
    env.dataHome = home / ".local/share";
    env.configDirs = {home / "etc/xdg"};
    env.dataDirs = {home / "usr/share"};
    env.searchPath = {home / "bin"};
    return env;
}

// A path is shortened only when it starts with root followed by "/", so a sibling such as root +
// "x" is left whole. With root "/tmp/r", "/tmp/r/.cache/x" gives "~/.cache/x".
QString Short(const fs::path& path, const QString& root) {
    const QString text = QString::fromStdString(path.string());
    return text.startsWith(root + "/") ? "~" + text.mid(root.size()) : text;
}

// "?" is only reached for a value outside the six cases, so an unexpected kind shows up in a
// failed comparison instead of passing unnoticed.
const char* KindName(posix::BrowserKind kind) {
    switch (kind) {
    case posix::BrowserKind::Firefox:
        return "Firefox";
    case posix::BrowserKind::Chromium:
        return "Chromium";
    case posix::BrowserKind::Chrome:
        return "Chrome";
    case posix::BrowserKind::Brave:
        return "Brave";
    case posix::BrowserKind::Vivaldi:
        return "Vivaldi";
    case posix::BrowserKind::Edge:
        return "Edge";
    }
    return "?";
}

// "Firefox/Native default-release" (the browser, its packaging and the profile's name).
QString Who(const BrowserProfile& profile) {
    // Any packaging that is neither Native nor Snap is printed as Flatpak.
    const char* packaging = profile.packaging == posix::Packaging::Native ? "Native"
                            : profile.packaging == posix::Packaging::Snap ? "Snap"
                                                                          : "Flatpak";
    return QStringLiteral("%1/%2 %3")
        .arg(KindName(profile.kind), packaging, QString::fromStdString(profile.name));
}

// Who, the person's name, "*" for the installation's default, then profile | cache | cookies.
QString Describe(const BrowserProfile& profile, const QString& root) {
    QString who = Who(profile);
    if (!profile.personName.empty())
        who += " (" + QString::fromStdString(profile.personName) + ")";
    // The "*" sits right before the colon, as in "Chromium/Native Default (Person 1)*:
    // ~/.config/chromium/Default | ...". The three paths follow in the order folder, cache,
    // cookies.
    return QStringLiteral("%1%2: %3 | %4 | %5")
        .arg(who, profile.isDefault ? "*" : "", Short(profile.folder, root),
             Short(profile.cache, root), Short(profile.cookies, root));
}

// The order of the search result is kept, so every QCOMPARE on this list checks the order of the
// profiles as well as their text.
QStringList Described(const std::vector<BrowserProfile>& profiles, const QString& root) {
    QStringList list;
    for (const BrowserProfile& profile : profiles)
        list << Describe(profile, root);
    return list;
}

// Profile1 carries Default=1 and comes before Profile0 in the file. In the findsProfiles rows the
// default is listed first whatever its place in profiles.ini.
const QString TwoFirefoxProfiles =
    "[Profile1]\nName=default\nIsRelative=1\nPath=a.default\nDefault=1\n\n"
    "[Profile0]\nName=default-release\nIsRelative=1\nPath=b.default-release\n\n"
    "[General]\nStartWithLastProfile=1\nVersion=2\n";
// A single profile that is its installation's default, used where only one Firefox profile is
// needed.
const QString OneFirefoxProfile =
    "[Profile0]\nName=default-release\nIsRelative=1\nPath=x.default-release\nDefault=1\n\n"
    "[General]\nVersion=2\n";

// A Firefox with one profile, under the folder of profiles given ("~/.mozilla/firefox").
QStringList Firefox(const QString& folder, const QString& places = "places.sqlite=x") {
    // installs.ini names the same folder, so the profile is the default by both files. A caller
    // can give the places line a time with a suffix such as "@1700000100", which is what lets the
    // usersBrowser rows rank installations by last use.
    return {folder + "/profiles.ini=" + OneFirefoxProfile,
            folder + "/installs.ini=[4F96D1932A9F858E]\nDefault=x.default-release\nLocked=1\n",
            folder + "/x.default-release/" + places};
}

QStringList Chromium(const QString& folder, const QString& bookmarks = "Bookmarks={}") {
    // Local State names one person on Default and marks it last used. The cookie database under
    // Default/Network is why a Chromium profile's cookies column ends in "/Network".
    return {folder + "/Local State={\"profile\":{\"info_cache\":{\"Default\":{\"name\":"
                     "\"Person 1\"}},\"last_used\":\"Default\"}}",
            folder + "/Default/" + bookmarks, folder + "/Default/Network/Cookies=x"};
}

// A stand-in for xdg-settings: a shell script in <root>/bin.
void StandIn(const QString& root, const QString& script) {
    // An empty script writes no file at all, so root/bin holds no xdg-settings and the search has
    // nobody to ask.
    if (script.isEmpty())
        return;
    const QString file = root + "/bin/xdg-settings";
    QDir().mkpath(root + "/bin");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // The shebang makes the file runnable by itself; the script text follows unchanged.
    out.write(("#!/bin/sh\n" + script + "\n").toUtf8());
    out.close();
    // Owner read, write and execute are enough for the test's own process to run it; the
    // permissions are set after close so the content is complete first.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Whether a process runs (a zombie does not count).
bool Running(const QString& pidFile) {
    // The pid file only exists once a script has written its own pid ("echo $$ > .../pid"), so a
    // missing file means no such process was ever recorded.
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = file.readAll().trimmed();
    QFile stat("/proc/" + pid + "/stat");
    // The empty check comes first, so a blank pid file never opens "/proc//stat".
    if (pid.isEmpty() || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    // In /proc/<pid>/stat the state letter follows the command name in parentheses. Searching for
    // the last ')' copes with a name that itself contains ')', and +2 skips ") ". A "Z" means the
    // process has ended but has not been reaped, so it counts as not running.
    return fields.mid(fields.lastIndexOf(')') + 2, 1) != "Z";
}

void Stop(const QString& pidFile) {
    QFile file(pidFile);
    // An unreadable or non-numeric pid gives 0 from toInt, and the pid > 0 guard keeps kill from
    // signalling the test's whole process group with pid 0.
    if (file.open(QIODevice::ReadOnly))
        if (const int pid = file.readAll().trimmed().toInt(); pid > 0)
            kill(pid, SIGKILL);
}

// The Windows form of a host folder outside drive_c, on z:.
QString OnDriveZ(const QString& hostPath) {
    const QFileInfo info(hostPath);
    // An existing path is canonicalised, so links are resolved before the comparison; a path not
    // yet there keeps its absolute form. For example "/tmp/p/home/x" becomes "Z:\tmp\p\home\x".
    return "Z:" +
           (info.exists() ? info.canonicalFilePath() : info.absoluteFilePath()).replace('/', '\\');
}

QString ShellFolder(const char* name) {
    // Reads the named value under ShellFoldersKey in HKEY_CURRENT_USER.
    return ReadRegString(HKEY_CURRENT_USER, ShellFoldersKey, name);
}

QStringList ShellFolders() {
    // Favourites, cache and cookies, in the same order as Describe's three paths and the relative
    // lists given to BrowserFolders.
    return {ShellFolder(value::favorites), ShellFolder(value::cache),
            ShellFolder(value::cookieFolder)};
}

// What the three values hold when no browser is found. firstStart also uses these to check that
// the prefix's own folders exist.
const QStringList PrefixDefaults = {
    "C:\\WINDOWS\\Favoriten", "C:\\WINDOWS\\Temporary Internet Files\\", "C:\\WINDOWS\\Cookies\\"};

// The three values for a browser, from host paths relative to the test prefix.
QStringList BrowserFolders(const TestPrefix& prefix, const QStringList& relative) {
    QStringList folders;
    for (const QString& path : relative)
        folders << OnDriveZ(prefix.HostPath(path));
    return folders;
}

// Runs with $PATH (and $XDG_CURRENT_DESKTOP) set for a test, and puts them back.
class ScopedVariable {
  public:
    // The old value is saved before anything changes. A null value unsets the variable, while an
    // empty but non-null one sets it to the empty string.
    ScopedVariable(const char* name, const QByteArray& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = QByteArray(old);
        if (value.isNull())
            unsetenv(name);
        else
            setenv(name, value.constData(), 1);
    }
    ~ScopedVariable() {
        // With no saved value the variable did not exist before, so it is removed again instead of
        // being left empty.
        if (old_)
            setenv(name_, old_->constData(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; both uses pass string
    // literals.
    const char* name_;
    std::optional<QByteArray> old_;
};

// The target that AutoPfad puts in Text2, written in lower case; the copy lands on the host in
// drive_c/sicher/favoriten.
const QString FavouritesBackup = "c:\\sicher\\favoriten";

} // namespace

// QTest runs the private slots one after another, each *_data slot feeding the rows of the slot
// with the same name.
class TestBrowserProfiles : public QObject {
    Q_OBJECT

  private slots:
    void findsProfiles_data();
    void findsProfiles();
    void oddFilesAreNotRead_data();
    void oddFilesAreNotRead();
    void usersBrowser_data();
    void usersBrowser();
    void desktopAnswerIsBounded();
    void places_data();
    void places();
    void firstStart_data();
    void firstStart();
    void laterStart_data();
    void laterStart();
    void laterStartKeepsAnEarlierBrowser();
    void backupAndRestoreTheProfile();
};

void TestBrowserProfiles::findsProfiles_data() {
    // tree holds lines for Build; expected holds one Describe line per profile found, in the
    // search's order.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("expected");

    const QString ff = "~/.mozilla/firefox";
    // installs.ini names b.default-release, which outranks Default=1 on a.default, so
    // default-release is starred and listed first.
    QTest::newRow("Firefox: installs.ini names the default")
        << QStringList{ff + "/profiles.ini=" + TwoFirefoxProfiles,
                       ff + "/installs.ini=[4F96D1932A9F858E]\nDefault=b.default-release\n",
                       ff + "/a.default/prefs.js=x", ff + "/b.default-release/places.sqlite=x"}
        << QStringList{"Firefox/Native default-release*: ~/.mozilla/firefox/b.default-release | "
                       "~/.cache/mozilla/firefox/b.default-release | "
                       "~/.mozilla/firefox/b.default-release",
                       "Firefox/Native default: ~/.mozilla/firefox/a.default | "
                       "~/.cache/mozilla/firefox/a.default | ~/.mozilla/firefox/a.default"};
    // An Install section inside profiles.ini names the default just as installs.ini would; here
    // the profile folders are empty.
    QTest::newRow("Firefox: profiles.ini's Install section names the default")
        << QStringList{ff +
                           "/profiles.ini=[InstallE7CF176E110C211B]\nDefault=b.default-release\n"
                           "Locked=1\n\n" +
                           TwoFirefoxProfiles,
                       ff + "/a.default/", ff + "/b.default-release/"}
        << QStringList{"Firefox/Native default-release*: ~/.mozilla/firefox/b.default-release | "
                       "~/.cache/mozilla/firefox/b.default-release | "
                       "~/.mozilla/firefox/b.default-release",
                       "Firefox/Native default: ~/.mozilla/firefox/a.default | "
                       "~/.cache/mozilla/firefox/a.default | ~/.mozilla/firefox/a.default"};
    // The installation's default names a folder that does not exist, so Default=1 decides. The
    // later places.sqlite time of b.default-release does not take over.
    QTest::newRow("Firefox: Default=1 without an installation's default")
        << QStringList{ff + "/profiles.ini=" + TwoFirefoxProfiles,
                       ff + "/installs.ini=[4F96D1932A9F858E]\nDefault=gone.default\n",
                       ff + "/a.default/", ff + "/b.default-release/places.sqlite=x@1700000900"}
        << QStringList{"Firefox/Native default*: ~/.mozilla/firefox/a.default | "
                       "~/.cache/mozilla/firefox/a.default | ~/.mozilla/firefox/a.default",
                       "Firefox/Native default-release: ~/.mozilla/firefox/b.default-release | "
                       "~/.cache/mozilla/firefox/b.default-release | "
                       "~/.mozilla/firefox/b.default-release"};
    // Nothing marks a default, so the later time decides: zwei's places.sqlite-wal at 1700000200
    // beats eins's places.sqlite at 1700000100. This shows that a -wal file counts as use. The
    // sections have no blank line between them.
    QTest::newRow("Firefox: no default, the most recently used")
        << QStringList{ff + "/profiles.ini=[Profile0]\nName=eins\nIsRelative=1\nPath=eins\n"
                            "[Profile1]\nName=zwei\nIsRelative=1\nPath=zwei\n",
                       ff + "/eins/places.sqlite=x@1700000100",
                       ff + "/zwei/places.sqlite-wal=x@1700000200"}
        << QStringList{"Firefox/Native zwei*: ~/.mozilla/firefox/zwei | "
                       "~/.cache/mozilla/firefox/zwei | ~/.mozilla/firefox/zwei",
                       "Firefox/Native eins: ~/.mozilla/firefox/eins | "
                       "~/.cache/mozilla/firefox/eins | ~/.mozilla/firefox/eins"};
    // IsRelative=0 takes Path as it is. The profile outside the Firefox folder gets cache2 inside
    // itself as its cache, while the one inside mirrors its path under ~/.cache.
    QTest::newRow("Firefox: absolute paths, inside and outside its folder")
        << QStringList{ff + "/profiles.ini=[Profile0]\nName=Arbeit\nIsRelative=0\n"
                            "Path=~/Profile/Arbeit\nDefault=1\n"
                            "[Profile1]\nName=innen\nIsRelative=0\n"
                            "Path=~/.mozilla/firefox/Profiles/c.innen\n",
                       "~/Profile/Arbeit/prefs.js=x", ff + "/Profiles/c.innen/prefs.js=x"}
        << QStringList{"Firefox/Native Arbeit*: ~/Profile/Arbeit | ~/Profile/Arbeit/cache2 | "
                       "~/Profile/Arbeit",
                       "Firefox/Native innen: ~/.mozilla/firefox/Profiles/c.innen | "
                       "~/.cache/mozilla/firefox/Profiles/c.innen | "
                       "~/.mozilla/firefox/Profiles/c.innen"};
    // The folder under the config home is found, yet its cache still goes under
    // ~/.cache/mozilla/firefox.
    QTest::newRow("Firefox: $XDG_CONFIG_HOME")
        << Firefox("~/.config/mozilla/firefox")
        << QStringList{"Firefox/Native default-release*: "
                       "~/.config/mozilla/firefox/x.default-release | "
                       "~/.cache/mozilla/firefox/x.default-release | "
                       "~/.config/mozilla/firefox/x.default-release"};
    // A Snap profile keeps its cache inside the snap's own common folder, not under ~/.cache.
    QTest::newRow("Firefox: Snap")
        << Firefox("~/snap/firefox/common/.mozilla/firefox")
        << QStringList{"Firefox/Snap default-release*: "
                       "~/snap/firefox/common/.mozilla/firefox/x.default-release | "
                       "~/snap/firefox/common/.cache/mozilla/firefox/x.default-release | "
                       "~/snap/firefox/common/.mozilla/firefox/x.default-release"};
    // A Flatpak profile's cache lies in the application's cache folder under ~/.var/app.
    QTest::newRow("Firefox: Flatpak")
        << Firefox("~/.var/app/org.mozilla.firefox/.mozilla/firefox")
        << QStringList{"Firefox/Flatpak default-release*: "
                       "~/.var/app/org.mozilla.firefox/.mozilla/firefox/x.default-release | "
                       "~/.var/app/org.mozilla.firefox/cache/mozilla/firefox/x.default-release | "
                       "~/.var/app/org.mozilla.firefox/.mozilla/firefox/x.default-release"};
    // ~/.config/mozilla links to ~/.mozilla, so one folder is reached by two roads and reported
    // once. The profile itself is a link, and it is reported under the link's path.
    QTest::newRow("Firefox: one folder reached twice, a profile behind a link")
        << QStringList{ff + "/profiles.ini=[Profile0]\nName=verlinkt\nIsRelative=1\n"
                            "Path=verlinkt\n",
                       ff + "/verlinkt->../../Profile/echt", "~/Profile/echt/prefs.js=x",
                       "~/.config/mozilla->../.mozilla"}
        << QStringList{"Firefox/Native verlinkt*: ~/.mozilla/firefox/verlinkt | "
                       "~/.cache/mozilla/firefox/verlinkt | ~/.mozilla/firefox/verlinkt"};

    // last_used makes Profile 1 the default, and each name from info_cache appears in parentheses.
    // Profile 2 is on disk but not in info_cache, so it is left out. Only Default has
    // Network/Cookies, so only its cookies column ends in Network.
    QTest::newRow("Chromium: Local State names the profiles and the last used")
        << QStringList{"~/.config/chromium/Local State={\"profile\":{\"info_cache\":{"
                       "\"Default\":{\"name\":\"Person 1\"},\"Profile 1\":{\"name\":\"Arbeit\"}},"
                       "\"last_used\":\"Profile 1\"}}",
                       "~/.config/chromium/Default/Network/Cookies=x",
                       "~/.config/chromium/Profile 1/Bookmarks={}",
                       "~/.config/chromium/Profile 2/Bookmarks={}"}
        << QStringList{"Chromium/Native Profile 1 (Arbeit)*: ~/.config/chromium/Profile 1 | "
                       "~/.cache/chromium/Profile 1 | ~/.config/chromium/Profile 1",
                       "Chromium/Native Default (Person 1): ~/.config/chromium/Default | "
                       "~/.cache/chromium/Default | ~/.config/chromium/Default/Network"};
    // Without Local State only Default is reported; Profile 1 is skipped even though its folder is
    // there.
    QTest::newRow("Chromium: no Local State")
        << QStringList{"~/.config/chromium/Default/Bookmarks={}",
                       "~/.config/chromium/Profile 1/Bookmarks={}"}
        << QStringList{"Chromium/Native Default*: ~/.config/chromium/Default | "
                       "~/.cache/chromium/Default | ~/.config/chromium/Default"};
    // Each installation gets its own default, so six stars appear. The expected order groups by
    // browser, with a native installation before a Flatpak one. Chrome's Flatpak Profile 3 is the
    // only entry in its info_cache. Brave's empty Network folder is enough to become the cookies
    // column.
    QTest::newRow("the Chromium family, native and Flatpak")
        << QStringList{"~/.var/app/org.chromium.Chromium/config/chromium/Default/Bookmarks={}",
                       "~/.config/google-chrome/Default/Bookmarks={}",
                       "~/.config/BraveSoftware/Brave-Browser/Default/Network/",
                       "~/.var/app/com.vivaldi.Vivaldi/config/vivaldi/Default/",
                       "~/.var/app/com.microsoft.Edge/config/microsoft-edge/Default/",
                       "~/.var/app/com.google.Chrome/config/google-chrome/Profile 3/",
                       "~/.var/app/com.google.Chrome/config/google-chrome/Local State="
                       "{\"profile\":{\"info_cache\":{\"Profile 3\":{}}}}"}
        << QStringList{
               "Chromium/Flatpak Default*: ~/.var/app/org.chromium.Chromium/config/chromium/"
               "Default | ~/.var/app/org.chromium.Chromium/cache/chromium/Default | "
               "~/.var/app/org.chromium.Chromium/config/chromium/Default",
               "Chrome/Native Default*: ~/.config/google-chrome/Default | "
               "~/.cache/google-chrome/Default | ~/.config/google-chrome/Default",
               "Chrome/Flatpak Profile 3*: ~/.var/app/com.google.Chrome/config/google-chrome/"
               "Profile 3 | ~/.var/app/com.google.Chrome/cache/google-chrome/Profile 3 | "
               "~/.var/app/com.google.Chrome/config/google-chrome/Profile 3",
               "Brave/Native Default*: ~/.config/BraveSoftware/Brave-Browser/Default | "
               "~/.cache/BraveSoftware/Brave-Browser/Default | "
               "~/.config/BraveSoftware/Brave-Browser/Default/Network",
               "Vivaldi/Flatpak Default*: ~/.var/app/com.vivaldi.Vivaldi/config/vivaldi/Default "
               "| ~/.var/app/com.vivaldi.Vivaldi/cache/vivaldi/Default | "
               "~/.var/app/com.vivaldi.Vivaldi/config/vivaldi/Default",
               "Edge/Flatpak Default*: ~/.var/app/com.microsoft.Edge/config/microsoft-edge/"
               "Default | ~/.var/app/com.microsoft.Edge/cache/microsoft-edge/Default | "
               "~/.var/app/com.microsoft.Edge/config/microsoft-edge/Default"};

    // What makes no sense is left out, and nothing else with it.
    QTest::newRow("broken: garbage in profiles.ini")
        << QStringList{ff + "/profiles.ini=\x01\x02[Profile0\nPath\n==\n[]\nIsRelative=1=1\n"
                            "[Profile1]Path=x.default-release\n\xef\xbf\xbd\xef\xbb\xbf",
                       ff + "/x.default-release/prefs.js=x"}
        << QStringList{};
    // A missing folder, a relative path that climbs out of the Firefox folder and an empty Path
    // all give nothing, and installs.ini naming the missing one changes that.
    QTest::newRow("broken: folders that are not there")
        << QStringList{ff + "/profiles.ini=[Profile0]\nName=weg\nIsRelative=1\nPath=weg\n"
                            "[Profile1]\nName=draussen\nIsRelative=1\nPath=../../../weg\n"
                            "[Profile2]\nName=leer\nIsRelative=1\nPath=\n",
                       ff + "/installs.ini=[1]\nDefault=weg\n"}
        << QStringList{};
    // With IsRelative=0 the Path "a.default" is not resolved against the Firefox folder, so the
    // existing a.default is not found.
    QTest::newRow("broken: a relative path marked absolute")
        << QStringList{ff + "/profiles.ini=[Profile0]\nName=a\nIsRelative=0\nPath=a.default\n",
                       ff + "/a.default/prefs.js=x"}
        << QStringList{};
    // A link to a missing target, a link to itself and a Chromium folder linked to itself all end
    // in nothing, and the search itself returns.
    QTest::newRow("broken: links to nowhere and in a circle")
        << QStringList{ff + "/profiles.ini=[Profile0]\nName=a\nIsRelative=1\nPath=nirgends\n"
                            "[Profile1]\nName=b\nIsRelative=1\nPath=kreis\n",
                       ff + "/nirgends->../weg", ff + "/kreis->kreis",
                       "~/.config/chromium->chromium"}
        << QStringList{};
    // profiles.ini as a folder means nothing names x.default-release, so it is not found.
    QTest::newRow("broken: profiles.ini is a folder")
        << QStringList{ff + "/profiles.ini/", ff + "/x.default-release/prefs.js=x"}
        << QStringList{};
    // Unreadable JSON is treated like a missing Local State: only Default is reported.
    QTest::newRow("broken: Local State with garbage, Default there")
        << QStringList{"~/.config/chromium/Local State={\"profile\":{\"info_cache\":[1,2",
                       "~/.config/chromium/Default/Bookmarks={}"}
        << QStringList{"Chromium/Native Default*: ~/.config/chromium/Default | "
                       "~/.cache/chromium/Default | ~/.config/chromium/Default"};
    // Names with a path separator, an empty name, ".", ".." and a missing folder are all dropped,
    // and a last_used of "../draussen" is ignored. Default is still found even though info_cache
    // does not name it.
    QTest::newRow("broken: Local State names folders outside and gone ones")
        << QStringList{"~/.config/chromium/Local State={\"profile\":{\"info_cache\":{"
                       "\"../draussen\":{},\"a/b\":{},\"\":{},\".\":{},\"..\":{},\"Weg\":{}},"
                       "\"last_used\":\"../draussen\"}}",
                       "~/.config/draussen/Bookmarks={}", "~/.config/chromium/a/b/",
                       "~/.config/chromium/Default/Bookmarks={}"}
        << QStringList{"Chromium/Native Default*: ~/.config/chromium/Default | "
                       "~/.cache/chromium/Default | ~/.config/chromium/Default"};
    // A top-level array, or "profile" as a string, is not taken as Local State. Edge's Default is
    // still reported, while Vivaldi has no Default folder and gives nothing.
    QTest::newRow("broken: Local State of another shape")
        << QStringList{"~/.config/vivaldi/Local State=[\"profile\"]",
                       "~/.config/microsoft-edge/Local State={\"profile\":\"Default\"}",
                       "~/.config/microsoft-edge/Default/"}
        << QStringList{"Edge/Native Default*: ~/.config/microsoft-edge/Default | "
                       "~/.cache/microsoft-edge/Default | ~/.config/microsoft-edge/Default"};
}

void TestBrowserProfiles::findsProfiles() {
    QFETCH(QStringList, tree);
    QFETCH(QStringList, expected);
    // Each row gets its own temporary home, removed with the object at the end of the row.
    QTemporaryDir home;
    Build(home.path(), tree);
    QCOMPARE(Described(posix::FindBrowserProfiles(Environment(home.path())), home.path()),
             expected);
}

// A pipe, an unreadable file and one far too big in place of profiles.ini or Local State are
// never read: nothing waits on them and nothing is found through them.
void TestBrowserProfiles::oddFilesAreNotRead_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"pipe", "unreadable", "too big"}) {
        QTest::addRow("profiles.ini, %s", kind) << "~/.mozilla/firefox/profiles.ini" << kind;
        QTest::addRow("Local State, %s", kind) << "~/.config/chromium/Local State" << kind;
    }
}

void TestBrowserProfiles::oddFilesAreNotRead() {
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QTemporaryDir home;
    // Names only Profile 1, which is why Chromium shows up only if this file is read.
    const QString chromiumState = "{\"profile\":{\"info_cache\":{\"Profile 1\":{}}}}";
    Build(home.path(), {"~/.mozilla/firefox/x.default-release/prefs.js=x",
                        "~/.config/chromium/Profile 1/Bookmarks={}"});
    // The path is copied before replacing, since QString::replace changes its object and file is
    // still needed below.
    const QString path = QString(file).replace("~", home.path());
    const QByteArray content =
        file.contains("profiles.ini") ? OneFirefoxProfile.toUtf8() : chromiumState.toUtf8();
    // Held only in the unreadable case and reset right after the search, so it covers the search
    // and nothing else.
    std::optional<WithoutFileOverride> asUser;
    if (kind == "pipe") {
        // Opening a FIFO for reading blocks until a writer appears. If the search opened it, the
        // row would hang instead of finishing.
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
        // 40 << 20 is 41,943,040 bytes of spaces after valid content. The file would parse if read
        // whole, so an empty result shows the size keeps it from being read.
        if (kind == "too big")
            out.write(QByteArray(40 << 20, ' '));
        out.close();
        if (kind == "unreadable") {
            // Mode 0 takes the owner's read permission away as well.
            QVERIFY(chmod(QFile::encodeName(path).constData(), 0) == 0);
            asUser.emplace();
        }
    }
    // The Firefox profile is named only in profiles.ini and Profile 1 only in Local State, so each
    // odd file leaves its browser with nothing.
    const QStringList found =
        Described(posix::FindBrowserProfiles(Environment(home.path())), home.path());
    asUser.reset();
    // Without its Local State, Chromium is only its Default profile, which is not there.
    QCOMPARE(found, QStringList{});
}

void TestBrowserProfiles::usersBrowser_data() {
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<QStringList>("desktops");
    QTest::addColumn<QString>("expected");

    // Three installations; Chromium was used last, the Flatpak Firefox first.
    const QStringList three =
        Firefox("~/.mozilla/firefox", "places.sqlite=x@1700000100") +
        Chromium("~/.config/chromium", "Bookmarks={}@1700000200") +
        Firefox("~/.var/app/org.mozilla.firefox/.mozilla/firefox", "places.sqlite=x@1700000050");
    // Builds a mimeapps.list whose Added Associations and text/html entries name nichts.desktop,
    // with the handlers only under Default Applications for the given key. No row's result is ever
    // nichts.desktop.
    const auto list = [](const QString& file, const QString& key, const QString& handlers) {
        return file + "=[Added Associations]\n" + key + "=nichts.desktop;\n\n" +
               "[Default Applications]\ntext/html=nichts.desktop\n" + key + "=" + handlers + "\n";
    };
    const QString https = "x-scheme-handler/https";
    const QString mimeapps = "~/.config/mimeapps.list";

    // No script and no list, so recency decides: Chromium at 1700000200.
    QTest::newRow("no answer: the most recently used")
        << three << "" << QStringList{} << "Chromium/Native Default";
    QTest::newRow("mimeapps.list: Firefox")
        << three + QStringList{list(mimeapps, https, "firefox.desktop;")} << "" << QStringList{}
        << "Firefox/Native default-release";
    // The first desktop file in the handler list that has profiles here decides, and later ones
    // are not used.
    QTest::newRow("mimeapps.list: the Flatpak Firefox, the first of its handlers")
        << three +
               QStringList{list(mimeapps, https, "org.mozilla.firefox.desktop;chromium.desktop;")}
        << "" << QStringList{} << "Firefox/Flatpak default-release";
    // Only the http key is set, and its value has no trailing ';'.
    QTest::newRow("mimeapps.list: http when https is not named")
        << three + QStringList{list(mimeapps, "x-scheme-handler/http", "firefox.desktop")} << ""
        << QStringList{} << "Firefox/Native default-release";
    // With desktops kde then gnome, there is no kde-mimeapps.list, and gnome-mimeapps.list
    // outranks the plain mimeapps.list.
    QTest::newRow("the desktop's own list first")
        << three + QStringList{list(mimeapps, https, "firefox.desktop"),
                               list("~/.config/gnome-mimeapps.list", https, "chromium.desktop")}
        << "" << QStringList{"kde", "gnome"} << "Chromium/Native Default";
    // The list under the config dirs names Chromium and beats the lists under the data home and
    // data dirs, as the expected Chromium shows.
    QTest::newRow("the user's lists before the system's")
        << three +
               QStringList{list("~/etc/xdg/mimeapps.list", https, "chromium.desktop"),
                           list("~/.local/share/applications/mimeapps.list", https,
                                "org.mozilla.firefox.desktop"),
                           list("~/usr/share/applications/mimeapps.list", https, "firefox.desktop")}
        << "" << QStringList{} << "Chromium/Native Default";
    // The handler names a package with no profiles in this tree, and the Native Firefox is chosen
    // over the Flatpak one.
    QTest::newRow("a browser without profiles here: the same browser otherwise packaged")
        << three + QStringList{list(mimeapps, https, "firefox_firefox.desktop")} << ""
        << QStringList{} << "Firefox/Native default-release";
    // A desktop file that maps to no known browser is treated as no answer.
    QTest::newRow("a browser this layer does not know: the most recently used")
        << three + QStringList{list(mimeapps, https, "org.gnome.Epiphany.desktop")} << ""
        << QStringList{} << "Chromium/Native Default";
    // The script answers only to "get default-web-browser" and exits 1 otherwise. Its answer beats
    // a mimeapps.list that names Chromium.
    QTest::newRow("xdg-settings before mimeapps.list")
        << three + QStringList{list(mimeapps, https, "chromium.desktop")}
        << "[ \"$1 $2\" = \"get default-web-browser\" ] || exit 1\n"
           "echo org.mozilla.firefox.desktop"
        << QStringList{} << "Firefox/Flatpak default-release";
    // A non-zero exit discards the output, so "chromium.desktop" is not used.
    QTest::newRow("xdg-settings fails: mimeapps.list")
        << three + QStringList{list(mimeapps, https, "firefox.desktop")}
        << "echo chromium.desktop; exit 3" << QStringList{} << "Firefox/Native default-release";
    // The script writes its pid and then execs sleep, so the recorded pid becomes the sleeping
    // process. The search must give up and end it, which usersBrowser checks.
    QTest::newRow("xdg-settings does not answer in time: mimeapps.list")
        << three + QStringList{list(mimeapps, https, "firefox.desktop")}
        << "echo $$ > \"$(dirname \"$0\")/pid\"\nexec /bin/sleep 60" << QStringList{}
        << "Firefox/Native default-release";
    // With one installation the script would leave a pid file if run, and usersBrowser checks that
    // none exists.
    QTest::newRow("one installation answers by itself: nothing is asked")
        << Firefox("~/.mozilla/firefox") + QStringList{list(mimeapps, https, "chromium.desktop")}
        << "echo $$ > \"$(dirname \"$0\")/pid\"\necho chromium.desktop" << QStringList{}
        << "Firefox/Native default-release";
}

void TestBrowserProfiles::usersBrowser() {
    QFETCH(QStringList, tree);
    QFETCH(QString, standIn);
    QFETCH(QStringList, desktops);
    QFETCH(QString, expected);
    QTemporaryDir home;
    Build(home.path(), tree);
    StandIn(home.path(), standIn);
    posix::BrowserEnvironment env = Environment(home.path());
    for (const QString& desktop : desktops)
        env.desktops.push_back(desktop.toStdString());

    // env carries the row's desktops, while its search path holds only root/bin, so the only
    // xdg-settings found is the row's script.
    const std::optional<BrowserProfile> browser = posix::FindUsersBrowser(env);
    const QString pidFile = home.filePath("bin/pid");
    // Running is checked before Stop, and Stop comes before any QVERIFY. A failing check then
    // still leaves no sleep process behind, and a process left by the search is still seen.
    const bool leftRunning = Running(pidFile);
    Stop(pidFile);
    QVERIFY(browser);
    QCOMPARE(Who(*browser), expected);
    QVERIFY2(!leftRunning, "xdg-settings was left running");
    // Only this row expects the script never to run, so only here is the absence of the pid file
    // asserted.
    if (QTest::currentDataTag() ==
        QByteArray("one installation answers by itself: nothing is asked"))
        QVERIFY(!QFileInfo::exists(pidFile));
}

// xdg-settings that does not end is ended with what it started, once its time is up; one that
// answers while something it started holds its output open is taken at its word.
void TestBrowserProfiles::desktopAnswerIsBounded() {
    QTemporaryDir home;
    // The script starts a background sleep, records its pid in "child" and its own in "pid", then
    // execs a sleep, so it never ends. With a 300 ms limit the answer is empty. QTRY_VERIFY polls,
    // since the child may end a little after the call returns.
    StandIn(home.path(), "/bin/sleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\n"
                         "echo $$ > \"$(dirname \"$0\")/pid\"\nexec /bin/sleep 60");
    const std::vector<fs::path> path = {fs::path(home.filePath("bin").toStdString())};
    QCOMPARE(posix::DesktopBrowser(path, std::chrono::milliseconds(300)), std::string());
    QVERIFY(!Running(home.filePath("bin/pid")));
    QTRY_VERIFY(!Running(home.filePath("bin/child")));

    // The old child file is removed so the next Stop reads only the new script's child.
    QFile::remove(home.filePath("bin/child"));
    // The script prints a padded answer and a second line, then ends while its background sleep
    // still holds the output. Only the first line, trimmed, is expected.
    StandIn(home.path(), "/bin/sleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\n"
                         "echo '  brave-browser.desktop  '\necho zweite Zeile");
    const std::string answer = posix::DesktopBrowser(path, std::chrono::milliseconds(10'000));
    // Kills the background sleep the second script left, before the comparison can fail.
    Stop(home.filePath("bin/child"));
    QCOMPARE(answer, std::string("brave-browser.desktop"));

    // A search path without xdg-settings gives an empty answer.
    QCOMPARE(posix::DesktopBrowser({fs::path(home.filePath("nowhere").toStdString())},
                                   std::chrono::milliseconds(300)),
             std::string());
}

void TestBrowserProfiles::places_data() {
    // expected holds each place's label in the order BrowserPlaces returns them.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("expected");

    // The cache place appears because cache2 exists in the profile's cache folder. With a single
    // profile its label carries no profile name.
    QTest::newRow("one Firefox profile with its cache")
        << Firefox("~/.mozilla/firefox") +
               QStringList{"~/.cache/mozilla/firefox/x.default-release/cache2/"}
        << QStringList{"Firefox – Profil default-release", "Firefox – Cache"};
    // Only b.default-release has a cache, and with two profiles the cache label names its profile.
    QTest::newRow("two profiles, one cache")
        << QStringList{"~/.mozilla/firefox/profiles.ini=" + TwoFirefoxProfiles,
                       "~/.mozilla/firefox/a.default/", "~/.mozilla/firefox/b.default-release/",
                       "~/.cache/mozilla/firefox/b.default-release/cache2/"}
        << QStringList{"Firefox – Profil default", "Firefox – Profil default-release",
                       "Firefox – Cache default-release"};
    // The packaging appears in parentheses in each label, and neither installation gets a cache
    // place.
    QTest::newRow("Snap and Flatpak, without caches")
        << Firefox("~/snap/firefox/common/.mozilla/firefox") +
               Firefox("~/.var/app/org.mozilla.firefox/.mozilla/firefox")
        << QStringList{"Firefox (Snap) – Profil default-release",
                       "Firefox (Flatpak) – Profil default-release"};
    // A person's name is shown only where it differs from the folder's name, and its newline
    // becomes a space. Chromium's cache label carries no profile name here either.
    QTest::newRow("Chromium and Brave")
        << QStringList{"~/.config/chromium/Default/", "~/.cache/chromium/Default/Cache/",
                       "~/.config/BraveSoftware/Brave-Browser/Local State={\"profile\":{"
                       "\"info_cache\":{\"Default\":{\"name\":\"Default\"},\"Profile 1\":"
                       "{\"name\":\"Anna\\nBerger\"}}}}",
                       "~/.config/BraveSoftware/Brave-Browser/Default/",
                       "~/.config/BraveSoftware/Brave-Browser/Profile 1/"}
        << QStringList{"Chromium – Default", "Chromium – Cache", "Brave – Default",
                       "Brave – Profile 1 (Anna Berger)"};
}

void TestBrowserProfiles::places() {
    QFETCH(QStringList, tree);
    QFETCH(QStringList, expected);
    QTemporaryDir home;
    Build(home.path(), tree);
    QStringList labels;
    // Every place is checked to be an existing folder, as well as by its label.
    for (const posix::BrowserPlace& place :
         posix::BrowserPlaces(posix::FindBrowserProfiles(Environment(home.path())))) {
        labels << QString::fromStdString(place.label);
        QVERIFY(QFileInfo(QString::fromStdString(place.folder)).isDir());
    }
    QCOMPARE(labels, expected);
}

// The first start points the three values at the user's browser, from the process's own
// $HOME, $XDG_CACHE_HOME, $PATH and $XDG_CURRENT_DESKTOP.
void TestBrowserProfiles::firstStart_data() {
    // Tree paths are relative to the prefix, like the relative expected paths handed to
    // BrowserFolders.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<QStringList>("expected"); // relative to the prefix, or the defaults

    // No browser leaves the three values at PrefixDefaults, compared as they are.
    QTest::newRow("no browser") << QStringList{} << "" << PrefixDefaults;
    QTest::newRow("Firefox") << Firefox("~/home/.mozilla/firefox") << ""
                             << QStringList{"home/.mozilla/firefox/x.default-release",
                                            "cache/mozilla/firefox/x.default-release",
                                            "home/.mozilla/firefox/x.default-release"};
    // The tree lies under ~/config, not ~/home/.config, and is still found.
    QTest::newRow("Chromium") << Chromium("~/config/chromium") << ""
                              << QStringList{"config/chromium/Default", "cache/chromium/Default",
                                             "config/chromium/Default/Network"};
    // The script names Firefox, although Chromium's 1700000200 is later than Firefox's 1700000100.
    QTest::newRow("Firefox and Chromium, the desktop names Firefox")
        << Firefox("~/home/.mozilla/firefox", "places.sqlite=x@1700000100") +
               Chromium("~/config/chromium", "Bookmarks={}@1700000200")
        << "echo firefox.desktop"
        << QStringList{"home/.mozilla/firefox/x.default-release",
                       "cache/mozilla/firefox/x.default-release",
                       "home/.mozilla/firefox/x.default-release"};
    // No script; xfce-mimeapps.list matches XDG_CURRENT_DESKTOP=XFCE and names the Flatpak
    // Chromium, although Firefox has the later time.
    QTest::newRow("Firefox and a Flatpak Chromium, the desktop's list names Chromium")
        << Firefox("~/home/.mozilla/firefox", "places.sqlite=x@1700000300") +
               Chromium("~/home/.var/app/org.chromium.Chromium/config/chromium") +
               QStringList{"~/config/xfce-mimeapps.list=[Default Applications]\n"
                           "x-scheme-handler/https=org.chromium.Chromium.desktop\n"}
        << ""
        << QStringList{"home/.var/app/org.chromium.Chromium/config/chromium/Default",
                       "home/.var/app/org.chromium.Chromium/cache/chromium/Default",
                       "home/.var/app/org.chromium.Chromium/config/chromium/Default/Network"};
}

void TestBrowserProfiles::firstStart() {
    QFETCH(QStringList, tree);
    QFETCH(QString, standIn);
    QFETCH(QStringList, expected);
    // The tree, the script and both variables are all in place before the first ShellFolders read.
    TestPrefix prefix;
    Build(prefix.Path(), tree);
    StandIn(prefix.Path(), standIn);
    // $PATH holds only the prefix's bin, so no xdg-settings of the host is found.
    ScopedVariable path("PATH", prefix.HostPath("bin").toUtf8());
    // XFCE is set for every row, so the host's desktop has no part in the result.
    ScopedVariable desktop("XDG_CURRENT_DESKTOP", "XFCE");

    const QStringList values = ShellFolders();
    // A defaults row is compared as it is; any other row becomes Z: paths through BrowserFolders.
    QCOMPARE(values, expected == PrefixDefaults ? expected : BrowserFolders(prefix, expected));
    // The prefix's own folders are there all the same.
    for (const QString& folder : PrefixDefaults)
        QVERIFY(QFileInfo(QString::fromStdString(posix::HostPath(folder.toStdString()))).isDir());
}

// A browser found after the first start: values still at their first start's default, whose
// prefix folder is empty, follow it; whatever the user did with a value stays.
void TestBrowserProfiles::laterStart_data() {
    // An empty string leaves the value alone, and "<deleted>" removes it before the later start.
    QTest::addColumn<QString>("favorites"); // written before the later start; empty: untouched
    // A path created inside the prefix's Favoriten folder, so that folder is no longer empty.
    QTest::addColumn<QString>("fileInFavoriten");
    QTest::addColumn<QStringList>("expected"); // "browser" follows, anything else as it is

    QTest::newRow("untouched") << ""
                               << "" << QStringList{"browser", "browser", "browser"};
    QTest::newRow("set by the user")
        << "C:\\sicher\\eigene"
        << "" << QStringList{"C:\\sicher\\eigene", "browser", "browser"};
    // The default path written in lower case counts as the user's own choice and is kept.
    QTest::newRow("set by the user, the default in other letters")
        << "c:\\windows\\favoriten"
        << "" << QStringList{"c:\\windows\\favoriten", "browser", "browser"};
    // The exact default still follows the browser.
    QTest::newRow("set by the user to the default")
        << "C:\\WINDOWS\\Favoriten"
        << "" << QStringList{"browser", "browser", "browser"};
    // A file in the default folder keeps favourites where it is, while cache and cookies still
    // follow.
    QTest::newRow("a file in the prefix's Favoriten")
        << ""
        << "Links/Suche.url" << QStringList{"C:\\WINDOWS\\Favoriten", "browser", "browser"};
    // An empty subfolder is enough to make the Favoriten folder count as used.
    QTest::newRow("an empty folder in the prefix's Favoriten")
        << ""
        << "Links/" << QStringList{"C:\\WINDOWS\\Favoriten", "browser", "browser"};
    // A deleted value stays deleted and reads as an empty string.
    QTest::newRow("deleted by the user") << "<deleted>"
                                         << "" << QStringList{"", "browser", "browser"};
}

void TestBrowserProfiles::laterStart() {
    QFETCH(QString, favorites);
    QFETCH(QString, fileInFavoriten);
    QFETCH(QStringList, expected);
    TestPrefix prefix;
    // The first start finds no browser, so all three values hold the defaults.
    QCOMPARE(ShellFolders(), PrefixDefaults);
    if (favorites == "<deleted>")
        DeleteRegValue(HKEY_CURRENT_USER, ShellFoldersKey, value::favorites);
    else if (!favorites.isEmpty())
        WriteRegString(HKEY_CURRENT_USER, ShellFoldersKey, value::favorites, favorites);
    if (!fileInFavoriten.isEmpty())
        MakeTree(prefix.HostPath("drive_c/WINDOWS/Favoriten"), {fileInFavoriten});
    // Chromium appears only after the first start has written the defaults.
    Build(prefix.Path(), Chromium("~/config/chromium"));

    // The store is closed after the writes and the new tree are in place, so the read that follows
    // sees them.
    posix::RegistryStore::Close();
    const QStringList browser =
        BrowserFolders(prefix, {"config/chromium/Default", "cache/chromium/Default",
                                "config/chromium/Default/Network"});
    // Each "browser" marker in the row's copy is replaced with Chromium's value for that position.
    for (int i = 0; i < 3; ++i)
        if (expected[i] == "browser")
            expected[i] = browser[i];
    QCOMPARE(ShellFolders(), expected);
}

// Values that follow a browser already stay with it when another one appears.
void TestBrowserProfiles::laterStartKeepsAnEarlierBrowser() {
    TestPrefix prefix;
    // Firefox is the only browser, so the first start points all three values at it.
    Build(prefix.Path(), Firefox("~/home/.mozilla/firefox", "places.sqlite=x@1700000100"));
    const QStringList firefox = BrowserFolders(prefix, {"home/.mozilla/firefox/x.default-release",
                                                        "cache/mozilla/firefox/x.default-release",
                                                        "home/.mozilla/firefox/x.default-release"});
    QCOMPARE(ShellFolders(), firefox);
    // Chromium at 1700000200 is more recent than Firefox at 1700000100 and would win by recency
    // alone.
    Build(prefix.Path(), Chromium("~/config/chromium", "Bookmarks={}@1700000200"));
    posix::RegistryStore::Close();
    QCOMPARE(ShellFolders(), firefox);
}

// "AutoPfad", "Kopieren" and "Rücksichern" as a user clicks them: the backup holds the
// profile, and restoring it puts back a bookmark database the user lost.
void TestBrowserProfiles::backupAndRestoreTheProfile() {
    TestPrefix prefix;
    const QString profile = prefix.HostPath("home/.mozilla/firefox/x.default-release");
    // The tree adds prefs.js, a bookmark backup and a cache file; the cache file lies outside the
    // profile folder.
    Build(prefix.Path(), Firefox("~/home/.mozilla/firefox", "places.sqlite=Lesezeichen") +
                             QStringList{"~/home/.mozilla/firefox/x.default-release/prefs.js=p",
                                         "~/home/.mozilla/firefox/x.default-release/"
                                         "bookmarkbackups/b.jsonlz4=b",
                                         "~/cache/mozilla/firefox/x.default-release/cache2/e=c"});
    // The profile's listing before the backup, which both the copy and the restored profile must
    // match.
    const QStringList original = Listing(profile);
    Form1 f;
    // Without ConnectEvents the clicks below would reach no handler.
    ConnectEvents(f);
    f.show();
    f.SSTab1->SetTab(0);

    QTest::mouseClick(f.Command3, Qt::LeftButton); // AutoPfad
    // AutoPfad fills Text1 with the profile's Z: path as the source and Text2 with the backup
    // folder.
    QCOMPARE(f.Text1->text(), OnDriveZ(profile));
    QCOMPARE(f.Text2->text(), FavouritesBackup);
    // The answers are queued before the click, so the dialogs the copy shows take IDYES and then
    // IDOK in order.
    seams::QueueAnswer(IDYES);
    seams::QueueAnswer(IDOK);
    QTest::mouseClick(f.Command1, Qt::LeftButton); // Kopieren
    // The backup on the host matches the profile exactly, so the cache file is not part of it.
    QCOMPARE(Listing(prefix.HostPath("drive_c/sicher/favoriten")), original);

    QVERIFY(QFile::remove(profile + "/places.sqlite"));
    // Rücksichern swaps the fields: the backup becomes the source and the profile the target.
    QTest::mouseClick(f.Command4, Qt::LeftButton); // Rücksichern
    QCOMPARE(f.Text1->text(), FavouritesBackup);
    QCOMPARE(f.Text2->text(), OnDriveZ(profile));
    seams::QueueAnswer(IDYES);
    seams::QueueAnswer(IDOK);
    QTest::mouseClick(f.Command1, Qt::LeftButton);
    // The restored profile lists the same as before, places.sqlite included.
    QCOMPARE(Listing(profile), original);

    // The cache's "AutoPfad" names the profile's cache folder.
    f.SSTab1->SetTab(5);
    // The cache tab's AutoPfad writes into Text10 rather than Text1.
    QTest::mouseClick(f.Command18, Qt::LeftButton);
    QCOMPARE(f.Text10->text(),
             OnDriveZ(prefix.HostPath("cache/mozilla/firefox/x.default-release")));
}

// QTEST_MAIN creates the application and runs every private slot of the class in order.
QTEST_MAIN(TestBrowserProfiles)
#include "test_browser_profiles.moc"
