// The shell copy onto the file systems people back up to, each mounted for real by the test:
// FAT32 (fusefat), exFAT (exfat-fuse), NTFS (ntfs-3g), btrfs, xfs and ext4 (loop devices); and
// the Trash that replaced files go to on each of them, read back through GLib.

#include "CopyTree.h"
#include "TestMount.h"
#include "TestPrefix.h"

#include "copy/destination.h"
#include "platform/shell32.h"
#include "platform/user32.h"
#include "seams/seams.h"
#include "seams/seams_shellcopy.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

using seams::ShellAnswer;
using Kind = TestMount::Kind;

Q_DECLARE_METATYPE(TestMount::Kind)

namespace {

constexpr long kNanoseconds = 123456789; // which no file system but a Unix one keeps

void AddRows(std::initializer_list<Kind> kinds = {Kind::Fat, Kind::Exfat, Kind::Ntfs, Kind::Btrfs,
                                                  Kind::Xfs}) {
    QTest::addColumn<Kind>("kind");
    for (Kind kind : kinds)
        QTest::newRow(qPrintable(TestMount::Name(kind))) << kind;
}

// Files with times that no coarse file system keeps, a folder and a bigger file.
QStringList SourceTree(const QString& root) {
    const QStringList lines{"a.txt=A",     "b.txt=Bee", "Leer zeichen.url=U",
                            "sub/c.txt=C", "leer/",     "sub/tief/d.txt=D"};
    MakeTree(root, lines);
    QFile big(root + "/gross.bin");
    if (big.open(QIODevice::WriteOnly)) {
        QByteArray data(3 << 20, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        big.write(data);
    }
    big.close();
    for (const char* name : {"a.txt", "b.txt", "Leer zeichen.url", "sub/c.txt", "gross.bin"})
        SetTime(root + "/" + QString::fromUtf8(name), kTreeTime + 1, kNanoseconds);
    return Listing(root);
}

// The modification times below root, by name.
QMap<QString, timespec> Times(const QString& root) {
    QMap<QString, timespec> times;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        times.insert(QDir(root).relativeFilePath(path), Stat(path).st_mtim);
    }
    return times;
}

qint64 Apart(const timespec& a, const timespec& b) {
    return std::llabs((qint64(a.tv_sec) - qint64(b.tv_sec)) * 1000000000 +
                      (qint64(a.tv_nsec) - qint64(b.tv_nsec)));
}

int FilesPut(const std::string& from, const std::string& to) {
    int put = 0;
    seams::OnShellCopyFileDone([&](const std::string&) { return ++put, true; });
    const int result = ShellCopy(from, to);
    seams::OnShellCopyFileDone({});
    return result == 0 ? put : -1 - result;
}

// Where replaced files go: the home Trash for the prefix's own file system (ext4 here), the top
// folder's Trash for a mounted medium.
void AddTrashRows() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("home");
    QTest::newRow("ext4, home Trash") << Kind::Ext4 << true;
    for (Kind kind : {Kind::Ext4, Kind::Btrfs, Kind::Xfs, Kind::Fat, Kind::Exfat, Kind::Ntfs})
        QTest::newRow(qPrintable(TestMount::Name(kind))) << kind << false;
}

// A medium for the Trash tests: a folder on the prefix's file system, or a mounted one.
class Medium {
  public:
    Medium(const TestPrefix& prefix, Kind kind, bool home) {
        if (home) {
            root_ = prefix.HostPath("medium");
            QDir().mkpath(root_);
            trash_ = prefix.HostPath("data/Trash");
        } else {
            mount_ = std::make_unique<TestMount>(kind);
            root_ = mount_->Root();
            trash_ = root_ + "/.Trash-" + QString::number(geteuid());
        }
    }
    QString Unavailable() const { return mount_ ? mount_->Unavailable() : QString(); }
    QString Root() const { return root_; }
    QString Trash() const { return trash_; }
    // A file where the Trash's folder would be: the medium refuses the Trash.
    void Block() const {
        MakeTree(QFileInfo(trash_).path(), {QFileInfo(trash_).fileName() + "=x"});
    }

  private:
    std::unique_ptr<TestMount> mount_;
    QString root_, trash_;
};

#define MEDIUM(name, prefix)                                                                       \
    Medium name(prefix, kind, home);                                                               \
    if (!name.Unavailable().isEmpty())                                                             \
        QSKIP(qPrintable(TestMount::Name(kind) + ": " + name.Unavailable()));

// Why GLib cannot read the desktop's Trash here, or empty.
QString GioUnavailable() {
    for (const char* program : {"gio", "dbus-run-session"})
        if (QStandardPaths::findExecutable(program).isEmpty())
            return QString(program) + " is not installed (tools/setup installs it)";
    if (!QFileInfo::exists("/usr/libexec/gvfsd-trash"))
        return "GVfs is not installed (tools/setup installs it)";
    return {};
}

