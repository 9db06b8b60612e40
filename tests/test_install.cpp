// The program as a desktop installs it: `cmake --install` under any prefix with the files a
// desktop looks for, valid; the changer found wherever the program is installed; valid
// autostart entries; and the per-user install from a signed release, with what it refuses.

#include "TestPrefix.h"

#include "app/Events.h"
#include "update/agent/ChangerPath.h"
#include "window/Form1.h"

#include "advapi32/autostart_mirror.h"
#include "seams/seams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Drives the build's install tools as child processes and checks what they leave behind: `cmake
// --install` into temporary prefixes, the changer lookup through ChangerPath, the autostart entry
// the form writes, and tzo-install-user run on a release that tzo-release signs. initTestCase must
// run first, because it makes the two minisign key pairs and the shared release in work_ that the
// later tests read. Run merges stdout and stderr, so a failure prints the tool's whole message.
// VALIDATE hands files to the desktop's own validators and skips the test when a validator is
// absent. Each test works in its own QTemporaryDir, so rows do not see each other's files.
const QString AppId = QStringLiteral("example.kelvarinth.tresolino");
// Square icon edges in pixels. installedTree and userInstall expect one PNG per size, for example
// 48 gives hicolor/48x48/apps/<AppId>.png, and that image must be exactly 48 by 48.
const QList<int> IconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// Result of one child process. exitCode stays -1 after a timeout or an abnormal exit, so a check
// for 0 or 1 fails in those cases too; output holds stdout and stderr together.
struct Outcome {
    int exitCode = -1;
    QString output;
};

// An empty folder means the process starts in the current working directory.
Outcome Run(const QString& program, const QStringList& args,
            const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
            const QString& folder = {}) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // Closing stdin at once means a tool that reads input sees end of file instead of waiting out
    // the timeout.
    process.closeWriteChannel();
    // Waits at most 120 seconds. On timeout the process is killed and reaped, and the result
    // carries -1 and a message naming the program.
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        return {-1, program + " did not finish"};
    }
    // A crash gives -1 rather than QProcess's leftover exit code, so it can never pass as success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// Creates the parent folders, truncates any old file and writes data, returning false if the open
// fails or the write is short. With executable set, it adds only the owner's execute bit to the
// permissions the file already has, which the changer and uname scripts need.
bool Write(const QString& path, const QByteArray& data, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    return !executable || file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// Returns an empty array when the file cannot be opened, so a content check on a missing file
// fails instead of aborting.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The desktop's own checks of what we install; a missing tool skips the test.
#define VALIDATE(tool, args, file)                                                                 \
    do {                                                                                           \
        if (QStandardPaths::findExecutable(tool).isEmpty())                                        \
            QSKIP(tool " is not installed (tools/setup installs it)");                             \
        const Outcome checked = Run(tool, QStringList(args) << (file));                            \
        QVERIFY2(checked.exitCode == 0, qPrintable((file) + ":\n" + checked.output));              \
    } while (false)

// The per-user installer script, found relative to the fixtures folder the build defines.
const QString InstallUser = QStringLiteral(TZO_FIXTURES "/../../tools/tzo-install-user");

} // namespace

class TestInstall : public QObject {
    Q_OBJECT
    QTemporaryDir work_;
    // Set by initTestCase. userInstallRefuses damages only a copy, so userInstall still gets this
    // release intact.
    QString release_; // made by tools/tzo-release from the build's program folder