// gio trash with arguments in a session bus of its own, as the desktop's Trash runs it.
QString Gio(const QStringList& arguments, int* exitCode = nullptr) {
    QProcess gio;
    gio.setProcessChannelMode(QProcess::SeparateChannels);
    gio.start("dbus-run-session", QStringList{"--", "gio", "trash"} + arguments);
    if (!gio.waitForFinished(30000)) {
        gio.kill();
        gio.waitForFinished(5000);
    }
    if (exitCode)
        *exitCode = gio.exitStatus() == QProcess::NormalExit ? gio.exitCode() : -1;
    return QString::fromUtf8(gio.readAllStandardOutput());
}

// What the desktop's Trash lists from below a folder: each entry's original path with its URI.
// The machine's other Trash folders may hold anything, so only the case's own entries count.
QMultiMap<QString, QString> TrashList(const QString& folder) {
    QMultiMap<QString, QString> entries;
    for (const QString& line : Gio({"--list"}).split('\n', Qt::SkipEmptyParts))
        if (const QString original = line.section('\t', 1); original.startsWith(folder + '/'))
            entries.insert(original, line.section('\t', 0, 0));
    return entries;
}

// The Trash folder's entries as "name=contents" of each file, and "name?" for a file without its
// .trashinfo or the other way round.
QStringList TrashEntries(const QString& trash) {
    QStringList entries;
    const QDir files(trash + "/files"), info(trash + "/info");
    const auto all = QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString& name : files.entryList(all)) {
        QFile file(files.filePath(name));
        const bool read = file.open(QIODevice::ReadOnly);
        entries << name + (info.exists(name + ".trashinfo") && read ? "=" + file.readAll() : "?");
    }
    for (const QString& name : info.entryList(all))
        if (!files.exists(name.chopped(10)))
            entries << name.chopped(10) + "?";
    entries.sort();
    return entries;
}

QString Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("(fehlt)");
}

} // namespace

class TestShellCopyMedia : public QObject {
    Q_OBJECT

  private slots:
    void backupTwiceChangeAndRestore_data() { AddRows(); }
    void backupTwiceChangeAndRestore();
    void namesThatDifferInCaseOnly_data() { AddRows(); }
    void namesThatDifferInCaseOnly();
    void namesAndFilesTheDestinationCannotHold_data() { AddRows(); }
    void namesAndFilesTheDestinationCannotHold();
    void killedCopyLeavesNoTornFile_data();
    void killedCopyLeavesNoTornFile();
    void sourceChangedWhileRead_data();
    void sourceChangedWhileRead();
    void fullStickStopsWithOneMessage();
    void firstBackupSharesExtents_data() { AddRows({Kind::Btrfs, Kind::Xfs}); }
    void firstBackupSharesExtents();
    void replacedFilesAreInTheTrash_data() { AddTrashRows(); }
    void replacedFilesAreInTheTrash();
    void withoutTrashTheQuestionWarns_data() { AddTrashRows(); }
    void withoutTrashTheQuestionWarns();
    void yesToAllAsksAgainWhereNoTrash();
    void killedReplacementKeepsOldOrNew_data();
    void killedReplacementKeepsOldOrNew();
    void replacingCopyKilledAtRandom_data() { AddTrashRows(); }
    void replacingCopyKilledAtRandom();
};

#define MOUNT(name, kind, ...)                                                                     \
    TestMount name(kind __VA_OPT__(, ) __VA_ARGS__);                                               \
    if (!name.Unavailable().isEmpty())                                                             \
        QSKIP(qPrintable(TestMount::Name(kind) + ": " + name.Unavailable()));

void TestShellCopyMedia::backupTwiceChangeAndRestore() {
    QFETCH(Kind, kind);
    TestPrefix prefix;
    MOUNT(medium, kind);
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    const QString home = prefix.HostPath("drive_c/WINDOWS/Favoriten");
    const QString backup = medium.Root() + "/sicher";
    const QStringList original = SourceTree(home);
    const QMap<QString, timespec> originalTimes = Times(home);
    const std::string from = "C:\\WINDOWS\\Favoriten", to = Windows(backup);
    QVERIFY(!to.empty());

    // First backup: everything; the second: nothing written, nothing asked.
    QCOMPARE(FilesPut(from, to), 6);
    QCOMPARE(Listing(backup), original);
    const struct stat folder = Stat(backup + "/sub");
    QCOMPARE(FilesPut(from, to), 0);
    QVERIFY(seams::ShellQuestions().empty());
    QCOMPARE(Stat(backup + "/sub").st_ctim.tv_sec, folder.st_ctim.tv_sec);
    QCOMPARE(Stat(backup + "/sub").st_ctim.tv_nsec, folder.st_ctim.tv_nsec);

    // A changed file is replaced after the question.
    MakeTree(home, {"b.txt=Bienen@1710000000"});
    seams::QueueShellAnswer(ShellAnswer::Yes);
    QCOMPARE(FilesPut(from, to), 1);
    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    QVERIFY(Listing(backup).contains("b.txt=Bienen"));
    seams::ResetShellCopy();
    seams::ScriptShellAnswers();

    // Restore: what was lost comes back, what is there is found unchanged.
    const QStringList changed = Listing(home);
    QVERIFY(QFile::remove(home + "/a.txt"));
    QVERIFY(QDir(home + "/sub").removeRecursively());
    QCOMPARE(FilesPut(to, from), 3);
    QVERIFY(seams::ShellQuestions().empty());
    QCOMPARE(Listing(home), changed);
    const int64_t step = copy::ProbeDestination(medium.Root().toStdString()).timeStep;
    const QMap<QString, timespec> restoredTimes = Times(home);
    for (auto it = originalTimes.begin(); it != originalTimes.end(); ++it)
        if (it.key() != "b.txt")
            QVERIFY2(Apart(restoredTimes.value(it.key()), it.value()) < step, qPrintable(it.key()));
    // And the backup after the restore again writes nothing.
    QCOMPARE(FilesPut(from, to), 0);
    QCOMPARE(FilesPut(to, from), 0);
    QVERIFY(seams::ShellQuestions().empty());
}

void TestShellCopyMedia::namesThatDifferInCaseOnly() {
    QFETCH(Kind, kind);
    TestPrefix prefix;
    MOUNT(medium, kind);
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    const QString from = prefix.HostPath("drive_c/Bilder");
    MakeTree(from, {"Bild.JPG=gross", "bild.jpg=klein", "anders.jpg=A"});
    const bool folds = copy::ProbeDestination(medium.Root().toStdString()).foldsCase;
    const std::string to = Windows(medium.Root() + "/sicher");
    if (folds) {
        seams::QueueShellAnswer(ShellAnswer::Skip);
        QVERIFY(ShellCopy("C:\\Bilder", to) != 0);
        QCOMPARE(seams::ShellQuestions().size(), size_t(1));
        const QString text = QString::fromStdString(seams::ShellQuestions()[0].text);
        QVERIFY2(text.contains(QString::fromStdString(Windows(from + "/bild.jpg"))) &&
                     text.contains(QString::fromStdString(Windows(from + "/Bild.JPG"))),
                 qPrintable(text));
        QCOMPARE(Listing(medium.Root() + "/sicher"),
                 QStringList({"Bild.JPG=gross", "anders.jpg=A"}));
    } else {
        QCOMPARE(ShellCopy("C:\\Bilder", to), 0);
        QCOMPARE(Listing(medium.Root() + "/sicher"), Listing(from));
    }
}

void TestShellCopyMedia::namesAndFilesTheDestinationCannotHold() {
    QFETCH(Kind, kind);
    TestPrefix prefix;
    MOUNT(medium, kind);
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    const QString from = prefix.HostPath("drive_c/q");
    MakeTree(from,
             {"doppel:punkt.txt=1", "ende.=2", "gut.txt=3", "verweis->gut.txt", "Größe.txt=4"});
    const copy::Destination rules = copy::ProbeDestination(medium.Root().toStdString());
    QStringList refused;
    if (rules.windowsNames)
        refused << "doppel:punkt.txt"
                << "ende.";
    if (rules.asciiNames)
        refused << "Größe.txt";
    if (!rules.links)
        refused << "verweis";
    if (rules.largestFile) {
        QFile huge(from + "/riesig.iso");
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(4) << 30));
        refused << "riesig.iso";
    }
    for (int i = 0; i < refused.size(); ++i)
        seams::QueueShellAnswer(ShellAnswer::Skip);

    const int result = ShellCopy("C:\\q", Windows(medium.Root() + "/sicher"));
    QCOMPARE(result == 0, refused.isEmpty());
    QCOMPARE(seams::ShellQuestions().size(), size_t(refused.size()));
    QStringList asked;
    for (const seams::ShellQuestion& question : seams::ShellQuestions()) {
        const QString text = QString::fromStdString(question.text);
        QVERIFY2(text.contains(" kann nicht kopiert werden: ") &&
                     text.contains(QRegularExpression("Dateisystem des Ziels")),
                 qPrintable(text));
        const QString path = text.section('"', 1, 1);
        asked << path.mid(qMax(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
    }
    asked.sort();
    refused.sort();
    QCOMPARE(asked, refused);
    const QStringList copied = Listing(medium.Root() + "/sicher");
    QVERIFY(copied.contains("gut.txt=3"));
    QCOMPARE(copied.size(), 5 + (rules.largestFile ? 1 : 0) - refused.size());
}

void TestShellCopyMedia::killedCopyLeavesNoTornFile_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("asUser"); // the copy as a process of an unprivileged user
    for (Kind kind : {Kind::Fat, Kind::Exfat, Kind::Ntfs, Kind::Btrfs, Kind::Xfs})
        QTest::newRow(qPrintable(TestMount::Name(kind))) << kind << false;
    // Kernel file systems, which a user can reach; both write new files unnamed.
    for (Kind kind : {Kind::Btrfs, Kind::Xfs})
        QTest::newRow(qPrintable(TestMount::Name(kind) + ", as a user")) << kind << true;
}