    // Points HOME at a scratch folder and drops XDG_DATA_HOME, so the XDG default of
    // home/.local/share applies. That is where the tests look for menu entries and icons.
    QProcessEnvironment UserEnvironment(const QString& home) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.remove("XDG_DATA_HOME");
        return env;
    }
    // Installs release for that home, with -p naming the public key file the signatures are
    // checked against.
    Outcome InstallFor(const QString& home, const QString& release, const QString& key) const {
        return Run(InstallUser, {"-p", key, release}, UserEnvironment(home));
    }

  private slots:
    // Makes two password-less (-W) minisign key pairs in work_. k signs the release, and o serves
    // as the wrong key. tzo-release then builds version 1.0.2 with serial 2 from the build's
    // program folder. It runs in work_ so that the relative k.key resolves there.
    void initTestCase() {
        QVERIFY(work_.isValid());
        const Outcome key =
            Run("minisign", {"-G", "-W", "-p", "k.pub", "-s", "k.key"}, {}, work_.path());
        QVERIFY2(key.exitCode == 0, qPrintable(key.output));
        const Outcome other =
            Run("minisign", {"-G", "-W", "-p", "o.pub", "-s", "o.key"}, {}, work_.path());
        QVERIFY2(other.exitCode == 0, qPrintable(other.output));
        release_ = work_.filePath("release");
        const Outcome made = Run(TZO_FIXTURES "/../../tools/tzo-release",
                                 {"-k", "k.key", "-v", "1.0.2", "-s", "2", "-o", release_,
                                  TZO_BINARY_DIR "/program-folder"},
                                 QProcessEnvironment::systemEnvironment(), work_.path());
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
    }

    // Each row lists the executable files to create under a temporary prefix and the path
    // ChangerPath must return for prefix/bin. The last row expects the path beside bin even though
    // nothing exists there.
    void changerPath_data() {
        QTest::addColumn<QStringList>("changers"); // executable files below the prefix
        QTest::addColumn<QString>("found");
        QTest::newRow("beside the program, as a release has it")
            << QStringList{"bin/tzo-changer"} << "bin/tzo-changer";
        QTest::newRow("in libexec, as installed")
            << QStringList{"libexec/tresolino/tzo-changer"} << "libexec/tresolino/tzo-changer";
        QTest::newRow("both: the one beside")
            << QStringList{"bin/tzo-changer", "libexec/tresolino/tzo-changer"} << "bin/tzo-changer";
        QTest::newRow("neither: beside, where starting it fails")
            << QStringList{} << "bin/tzo-changer";
    }
    // ChangerPath gets the bin folder as the program's own folder. When both candidates exist, the
    // one in bin must win over libexec/tresolino.
    void changerPath() {
        QFETCH(QStringList, changers);
        QFETCH(QString, found);
        QTemporaryDir prefix;
        for (const QString& changer : changers)
            QVERIFY(Write(prefix.filePath(changer), "#!/bin/sh\n", true));
        // A file that cannot be started is no changer.
        QVERIFY(Write(prefix.filePath("libexec/tresolino/tzo-changer.txt"), ""));
        QCOMPARE(ChangerPath(prefix.filePath("bin")), prefix.filePath(found));
    }

    void installedTree_data() {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("usr") << "usr";
        QTest::newRow("a folder with blanks") << "opt/Tresolino Test";
    }
    // What `cmake --install` puts under a prefix, and the desktop's checks of it.
    void installedTree() {
        QFETCH(QString, prefix);
        QTemporaryDir root;
        // The prefix is made absolute under a fresh root, so each row installs into an empty tree.
        prefix = root.filePath(prefix);
        // Installs from the configured build folder; a nonzero exit fails with cmake's merged
        // output.
        const Outcome installed = Run("cmake", {"--install", TZO_BINARY_DIR, "--prefix", prefix});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));

        for (const char* program : {"bin/tzo", "bin/tzo-reg", "libexec/tresolino/tzo-changer"})
            QVERIFY2(QFileInfo(prefix + "/" + program).isExecutable(), program);
        // An installed tree has no changer beside bin, so the lookup must fall back to
        // libexec/tresolino.
        QCOMPARE(ChangerPath(prefix + "/bin"), prefix + "/libexec/tresolino/tzo-changer");
        for (int size : IconSizes) {
            const QString icon = prefix +
                                 QStringLiteral("/share/icons/hicolor/%1x%1/apps/").arg(size) +
                                 AppId + ".png";
            // A missing or unreadable file gives a QImage with null size, so this one comparison
            // catches both absence and a wrong size.
            QCOMPARE(QImage(icon).size(), QSize(size, size));
        }
        // Manual pages and the changelog compressed as Debian keeps them, the copyright in
        // the machine-readable form.
        for (const char* file :
             {"man/man1/tzo.1.gz", "man/man1/tzo-reg.1.gz", "doc/tresolino/changelog.gz"}) {
            // gzip -dc writes the decompressed text to stdout; a nonzero exit means the file is
            // missing or not gzip.
            const Outcome text = Run("gzip", {"-dc", prefix + "/share/" + file});
            QVERIFY2(text.exitCode == 0, file);
            // The changelog must open with its Debian header for version 1.0.2, and each man page
            // with a .TH title line.
            QVERIFY2(text.output.startsWith(QString(file).endsWith("changelog.gz")
                                                ? "tresolino (1.0.2) unstable; urgency="
                                                : ".TH "),
                     file);
        }
        QVERIFY(Read(prefix + "/share/doc/tresolino/copyright")
                    .startsWith("Format: https://www.debian.org/doc/packaging-manuals/"
                                "copyright-format/1.0/\n"));

        const QString entry = prefix + "/share/applications/" + AppId + ".desktop";
        const QString metainfo = prefix + "/share/metainfo/" + AppId + ".metainfo.xml";
        // The expected lines start with a newline, and most also end with one, so each key must
        // begin its own line and carry exactly this value.
        const QString entryText = QString::fromUtf8(Read(entry));
        QVERIFY(entryText.contains("\nGenericName=Datensicherung\n"));
        QVERIFY(entryText.contains("\nComment=Favoriten, Cache und Cookies des Browsers sichern"));
        // The installed entry names the bare program, found through PATH, while the per-user entry
        // in userInstall quotes the full path.
        QVERIFY(entryText.contains("\nExec=tzo\n"));
        QVERIFY(entryText.contains("\nIcon=" + AppId + "\n"));
        const QString metainfoText = QString::fromUtf8(Read(metainfo));
        QVERIFY(metainfoText.contains("Tresolino sichert die Favoriten"));
        QVERIFY(metainfoText.contains("<screenshot type=\"default\">"));
        VALIDATE("desktop-file-validate", {}, entry);
        // --no-net keeps appstreamcli's validation from reaching the network.
        VALIDATE("appstreamcli", QStringList({"validate", "--no-net"}), metainfo);
    }

    // The folder names carry characters that an Exec line in a desktop entry must quote or escape:
    // blanks, a non-ASCII letter, double quotes, $ and backticks, and %, which starts a field code
    // there.
    void autostartEntryValid_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "Tresolino";
        QTest::newRow("blank and umlaut") << "Mein Programm für Sicherungen";
        QTest::newRow("quote") << "Mein \"Tresolino\" 2";
        QTest::newRow("dollar and backtick") << "$HOME `id`";
        QTest::newRow("percent") << "100% sicher";
    }
    // The entry "Programm immer mit Windows® starten" writes passes the desktop's check.
    void autostartEntryValid() {
        QFETCH(QString, folder);
        TestPrefix prefix;
        // The program sits in the TestPrefix host tree under the row's folder name, so the entry's
        // Exec line has to carry that name.
        const QString program = prefix.HostPath("drive_c/Programme/" + folder + "/tzo");
        QVERIFY(Write(program, "", true));
        // Sets the module file name the code under test reads as its own path. It is reset right
        // after, so later tests do not inherit it.
        seams::SetModuleFileName(program.toStdString());
        {
            // Ticking Check4 through the connected events writes the autostart entry. The form is
            // destroyed at the end of this block, before the module name is reset.
            Form1 f;
            ConnectEvents(f);
            f.Check4->setChecked(true);
        }
        seams::SetModuleFileName({});
        // The entry's path comes from AutostartFile for stzo; the file must exist and then pass
        // desktop-file-validate.
        const QString entry = QString::fromStdString(posix::AutostartFile("stzo").string());
        QVERIFY(QFileInfo::exists(entry));
        VALIDATE("desktop-file-validate", {}, entry);
    }

    // A release the key did not sign, or that was changed after signing, installs nothing;
    // nor does one over a folder that another way of installing put there.
    void userInstallRefuses_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("signed by another key") << "key";
        QTest::newRow("package changed") << "package";
        QTest::newRow("version file changed") << "version";
        QTest::newRow("package signature missing") << "signature";
        QTest::newRow("a folder not installed by us") << "foreign";
    }
    // Each row copies the shared release, applies one fault and then runs the install. The
    // installer must exit with 1 and a message that starts with its own name, write no menu entry,
    // and leave .local/opt as it found it.
    void userInstallRefuses() {
        QFETCH(QString, fault);
        QTemporaryDir scratch;
        const QString release = scratch.filePath("release"), home = scratch.filePath("home");
        // Working on a copy keeps release_ intact for the other tests.
        QVERIFY(Run("cp", {"-R", release_, release}).exitCode == 0);
        // The package is the first .tar in the release; value(0) gives an empty name when there is
        // none, which the next check rejects.
        const QString package = QDir(release).entryList({"*.tar"}).value(0);
        QVERIFY(!package.isEmpty());
        QString key = work_.filePath("k.pub");
        if (fault == "key") {
            key = work_.filePath("o.pub");
        } else if (fault == "package") {
            QByteArray data = Read(release + "/" + package);
            // Flips the lowest bit of the middle byte, a change that leaves the file size
            // unchanged.
            data[data.size() / 2] = char(data[data.size() / 2] ^ 1);
            QVERIFY(Write(release + "/" + package, data));
        } else if (fault == "version") {
            // Changes version.txt after tzo-release signed the release, for example 1.0.2 becomes
            // 1.0.3.
            QVERIFY(
                Write(release + "/version.txt",
                      Read(release + "/version.txt").replace("version=1.0.2", "version=1.0.3")));
        } else if (fault == "signature") {
            // Removes the package's detached .minisig, so there is no signature to check.
            QVERIFY(QFile::remove(release + "/" + package + ".minisig"));
        } else {
            // Puts a file, but no .tzo-install marker, into the folder the installer targets.
            QVERIFY(Write(home + "/.local/opt/tresolino/eigenes", "bleibt"));
        }

        const Outcome outcome = InstallFor(home, release, key);
        // A refusal is exit code 1; a timeout or crash gives -1 and fails here as well.
        QVERIFY2(outcome.exitCode == 1, qPrintable(outcome.output));
        QVERIFY2(outcome.output.startsWith("tzo-install-user: "), qPrintable(outcome.output));
        QVERIFY(!QFileInfo::exists(home + "/.local/share/applications/" + AppId + ".desktop"));
        // Hidden entries count too. Nothing may be left under .local/opt except, in the foreign
        // row, the untouched folder with its one file.
        const QStringList left =
            QDir(home + "/.local/opt")
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(left, fault == "foreign" ? QStringList{"tresolino"} : QStringList{});
        if (fault == "foreign")
            QCOMPARE(QDir(home + "/.local/opt/tresolino").entryList(QDir::Files | QDir::Hidden),
                     QStringList{"eigenes"});
    }

    // On every machine the release tool and the install name the platform alike: a release made
    // there installs there (one table of names, with a stand-in uname as the machine).
    void userInstallOnEveryMachine_data() {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("platform");
        // Each row pairs what uname prints with the platform key that tzo-release must write into
        // version.txt, for example aarch64 becomes url.linux-arm64=.
        QTest::newRow("aarch64") << "aarch64"
                                 << "linux-arm64";
        QTest::newRow("i686") << "i686"
                              << "linux-i386";
        QTest::newRow("armv7l") << "armv7l"
                                << "linux-arm";
        QTest::newRow("ppc64le") << "ppc64le"
                                 << "linux-power64";
        QTest::newRow("x86_64") << "x86_64"
                                << "linux-x86_64";
    }
    void userInstallOnEveryMachine() {
        QFETCH(QString, machine);
        QFETCH(QString, platform);
        QTemporaryDir scratch;
        // A uname script that prints the row's machine goes into scratch/bin. That folder is put
        // first on PATH, so both the release tool and the installer read this machine name.
        QVERIFY(Write(scratch.filePath("bin/uname"), "#!/bin/sh\necho " + machine.toUtf8() + "\n",
                      true));
        QProcessEnvironment env = UserEnvironment(scratch.filePath("home"));
        env.insert("PATH", scratch.filePath("bin") + ":" + env.value("PATH"));
        const QString release = scratch.filePath("release");
        // The release is made with the same environment as the install, so both name the same
        // platform.
        const Outcome made = Run(TZO_FIXTURES "/../../tools/tzo-release",
                                 {"-k", "k.key", "-v", "1.0.2", "-s", "2", "-o", release,
                                  TZO_BINARY_DIR "/program-folder"},
                                 env, work_.path());
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        // The leading newline and the trailing = pin the whole key on its own line, for example
        // url.linux-arm64=.
        QVERIFY(Read(release + "/version.txt").contains("\nurl." + platform.toUtf8() + "="));
        const Outcome installed = Run(InstallUser, {"-p", work_.filePath("k.pub"), release}, env);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        // Success means the program arrived, executable, in home/.local/opt/tresolino.
        QVERIFY(QFileInfo(scratch.filePath("home/.local/opt/tresolino/tzo")).isExecutable());
    }

    // The signature names the serial as the program spells it, so the release tool takes a
    // serial only in that spelling.
    void releaseSerial_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("taken");
        // 0 and digit strings without a leading zero are taken; a leading zero, a sign or a letter
        // is refused.
        QTest::newRow("a number") << "2026121601" << true;
        QTest::newRow("zero") << "0" << true;
        QTest::newRow("leading zeros") << "007" << false;
        QTest::newRow("a sign") << "+7" << false;
        QTest::newRow("not a number") << "7a" << false;
    }
    void releaseSerial() {
        QFETCH(QString, serial);
        QFETCH(bool, taken);
        QTemporaryDir scratch;
        const Outcome made = Run(TZO_FIXTURES "/../../tools/tzo-release",
                                 {"-k", "k.key", "-v", "1.0.2", "-s", serial, "-o",
                                  scratch.filePath("release"), TZO_BINARY_DIR "/program-folder"},
                                 QProcessEnvironment::systemEnvironment(), work_.path());
        // A refused serial exits with 1, writes no version.txt, and names the rule in its message.
        QCOMPARE(made.exitCode, taken ? 0 : 1);
        QCOMPARE(QFileInfo::exists(scratch.filePath("release/version.txt")), taken);
        if (!taken)
            QVERIFY2(made.output.contains("without leading zeros"), qPrintable(made.output));
    }

    // The install itself (the update of it is the update's end-to-end test): the program folder
    // marked as ours, the user's menu entry naming it, the icons; installing again replaces it.
    void userInstall() {
        QTemporaryDir scratch;
        // The home folder's name has a blank and an umlaut, so installed paths and the Exec line
        // must survive both.
        const QString home = scratch.filePath("Max Müller"), dest = home + "/.local/opt/tresolino";
        Outcome outcome = InstallFor(home, release_, work_.filePath("k.pub"));
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
        for (const char* file : {"tzo", "tzo-changer", "tzo-reg"})
            QVERIFY2(QFileInfo(dest + "/" + file).isExecutable(), file);
        // .tzo-install marks the folder as made by this installer. userInstallRefuses shows that a
        // folder without the marker is not replaced.
        QVERIFY(QFileInfo::exists(dest + "/.tzo-install"));
        // In a per-user install the changer sits beside the program, so ChangerPath on dest
        // returns dest/tzo-changer.
        QCOMPARE(ChangerPath(dest), dest + "/tzo-changer");

        const QString entry = home + "/.local/share/applications/" + AppId + ".desktop";
        // Exec holds the absolute program path in double quotes, since the home folder contains a
        // blank.
        QVERIFY(QString::fromUtf8(Read(entry)).contains("\nExec=\"" + dest + "/tzo\"\n"));
        VALIDATE("desktop-file-validate", {}, entry);
        for (int size : IconSizes)
            QCOMPARE(QImage(home +
                            QStringLiteral("/.local/share/icons/hicolor/%1x%1/apps/").arg(size) +
                            AppId + ".png")
                         .size(),
                     QSize(size, size));

        // A stray file from an earlier install must vanish when installing again, because the
        // folder is replaced, not merged.
        QVERIFY(Write(dest + "/alt", "von früher"));
        outcome = InstallFor(home, release_, work_.filePath("k.pub"));
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.output));
        QVERIFY(!QFileInfo::exists(dest + "/alt"));
        QVERIFY(QFileInfo(dest + "/tzo").isExecutable());
        // After the replacement only tresolino is left under .local/opt, with no other visible
        // folder beside it.
        QCOMPARE(QDir(home + "/.local/opt").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"tresolino"});
    }
};

QTEST_MAIN(TestInstall)
#include "test_install.moc"