void TestShellCopyMedia::killedCopyLeavesNoTornFile() {
    QFETCH(Kind, kind);
    QFETCH(bool, asUser);
    TestPrefix prefix;
    MOUNT(medium, kind, 160);
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    const QString from = prefix.HostPath("drive_c/q");
    QStringList lines;
    for (int i = 0; i < 150; ++i)
        lines << QString("f%1/d%2.txt=").arg(i % 7).arg(i) +
                     QString(20000 + i, QChar('a' + i % 26));
    MakeTree(from, lines);
    for (int i = 0; i < 2; ++i) {
        QFile big(from + QString("/gross%1.bin").arg(i));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(3 << 20, char('x' + i)));
    }
    const QStringList source = Listing(from);
    QString backups = medium.Root();
    if (asUser) {
        // nobody reads the prefix and the source, and writes below backups.
        backups += "/nutzer";
        QVERIFY(QDir().mkpath(backups));
        for (const QString& folder : {prefix.Path(), QFileInfo(medium.Root()).path()})
            QVERIFY(chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(chown(QFile::encodeName(backups).constData(), 65534, 65534) == 0);
    }
    const auto start = [&](QProcess& child, const QString& backup) {
        const QStringList copy{TZO_SHELLCOPY_CHILD, "C:\\q",
                               QString::fromStdString(Windows(backup))};
        if (asUser)
            child.start("setpriv",
                        QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + copy);
        else
            child.start(copy[0], copy.mid(1));
        return child.waitForStarted(10000);
    };
    const bool unnamed = copy::ProbeDestination(medium.Root().toStdString()).unnamedFiles;
    // How long a whole copy takes here, so that the kills land inside one.
    QElapsedTimer timer;
    timer.start();
    QProcess whole;
    QVERIFY(start(whole, backups + "/ganz"));
    QVERIFY(whole.waitForFinished(60000));
    QCOMPARE(whole.exitCode(), 0);
    const int took = int(timer.elapsed());
    QCOMPARE(Listing(backups + "/ganz"), source);

    QRandomGenerator random(QRandomGenerator::global()->generate());
    int interrupted = 0;
    for (int round = 0; round < 5; ++round) {
        const QString backup = backups + QString("/k%1").arg(round);
        QProcess child;
        QVERIFY(start(child, backup));
        QTest::qWait(took / 10 + int(random.bounded(took / 2 + 1)));
        // A copy that was quicker than the kill must have done its work.
        const bool ended = child.state() == QProcess::NotRunning;
        child.kill();
        QVERIFY(ended || child.waitForFinished(10000));
        if (ended)
            QCOMPARE(child.exitCode(), 0);
        interrupted += ended ? 0 : 1;
        // Every file under its final name is whole; what is not yet lies in a new folder that
        // still has its temporary name.
        for (const QString& line : Listing(backup))
            if (!line.startsWith(".tzo-") && !line.section('/', -1).startsWith(".tzo-"))
                QVERIFY2(source.contains(line), qPrintable(line.left(40)));
        // A first backup leaves only staged folders, and where files are written unnamed
        // nothing else, to clean up.
        for (const QString& left : Temporaries(backup))
            QVERIFY2(QFileInfo(left).isDir() ? QFileInfo(left).path() == backup : !unnamed,
                     qPrintable(left));
        if (asUser) {
            QProcess again;
            QVERIFY(start(again, backup));
            QVERIFY(again.waitForFinished(60000));
            QCOMPARE(again.exitCode(), 0);
            QCOMPARE(Temporaries(backup), QStringList());
            QCOMPARE(Listing(backup), source);
            continue;
        }

        // Where a rename loses the time (fusefat), a kill between the rename and setting the
        // time again leaves a whole file with the wrong time: put right, not asked about.
        QCOMPARE(ShellCopy("C:\\q", Windows(backup)), 0);
        QVERIFY(seams::ShellQuestions().empty());
        // Nothing of the killed copy is left anywhere, the probe's names included.
        QCOMPARE(Temporaries(medium.Root()), QStringList());
        QCOMPARE(Listing(backup), source);
        QCOMPARE(FilesPut("C:\\q", Windows(backup)), 0);
    }
    QVERIFY2(interrupted > 0, "every copy ended before it was killed");
}

// A source file that changes while it is copied, as a log or a database does: read again, the
// backup holds its new version whole, with its time, so that the next copy has nothing to do;
// the medium is undamaged.
void TestShellCopyMedia::sourceChangedWhileRead_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("times"); // the first reads it follows
    for (Kind kind : {Kind::Fat, Kind::Exfat, Kind::Ntfs, Kind::Btrfs, Kind::Xfs})
        for (const auto& [change, times] :
             {std::pair{"appended", 1}, {"truncated", 1}, {"rewritten", 1}, {"growing", 3}})
            QTest::newRow(qPrintable(TestMount::Name(kind) + ", " + change))
                << kind << QString(change) << times;
}

void TestShellCopyMedia::sourceChangedWhileRead() {
    QFETCH(Kind, kind);
    QFETCH(QString, change);
    QFETCH(int, times);
    TestPrefix prefix;
    MOUNT(medium, kind);
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    const QString from = prefix.HostPath("drive_c/q"), backup = medium.Root() + "/sicher";
    MakeTree(from, {"a.txt=A", "sub/klein.log=" + QString(3000, 'k'),
                    "sub/gross.log=" + QString(300000, 'g'), "sub/z.txt=Z"});
    QMap<QString, int> changes; // of each file; the copy's workers read two at once
    std::mutex changesLock;
    seams::OnShellCopyFileRead([&](const std::string& source) {
        const QString path = QString::fromStdString(source);
        int changed = 0;
        {
            const std::lock_guard lock(changesLock);
            if (!path.endsWith(".log") || changes.value(path) == times)
                return;
            changed = ++changes[path];
        }
        QFile file(path);
        if (change == "appended" || change == "growing") {
            QVERIFY(file.open(QIODevice::Append));
            file.write(QByteArray(1000 * changed, 'n'));
        } else if (change == "truncated") {
            QVERIFY(file.resize(10));
        } else {
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.write(QByteArray(file.size(), 'r'));
        }
    });
    QCOMPARE(FilesPut("C:\\q", Windows(backup)), 4);
    seams::OnShellCopyFileRead({});
    QCOMPARE(changes.values(), QList<int>({times, times}));
    QVERIFY(seams::ShellQuestions().empty());
    QCOMPARE(Listing(backup), Listing(from));
    QCOMPARE(FilesPut("C:\\q", Windows(backup)), 0);
    QCOMPARE(Temporaries(medium.Root()), QStringList());
    QCOMPARE(medium.UnmountAndCheck(), QString());
}

// fusefat reports no size, so the copy starts and the stick runs full in the middle.
void TestShellCopyMedia::fullStickStopsWithOneMessage() {
    TestPrefix prefix;
    MOUNT(medium, Kind::Fat);
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    const QString from = prefix.HostPath("drive_c/q");
    for (int i = 0; i < 90; ++i) {
        QDir().mkpath(from + QString("/f%1").arg(i % 3));
        QFile file(from + QString("/f%1/teil%2.bin").arg(i % 3).arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(1 << 20)); // holes, written out
    }
    seams::QueueAnswer(IDOK);
    const QString backup = medium.Root() + "/sicher";
    QCOMPARE(ShellCopy("C:\\q", Windows(backup)), int(ERROR_DISK_FULL));
    QVERIFY(seams::ShellQuestions().empty());
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const QString text = QString::fromStdString(seams::MessageBoxCalls()[0].text);
    QVERIFY2(text.contains(" ist voll: ") &&
                 text.contains(QRegularExpression("Kopiert wurden \\d+ von 90 Dateien")),
             qPrintable(text));
    QCOMPARE(Temporaries(backup), QStringList());
}

void TestShellCopyMedia::firstBackupSharesExtents() {
    QFETCH(Kind, kind);
    TestPrefix prefix;
    MOUNT(medium, kind);
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    const QString from = medium.Root() + "/daten";
    QDir().mkpath(from);
    QFile file(from + "/film.bin");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray data(64 << 20, '\0');
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    file.write(data);
    file.close();
    sync();
    const auto freeBytes = [&] {
        struct statvfs space {};
        statvfs(QFile::encodeName(medium.Root()).constData(), &space);
        return qint64(space.f_bavail) * qint64(space.f_frsize);
    };
    const qint64 before = freeBytes();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(ShellCopy(Windows(from), Windows(medium.Root() + "/sicher")), 0);
    const qint64 took = timer.elapsed();
    const qint64 used = before - freeBytes();
    qInfo("%s: 64 MiB backed up in %lld ms, taking %lld KiB", qPrintable(TestMount::Name(kind)),
          took, used / 1024);
    QVERIFY2(used < (8 << 20), qPrintable(QString::number(used)));
    QFile copy(medium.Root() + "/sicher/film.bin");
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll() == data);
}

// A restore over changed files with "Ja, alle": every replaced file is in the Trash of its
// medium, which GLib lists with its original path and puts back; a second replacement of one
// name keeps both; a copy that replaces nothing leaves the Trash alone.
void TestShellCopyMedia::replacedFilesAreInTheTrash() {
    QFETCH(Kind, kind);
    QFETCH(bool, home);
    TestPrefix prefix;
    MEDIUM(medium, prefix);
    if (const QString why = GioUnavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    const QString favourites = prefix.HostPath("drive_c/WINDOWS/Favoriten");
    const QString backup = medium.Root() + "/sicher";
    MakeTree(favourites, {"a.txt=A", "sub/b.url=B", "c.txt=C"});
    const std::string profile = "C:\\WINDOWS\\Favoriten", disk = Windows(backup);
    QCOMPARE(ShellCopy(profile, disk), 0);
    QVERIFY(!QFileInfo::exists(medium.Trash()));

    // The profile changes; the backup is restored over it with "Ja, alle".
    MakeTree(favourites, {"a.txt=A2@1710000000", "sub/b.url=B2@1710000000"});
    seams::QueueShellAnswer(ShellAnswer::YesToAll);
    QCOMPARE(ShellCopy(disk, profile), 0);
    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    QVERIFY2(seams::ShellQuestions()[0].text.find(
                 "Die vorhandene Datei wird in den Papierkorb gelegt.") != std::string::npos,
             seams::ShellQuestions()[0].text.c_str());
    QCOMPARE(Listing(favourites), Listing(backup));
    // And once more, over a file that the restore wrote.
    MakeTree(backup, {"a.txt=A3@1720000000"});
    seams::QueueShellAnswer(ShellAnswer::Yes);
    QCOMPARE(ShellCopy(disk, profile), 0);
    QCOMPARE(Contents(favourites + "/a.txt"), QString("A3"));

    // The prefix's Trash, wherever the backup is, as GLib lists it.
    const QString trash = prefix.HostPath("data/Trash");
    QCOMPARE(TrashEntries(trash), QStringList({"a.2.txt=A", "a.txt=A2", "b.url=B2"}));
    const QString original = QFileInfo(favourites).canonicalFilePath();
    const QMultiMap<QString, QString> listed = TrashList(original);
    QCOMPARE(listed.keys(),
             QStringList({original + "/a.txt", original + "/a.txt", original + "/sub/b.url"}));
    // The user puts one back from the desktop's Trash.
    QVERIFY(QFile::remove(favourites + "/sub/b.url"));
    int code = -1;
    Gio({"--restore", listed.value(original + "/sub/b.url")}, &code);
    QCOMPARE(code, 0);
    QCOMPARE(Contents(favourites + "/sub/b.url"), QString("B2"));
    QCOMPARE(TrashEntries(trash), QStringList({"a.2.txt=A", "a.txt=A2"}));

    // A backup over changed files: into the Trash of the backup's medium.
    MakeTree(favourites, {"c.txt=C5@1740000000"});
    seams::QueueShellAnswer(ShellAnswer::YesToAll);
    QCOMPARE(ShellCopy(profile, disk), 0);
    const QStringList onDisk{"b.url=B", "c.txt=C"};
    QCOMPARE(TrashEntries(medium.Trash()),
             home ? QStringList({"a.2.txt=A", "a.txt=A2"}) + onDisk : onDisk);
    const QString kept = QFileInfo(backup).canonicalFilePath();
    const QMultiMap<QString, QString> all = TrashList(kept);
    QCOMPARE(all.count(kept + "/c.txt"), 1);
    QCOMPARE(all.count(kept + "/sub/b.url"), 1);
    QCOMPARE(Temporaries(medium.Root()), QStringList());
}

// A medium whose Trash cannot be made asks with the warning, and "Ja, alle" then overwrites.
void TestShellCopyMedia::withoutTrashTheQuestionWarns() {
    QFETCH(Kind, kind);
    QFETCH(bool, home);
    TestPrefix prefix;
    MEDIUM(medium, prefix);
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    medium.Block();
    const QString from = prefix.HostPath("drive_c/q"), backup = medium.Root() + "/sicher";
    MakeTree(backup, {"a.txt=alt", "b.txt=alt"});
    MakeTree(from, {"a.txt=neu@1710000000", "b.txt=neu@1710000000"});
    seams::QueueShellAnswer(ShellAnswer::YesToAll);
    QCOMPARE(ShellCopy("C:\\q", Windows(backup)), 0);
    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    const std::string& text = seams::ShellQuestions()[0].text;
    QVERIFY2(text.find("Die vorhandene Datei kann nicht in den Papierkorb gelegt werden und wird "
                       "überschrieben.") != std::string::npos,
             text.c_str());
    QCOMPARE(Listing(backup), Listing(from));
    QVERIFY(QFileInfo(medium.Trash()).isFile());
}

// "Ja, alle" to a question without the warning does not answer one with it: a destination
// that spans the home file system and a mounted medium without a Trash asks again there.
void TestShellCopyMedia::yesToAllAsksAgainWhereNoTrash() {
    TestPrefix prefix;
    TestMount stick(Kind::Ext4);
    if (!stick.Unavailable().isEmpty())
        QSKIP(qPrintable("ext4: " + stick.Unavailable()));
    seams::ScriptShellAnswers(); // a question not asked for ends the test
    MakeTree(stick.Root(), {".Trash-" + QString::number(geteuid()) + "=kein Ordner"});
    const QString from = prefix.HostPath("drive_c/q"), backup = prefix.HostPath("sicher");
    MakeTree(backup, {"a.txt=alt", "b.txt=alt", "usb/"});
    const QByteArray usb = QFile::encodeName(backup + "/usb");
    QVERIFY(mount(QFile::encodeName(stick.Root()).constData(), usb.constData(), nullptr, MS_BIND,
                  nullptr) == 0);
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { umount2(usb.constData(), 0); });
    MakeTree(backup, {"usb/c.txt=alt", "usb/d.txt=alt"});
    QStringList lines;
    for (const char* name : {"a.txt", "b.txt", "usb/c.txt", "usb/d.txt"})
        lines << QString(name) + "=neu@1710000000";
    MakeTree(from, lines);
    seams::QueueShellAnswer(ShellAnswer::YesToAll);
    seams::QueueShellAnswer(ShellAnswer::YesToAll);
    QCOMPARE(ShellCopy("C:\\q", Windows(backup)), 0);
    QCOMPARE(seams::ShellQuestions().size(), size_t(2));
    const auto warns = [](const seams::ShellQuestion& question) {
        return question.text.find("kann nicht in den Papierkorb") != std::string::npos;
    };
    QVERIFY(!warns(seams::ShellQuestions()[0]));
    QVERIFY(warns(seams::ShellQuestions()[1]));
    QVERIFY(seams::ShellQuestions()[1].text.find("c.txt") != std::string::npos);
    for (const QString& line : lines)
        QVERIFY2(Listing(backup).contains(line.section('@', 0, 0)), qPrintable(line));
    QCOMPARE(TrashEntries(prefix.HostPath("data/Trash")), QStringList({"a.txt=alt", "b.txt=alt"}));
}

// The steps of a replacement, at which a child process is killed: the .trashinfo made, the old
// file about to be kept (linked, or copied and about to be named), kept, and the new file in
// place. Where the file system links files these are the link and the one rename; where it does
// not, the rename of the copy in the Trash and then the one of the new file.
void TestShellCopyMedia::killedReplacementKeepsOldOrNew_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("home");
    QTest::addColumn<int>("step");
    const char* steps[] = {"info made", "before the old file is kept", "old file kept",
                           "new file in place"};
    const auto add = [&](const QString& name, Kind kind, bool home) {
        for (int step = 0; step < 4; ++step)
            QTest::newRow(qPrintable(name + ", " + steps[step])) << kind << home << step;
    };
    add("ext4, home Trash", Kind::Ext4, true);
    for (Kind kind : {Kind::Ext4, Kind::Btrfs, Kind::Xfs, Kind::Fat, Kind::Exfat, Kind::Ntfs})
        add(TestMount::Name(kind), kind, false);
}

void TestShellCopyMedia::killedReplacementKeepsOldOrNew() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the preloaded kill library and AddressSanitizer's runtime do not combine: the kills "
          "do not land at their steps");
#endif
    QFETCH(Kind, kind);
    QFETCH(bool, home);
    QFETCH(int, step);
    TestPrefix prefix;
    MEDIUM(medium, prefix);
    const QString from = prefix.HostPath("drive_c/q"), backup = medium.Root() + "/sicher";
    MakeTree(backup, {"x.txt=alt", "y.txt=gleich"});
    MakeTree(from, {"x.txt=neu@1710000000", "y.txt=gleich"});
    const QByteArray probe = QFile::encodeName(backup + "/probe");
    const bool links = link(QFile::encodeName(backup + "/y.txt").constData(), probe) == 0;
    unlink(probe.constData());
    const QStringList points =
        links ? QStringList{"info:1:after", "link:1:before", "link:1:after", "rename:1:after"}
              : QStringList{"info:1:after", "rename:1:before", "rename:1:after", "rename:2:after"};
    const auto run = [&](const QString& killAt) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!killAt.isEmpty()) {
            environment.insert("TZO_KILL_AT", killAt);
            environment.insert("LD_PRELOAD", TZO_KILL_AT_LIBRARY);
        }
        child.setProcessEnvironment(environment);
        child.start(TZO_REPLACE_CHILD, {from, backup});
        if (!child.waitForFinished(60000))
            child.kill();
        return child.exitStatus() == QProcess::CrashExit ? -1 : child.exitCode();
    };
    QCOMPARE(run(points[step]), -1);
    // Nothing missing, nothing torn: the old file or, after the last step, the new one.
    QCOMPARE(Contents(backup + "/x.txt"), QString(step == 3 ? "neu" : "alt"));
    QCOMPARE(Contents(backup + "/y.txt"), QString("gleich"));
    // The next copy puts it right.
    QCOMPARE(run({}), 0);
    QCOMPARE(Contents(backup + "/x.txt"), QString("neu"));
    QCOMPARE(Temporaries(medium.Root()), QStringList());
    // The old file is in the Trash once; twice where a copy in the Trash was whole before the
    // kill, as its order leaves at worst both.
    QStringList expected{"x.txt=alt"};
    if (!links && step == 2)
        expected << "x.2.txt=alt";
    // Where a rename loses the time (fusefat), a kill before it is set again leaves the new file
    // with the wrong time, which the next copy puts right without replacing it.
    expected.sort();
    QCOMPARE(TrashEntries(medium.Trash()), expected);
}

// kill -9 at random moments of a copy that replaces every file: each file is its old or its new
// version, whole; after the next copy every old version is in the Trash, every entry there
// complete and whole.
void TestShellCopyMedia::replacingCopyKilledAtRandom() {
    QFETCH(Kind, kind);
    QFETCH(bool, home);
    TestPrefix prefix;
    MEDIUM(medium, prefix);
    const QString from = prefix.HostPath("drive_c/q"), backup = medium.Root() + "/sicher";
    QMap<QString, QString> versions; // each file's old and new contents, by what precedes "-"
    QStringList old, changed;
    for (int i = 0; i < 40; ++i) {
        const QString name = QString("f%1/d%2.txt").arg(i % 3).arg(i);
        const QString before = QString("alt%1-").arg(i) + QString(100000, QChar('a' + i % 26));
        const QString after = QString("neu%1-").arg(i) + QString(120000, QChar('z' - i % 26));
        old << name + "=" + before;
        changed << name + "=" + after + "@1710000000";
        versions.insert(before.section('-', 0, 0), before);
        versions.insert(after.section('-', 0, 0), after);
    }
    const auto run = [&](int killAfter) {
        QProcess child;
        child.start(TZO_REPLACE_CHILD, {from, backup});
        if (killAfter >= 0) {
            QTest::qWait(killAfter);
            child.kill();
        }
        child.waitForFinished(60000);
        return child.exitStatus() == QProcess::CrashExit ? -1 : child.exitCode();
    };
    // Whole versions only, in the Trash.
    const auto whole = [&](const QString& folder) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList torn;
        while (it.hasNext()) {
            const QString path = it.next();
            const QString text = Contents(path);
            // A temporary file of the copy may be torn; the next copy removes it.
            if (!it.fileName().startsWith(".tzo-") &&
                versions.value(text.section('-', 0, 0)) != text)
                torn << path;
        }
        return torn;
    };
    MakeTree(from, changed);
    MakeTree(backup, old);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(run(-1), 0);
    const int took = int(timer.elapsed());
    QRandomGenerator random(QRandomGenerator::global()->generate());
    for (int round = 0; round < 3; ++round) {
        QDir(backup).removeRecursively();
        QDir(medium.Trash()).removeRecursively();
        MakeTree(backup, old);
        run(int(random.bounded(took + 1)));
        for (int i = 0; i < 40; ++i) {
            const QString text = Contents(backup + QString("/f%1/d%2.txt").arg(i % 3).arg(i));
            QVERIFY2(text == versions.value(QString("alt%1").arg(i)) ||
                         text == versions.value(QString("neu%1").arg(i)),
                     qPrintable(QString("d%1: ").arg(i) + text.left(10)));
        }
        QCOMPARE(whole(medium.Trash() + "/files"), QStringList());
        QCOMPARE(run(-1), 0);
        QCOMPARE(Temporaries(medium.Root()), QStringList());
        QCOMPARE(Listing(backup), Listing(from));
        const QStringList entries = TrashEntries(medium.Trash());
        for (const QString& entry : entries)
            QVERIFY2(!entry.endsWith('?'), qPrintable(entry));
        QCOMPARE(whole(medium.Trash() + "/files"), QStringList());
        for (int i = 0; i < 40; ++i) {
            const QString before = versions.value(QString("alt%1").arg(i));
            QVERIFY2(
                std::any_of(entries.begin(), entries.end(),
                            [&](const QString& entry) { return entry.endsWith("=" + before); }),
                qPrintable(QString("d%1 is not in the Trash").arg(i)));
        }
        QCOMPARE(Temporaries(medium.Root()), QStringList());
    }
}

QTEST_MAIN(TestShellCopyMedia)
#include "test_shellcopy_media.moc"
