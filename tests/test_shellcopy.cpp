// The shell copy engine, SHFileOperationA with FO_COPY, on small folder trees.

#include "CopyTree.h"
#include "TestPrefix.h"

#include "copy/destination.h"
#include "kernel32/prefix.h"
#include "platform/kernel32.h"
#include "platform/shell32.h"
#include "platform/user32.h"
#include "seams/seams.h"
#include "seams/seams_shellcopy.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <mutex>
#include <string>

using seams::ShellAnswer;

namespace {

// Tests a folder copy engine that is reached through ShellCopy, on small trees under a TestPrefix
// whose drive_c holds the Windows paths. Most tests build a source tree, and sometimes a
// destination tree, with MakeTree. They queue answers for the engine's questions and message boxes
// with seams::QueueShellAnswer and seams::QueueAnswer, and may install hooks that run while the
// copy is in progress to change files, cancel, or record state. They then compare the result code,
// the Listing of the destination, and the questions and boxes recorded by seams. Answers and hooks
// must be set up before ShellCopy runs. Several tests mount a small tmpfs and skip when mounting
// is not allowed.
constexpr time_t kTime = kTreeTime;

// QVERIFY inside a void helper records a failure and returns only from this helper, so the calling
// test keeps running after a failed chmod.
void Chmod(const QString& path, mode_t mode) {
    QVERIFY(chmod(QFile::encodeName(path).constData(), mode) == 0);
}

// A tree of 2,960 files in 370 folders three levels deep; each folder has a mode and a time of
// its own (to the nanosecond), set after its contents. Returns the files' relative paths.
QStringList MakeWideTree(const QString& root) {
    // Folders are listed parent first, giving 10 + 10·6 + 10·6·5 = 370 folders, and 370 × 8 files
    // = 2,960 entries.
    QStringList folders, files;
    for (int a = 0; a < 10; ++a) {
        folders << QString("a%1").arg(a);
        for (int b = 0; b < 6; ++b) {
            folders << QString("a%1/b%2").arg(a).arg(b);
            for (int c = 0; c < 5; ++c)
                folders << QString("a%1/b%2/c%3").arg(a).arg(b).arg(c);
        }
    }
    for (const QString& folder : folders) {
        // mkpath also creates missing parents, so the parent-first order is not what makes this
        // succeed.
        QDir().mkpath(root + "/" + folder);
        for (int i = 0; i < 8; ++i) {
            const QString name = folder + QString("/f%1.url").arg(i);
            QFile file(root + "/" + name);
            // On a write failure an empty list is returned, which copiesWideTreeWhole then catches
            // in its check for 2,960 files.
            if (!file.open(QIODevice::WriteOnly))
                return {};
            // Each file's content is its own relative path, so a file written to the wrong place
            // shows up as a content mismatch in Snapshot.
            file.write(name.toUtf8());
            file.close();
            // Each file gets its own second: the first file gets kTime, the second kTime - 1, and
            // the last kTime - 2959.
            SetTime(file.fileName(), kTime - files.size());
            files << name;
        }
    }
    static const mode_t modes[] = {0755, 0700, 0750, 0711, 0555};
    // The walk runs from the last folder to the first, so a folder's subfolders get their mode and
    // time before the folder itself does, and every folder's time is set after all its files were
    // written.
    for (qsizetype i = folders.size() - 1; i >= 0; --i) {
        const QByteArray path = QFile::encodeName(root + "/" + folders[i]);
        // Modes cycle by index: folder 0 gets 0755, folder 1 gets 0700, and folder 5 gets 0755
        // again. All five modes keep the owner's search bit.
        chmod(path.constData(), modes[i % 5]);
        // The access time is kTime and the modification time is kTime - 1000·i seconds plus i·1001
        // nanoseconds. For example, i = 3 gives kTime - 3000 s and 3003 ns. The largest index,
        // 369, gives 369369 ns, which stays below one second.
        const timespec times[2] = {{kTime, 0}, {kTime - 1000 * i, long(i) * 1001}};
        utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    return files;
}

// Every entry below root with its kind, mode, modification time and content.
QStringList Snapshot(const QString& root) {
    // Each line reads "relative-path octal-mode seconds.nanoseconds", followed by the content for
    // regular files. Folders appear too, so two snapshots match only if folder modes and times
    // match as well.
    QStringList list;
    // QDir::System adds entries that are neither plain files nor folders, so links and special
    // files are compared as well.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const struct stat info = Stat(path);
        QString line = QString("%1 %2 %3.%4")
                           .arg(QDir(root).relativeFilePath(path))
                           .arg(info.st_mode, 0, 8)
                           .arg(info.st_mtim.tv_sec)
                           .arg(info.st_mtim.tv_nsec);
        if (S_ISREG(info.st_mode)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            line += " " + QString::fromUtf8(file.readAll());
        }
        list << line;
    }
    // Sorting makes the list independent of the order in which the iterator visits entries.
    list.sort();
    return list;
}

// A program that keeps a profile's places.sqlite open as a browser does (tests/sqlite_child.cpp):
// in WAL mode with locking_mode=EXCLUSIVE, writing a row every few milliseconds.
class Browser {
  public:
    // Copying is deleted because a Browser owns a running child process that its destructor kills.
    Browser() = default;
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;
    ~Browser() { Kill(); }

    // Returns false if the child does not start within 10 s, prints nothing within 30 s, or prints
    // a first line other than "bereit". Once it returns true, the child has the database open.
    bool Start(const QString& database, int rows) {
        // The arguments are the database path, the mode "hold" and the row count, in that order,
        // as the child program expects them.
        process_.start(TZO_SQLITE_CHILD, {database, "hold", QString::number(rows)});
        return process_.waitForStarted(10000) && process_.waitForReadyRead(30000) &&
               process_.readLine().trimmed() == "bereit";
    }
    // Ends as a browser that is closed: the -wal is checkpointed and removed.
    bool Close() {
        // Closing the child's standard input is the only signal given. Close then succeeds only if
        // the child exits with code 0 within 30 s.
        process_.closeWriteChannel();
        return process_.waitForFinished(30000) && process_.exitCode() == 0;
    }
    // Ends as a browser that crashed: its last rows stay in the -wal file.
    void Kill() {
        // A process that has already ended, after Close or an earlier Kill, is left alone, so the
        // destructor can always call Kill.
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(30000);
    }

  private:
    QProcess process_;
};

// The rows' count and sums of a database and its integrity_check, as SQLite opens it.
QString Rows(const QString& database) {
    // The child runs in "check" mode. If it fails or times out, the result is whatever it printed,
    // possibly empty, and comparisons made on that string then fail.
    QProcess check;
    check.start(TZO_SQLITE_CHILD, {database, "check"});
    check.waitForFinished(30000);
    return QString::fromUtf8(check.readAllStandardOutput()).trimmed();
}

// The names below root, folders with a slash.
QStringList Names(const QString& root) {
    // Unlike Snapshot, this lists only names, without modes, times or contents. It is used to see
    // which files a copy has created.
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash marks folders, so an empty folder and an empty file of the same name differ.
        names << QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? "/" : "");
    }
    names.sort();
    return names;
}

QByteArray Content(const QString& path) {
    QFile file(path);
    // An unreadable or missing file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills rows for the slot of the
// same name without that suffix, which then runs once for each row.
class TestShellCopy : public QObject {
    Q_OBJECT

  private slots:
    void copiesFolderContentsMerging_data();
    void copiesFolderContentsMerging();
    void copiesOneFile();
    void skipsUnchangedWithoutQuestion();
    void keepsTimesAndPermissions();
    void refuses_data();
    void refuses();
    void refusesWithoutFreeSpace();
    void sparseFileCountsTheSpaceItTakes();
    void asksBeforeReplacing_data();
    void asksBeforeReplacing();
    void replaceQuestionNamesFileSizesAndDates();
    void cancelLeavesNothingHalfWritten();
    void restoreIsTheMirrorOfBackup();
    void copiesLinksAsLinksAndSkipsPipes();
    void failedFile_data();
    void failedFile();
    void failedReplacementKeepsOldFile();
    void unreadableFolder_data();
    void unreadableFolder();
    void progressDialogOfTheWindowCancels();
    void quickCheckByTimeStep_data();
    void quickCheckByTimeStep();
    void skipAllAnswersEveryLikeFailure();
    void fullDestinationStopsWithOneMessage();
    void sourceChangedWhileRead_data();
    void sourceChangedWhileRead();
    void readOnlySourceFolderBacksUpTwice();
    void ownTemporaryFiles();
    void newFilesAppearOnlyWhole();
    void keepsAttributesAclsAndHoles();
    void windowsPathForms_data();
    void windowsPathForms();
    void networkShares();
    void copiesWideTreeWhole_data();
    void copiesWideTreeWhole();
    void databaseInUse_data();
    void databaseInUse();
    void databaseTravelsWithItsJournals();
};

// Entries are "path=content" for files and "path/" for folders. "before" is what the destination
// holds ahead of the copy, and "after" is the expected Listing of the destination.
void TestShellCopy::copiesFolderContentsMerging_data() {
    QTest::addColumn<QStringList>("source");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("into a missing folder")
        << QStringList{"a.url=A", "sub/b.url=B", "leer/"} << QStringList{}
        << QStringList{"a.url=A", "leer/", "sub/", "sub/b.url=B"};
    QTest::newRow("merged with what is there")
        << QStringList{"a.url=A", "sub/b.url=B"} << QStringList{"alt.url=X", "sub/c.url=C"}
        << QStringList{"a.url=A", "alt.url=X", "sub/", "sub/b.url=B", "sub/c.url=C"};
    QTest::newRow("unicode names")
        << QStringList{"Größe ÄÖÜ ß €.url=U", "日本/ñ.txt=N"} << QStringList{}
        << QStringList{"Größe ÄÖÜ ß €.url=U", "日本/", "日本/ñ.txt=N"};
    // The code point is above 0x7F and takes two bytes in UTF-8, so 127 of them plus the ASCII "x"
    // give 127 × 2 + 1 = 255 bytes.
    const QString longest = QString(127, QChar(0xE4)) + "x"; // 255 bytes, the most a name holds
    QTest::newRow("longest name") << QStringList{longest + "=L"} << QStringList{}
                                  << QStringList{longest + "=L"};
    QString deep;
    // There are 14 components of 200 letters each, from 'a' to 'n'. With their slashes they make
    // 14 × 201 = 2814 characters before the file name "f".
    for (int i = 0; i < 14; ++i)
        deep += QString(200, QChar('a' + i)) + "/";
    QStringList deepAfter;
    // Every prefix that ends in a slash is one expected folder line, giving 14 folder lines before
    // the file line.
    for (qsizetype at = deep.indexOf('/'); at >= 0; at = deep.indexOf('/', at + 1))
        deepAfter << deep.left(at + 1);
    deepAfter << deep + "f=D";
    QTest::newRow("deep path") << QStringList{deep + "f=D"} << QStringList{} << deepAfter;
    QTest::newRow("newline in a name")
        << QStringList{"zwei\nZeilen.url=Z"} << QStringList{} << QStringList{"zwei\nZeilen.url=Z"};
}

void TestShellCopy::copiesFolderContentsMerging() {
    QFETCH(QStringList, source);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/Favoriten");
    const QString to = prefix.HostPath("drive_c/sicher/favoriten");
    MakeTree(from, source);
    // The first rows leave the destination absent, so the copy has to create its root folder.
    if (!before.isEmpty())
        MakeTree(to, before);

    QCOMPARE(ShellCopy(Windows(from), Windows(to)), 0);
    QCOMPARE(Listing(to), after);
    // Merging without any name clash must raise neither a replace question nor a message box.
    QVERIFY(seams::ShellQuestions().empty());
    QVERIFY(seams::MessageBoxCalls().empty());
}

void TestShellCopy::copiesOneFile() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"), {"eins.txt=1", "zwei.txt=2"});
    // Copying one file to a path that does not exist creates a folder of that name holding the
    // file under its own name; the sibling zwei.txt is not copied.
    QCOMPARE(ShellCopy("C:\\q\\eins.txt", "C:\\ziel\\neu"), 0);
    QCOMPARE(Listing(prefix.HostPath("drive_c/ziel")), QStringList({"neu/", "neu/eins.txt=1"}));
}

void TestShellCopy::skipsUnchangedWithoutQuestion() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"), {"a.txt=1", "s/b.txt=2"});
    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
    const ino_t first = Stat(prefix.HostPath("drive_c/z/a.txt")).st_ino;
    // If the second copy asked anything, this queued Cancel would make it return a non-zero
    // result.
    seams::QueueShellAnswer(ShellAnswer::Cancel); // would cancel, were anything asked
    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
    QVERIFY(seams::ShellQuestions().empty());
    // An unchanged inode shows that a.txt was left in place rather than replaced by a newly
    // written file.
    QCOMPARE(Stat(prefix.HostPath("drive_c/z/a.txt")).st_ino, first);
}

void TestShellCopy::keepsTimesAndPermissions() {
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q");
    // The number after "@" sets the file's modification time, as the dates in
    // replaceQuestionNamesFileSizesAndDates show.
    MakeTree(from, {"lesbar.txt=r@1000000000", "s/x.sh=x@1200000000", "s/"});
    chmod(QFile::encodeName(from + "/lesbar.txt").constData(), 0444);
    chmod(QFile::encodeName(from + "/s/x.sh").constData(), 0750);
    chmod(QFile::encodeName(from + "/s").constData(), 0701);
    // The folder's time is set after its contents are made, because creating s/x.sh changed it.
    SetTime(from + "/s", 1100000000);
    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);

    const QString to = prefix.HostPath("drive_c/z");
    // Mode, seconds and nanoseconds must match exactly for both files and for the folder.
    for (const char* name : {"lesbar.txt", "s/x.sh", "s"}) {
        const struct stat a = Stat(from + "/" + name), b = Stat(to + "/" + name);
        QCOMPARE(b.st_mode, a.st_mode);
        QCOMPARE(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
        QCOMPARE(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec);
    }
}

void TestShellCopy::refuses_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("message");

    // Each row gives the source, the destination and a piece of text that the single message box
    // must contain.
    QTest::newRow("missing source") << "C:\\fehlt"
                                    << "C:\\z"
                                    << "Die Quelle \"C:\\fehlt\" wurde nicht gefunden.";
    QTest::newRow("empty destination") << "C:\\q"
                                       << ""
                                       << "Es wurde kein Zielordner angegeben.";
    // A trailing backslash on one side and a different letter case in "equal, other case" must
    // still count as the same folder.
    QTest::newRow("equal") << "C:\\q"
                           << "C:\\q\\"
                           << "Quelle und Ziel sind derselbe Ordner";
    QTest::newRow("equal, other case") << "C:\\q"
                                       << "c:\\Q"
                                       << "Quelle und Ziel sind derselbe";
    QTest::newRow("inside") << "C:\\q"
                            << "C:\\q\\s\\neu\\tiefer"
                            << "Der Zielordner \"C:\\q\\s\\neu\\tiefer\" liegt im Quellordner";
    // The file a.txt would land on itself, because C:\q is already its folder.
    QTest::newRow("file onto itself") << "C:\\q\\a.txt"
                                      << "C:\\q"
                                      << "kann nicht auf sich selbst kopiert werden";
    // "datei" is created as a file by refuses, so using it as the destination folder must be
    // refused.
    QTest::newRow("destination is a file") << "C:\\q"
                                           << "C:\\datei"
                                           << "ist kein Ordner";
}

void TestShellCopy::refuses() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, message);
    TestPrefix prefix;
    posix::EnsurePrefix();
    MakeTree(prefix.HostPath("drive_c"), {"q/a.txt=1", "q/s/b.txt=2", "datei=D"});
    const QStringList before = Listing(prefix.HostPath("drive_c"));
    // This answers the one expected message box, so the copy does not wait for input.
    seams::QueueAnswer(IDOK);

    QVERIFY(ShellCopy(from.toStdString(), to.toStdString()) != 0);
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const seams::MessageBoxCall& box = seams::MessageBoxCalls()[0];
    QVERIFY2(QString::fromStdString(box.text).contains(message), box.text.c_str());
    // Every refusal ends with the same closing sentence. MB_ICONHAND is checked below as the box
    // type.
    QVERIFY(QString::fromStdString(box.text).endsWith("Es wurde nichts kopiert."));
    QCOMPARE(box.type, UINT(MB_OK | MB_ICONHAND));
    // Comparing the whole drive listing shows that a refusal creates nothing, not even the
    // destination folder.
    QCOMPARE(Listing(prefix.HostPath("drive_c")), before);
}

void TestShellCopy::refusesWithoutFreeSpace() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"),
             {"klein.txt=1", QString("gross.bin=") + QString(300000, 'x')});
    const QString small = prefix.HostPath("drive_c/klein");
    QDir().mkpath(small);
    // Mounting needs a privilege that the test may lack, so it skips instead of failing.
    if (mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=128k") != 0)
        QSKIP("cannot mount a small file system here");
    seams::QueueAnswer(IDOK);
    const int result = ShellCopy("C:\\q", "C:\\klein\\ziel");
    // The listing is taken before unmounting, because after umount the path shows the empty folder
    // underneath the mount.
    const QStringList left = Listing(small);
    umount(QFile::encodeName(small).constData());

    QCOMPARE(result, int(ERROR_DISK_FULL));
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    QVERIFY(QString::fromStdString(seams::MessageBoxCalls()[0].text)
                .startsWith("Auf dem Ziel \"C:\\klein\\ziel\" ist nicht genug Speicherplatz frei"));
    // An empty listing means the space check ran before any file was written, so even the small
    // klein.txt is absent.
    QCOMPARE(left, QStringList());
}

void TestShellCopy::sparseFileCountsTheSpaceItTakes() {
    TestPrefix prefix;
    QDir().mkpath(prefix.HostPath("drive_c/q"));
    QFile sparse(prefix.HostPath("drive_c/q/abbild.img"));
    // The file is sized to 1 GiB, with six bytes written at 512 MiB, so almost all of it is a
    // hole.
    QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(1) << 30) &&
            sparse.seek(qint64(1) << 29));
    sparse.write("mitten");
    sparse.close();
    const QString small = prefix.HostPath("drive_c/klein");
    QDir().mkpath(small);
    if (mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=8m") != 0)
        QSKIP("cannot mount a small file system here");
    const int result = ShellCopy("C:\\q", "C:\\klein\\ziel");
    const struct stat copy = Stat(small + "/ziel/abbild.img");
    umount(QFile::encodeName(small).constData());

    QCOMPARE(result, 0);
    QVERIFY(seams::MessageBoxCalls().empty());
    QCOMPARE(qint64(copy.st_size), qint64(1) << 30);
    // st_blocks counts 512-byte units. Under 1 MiB allocated for a 1 GiB file shows that the holes
    // survived the copy and that only the used blocks counted against the 8 MiB tmpfs.
    QVERIFY(copy.st_blocks * 512 < (1 << 20));
}

void TestShellCopy::asksBeforeReplacing_data() {
    QTest::addColumn<QList<ShellAnswer>>("answers");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("after");

    // The destination holds older a.txt and b.txt, and c.txt exists only in the source. The rows
    // assume that the first question concerns a.txt and the second concerns b.txt.
    QTest::newRow("Ja, Nein") << QList<ShellAnswer>{ShellAnswer::Yes, ShellAnswer::No} << 0
                              << QStringList{"a.txt=neu A", "b.txt=alt B", "c.txt=C"};
    QTest::newRow("Nein, Ja") << QList<ShellAnswer>{ShellAnswer::No, ShellAnswer::Yes} << 0
                              << QStringList{"a.txt=alt A", "b.txt=neu B", "c.txt=C"};
    // YesToAll answers both clashes with a single question.
    QTest::newRow("Ja, alle asks once") << QList<ShellAnswer>{ShellAnswer::YesToAll} << 0
                                        << QStringList{"a.txt=neu A", "b.txt=neu B", "c.txt=C"};
    // Cancel stops the whole copy, so c.txt, which needed no question, is not written either.
    QTest::newRow("Abbrechen at the first")
        << QList<ShellAnswer>{ShellAnswer::Cancel} << int(ERROR_CANCELLED)
        << QStringList{"a.txt=alt A", "b.txt=alt B"};
    QTest::newRow("Abbrechen at the second")
        << QList<ShellAnswer>{ShellAnswer::Yes, ShellAnswer::Cancel} << int(ERROR_CANCELLED)
        << QStringList{"a.txt=neu A", "b.txt=alt B"};
}

void TestShellCopy::asksBeforeReplacing() {
    QFETCH(QList<ShellAnswer>, answers);
    QFETCH(int, result);
    QFETCH(QStringList, after);
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"), {"a.txt=neu A", "b.txt=neu B", "c.txt=C"});
    MakeTree(prefix.HostPath("drive_c/z"), {"a.txt=alt A@1600000000", "b.txt=alt B@1600000000"});
    for (ShellAnswer answer : answers)
        seams::QueueShellAnswer(answer);

    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), result);
    // The number of questions equals the number of answers queued, so each answer was used and
    // none was left over.
    QCOMPARE(seams::ShellQuestions().size(), size_t(answers.size()));
    QCOMPARE(Listing(prefix.HostPath("drive_c/z")), after);
    // Declining or cancelling must not leave temporary files in the destination.
    QCOMPARE(Temporaries(prefix.HostPath("drive_c/z")), QStringList());
}

void TestShellCopy::replaceQuestionNamesFileSizesAndDates() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"), {"a.txt=neuer Inhalt@1700000000"});
    MakeTree(prefix.HostPath("drive_c/z"), {"a.txt=alt@1600000000"});
    seams::QueueShellAnswer(ShellAnswer::No);
    // Answering No keeps the old file and still ends with result 0.
    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);

    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    const seams::ShellQuestion& question = seams::ShellQuestions()[0];
    const QString text = QString::fromStdString(question.text);
    const QString shown = QString::fromStdString(Windows(prefix.HostPath("drive_c/z/a.txt")));
    QVERIFY2(text.contains("\"" + shown + "\""), question.text.c_str());
    // fromSecsSinceEpoch uses local time, so the expected dates follow the test process's time
    // zone, just as the question's dates do.
    const auto date = [](time_t t) {
        return QDateTime::fromSecsSinceEpoch(t).toString("dd.MM.yyyy HH:mm:ss");
    };
    // "alt" is 3 bytes and "neuer Inhalt" is 12 bytes.
    QVERIFY2(text.contains("Vorhandene Datei: 3 Bytes, geändert am " + date(1600000000)),
             question.text.c_str());
    QVERIFY2(text.contains("Neue Datei: 12 Bytes, geändert am " + date(1700000000)),
             question.text.c_str());
    // The replace question offers exactly these four buttons, in this order.
    QCOMPARE(question.buttons, (std::vector<ShellAnswer>{ShellAnswer::Yes, ShellAnswer::YesToAll,
                                                         ShellAnswer::No, ShellAnswer::Cancel}));
}

void TestShellCopy::cancelLeavesNothingHalfWritten() {
    TestPrefix prefix;
    QStringList source, old;
    for (int i = 0; i < 40; ++i) {
        // Names run f00 to f39. File i holds 20000 + i copies of letter 'a' + i % 26, so every
        // file differs in size.
        const QString name = QString("f%1.bin").arg(i, 2, 10, QChar('0'));
        source << name + "=" + QString(20000 + i, QChar('a' + i % 26));
        // Every third file, 14 in all from f00 to f39, already exists in the destination with the
        // content "alt".
        if (i % 3 == 0)
            old << name + "=alt";
    }
    MakeTree(prefix.HostPath("drive_c/q"), source);
    MakeTree(prefix.HostPath("drive_c/z"), old);
    // This answers the replace question in advance so that only the hook decides when to stop.
    seams::QueueShellAnswer(ShellAnswer::YesToAll);
    int done = 0;
    // The hook returns true for the first four finished files and false for the fifth (done = 5),
    // which cancels the copy.
    seams::OnShellCopyFileDone([&](const std::string&) { return ++done < 5; });

    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), int(ERROR_CANCELLED));
    const QString to = prefix.HostPath("drive_c/z");
    QCOMPARE(Temporaries(to), QStringList());
    int copied = 0;
    // Each remaining line must be either an untouched old file or an exact, whole source entry, so
    // no file is left half written.
    for (const QString& line : Listing(to)) {
        if (line.endsWith("=alt"))
            continue;
        QVERIFY2(source.contains(line), qPrintable(line.left(20)));
        ++copied;
    }
    // Files already in flight when the copy is cancelled may still finish, hence at least five and
    // not exactly five.
    QVERIFY(copied >= 5);
}

void TestShellCopy::restoreIsTheMirrorOfBackup() {
    TestPrefix prefix;
    const QString home = prefix.HostPath("drive_c/WINDOWS/Favoriten");
    // "x->c.url" makes a link x pointing to c.url, and "leer/" makes an empty folder.
    MakeTree(home, {"Links/a.url=A", "Links/b.url=B", "c.url=C", "leer/", "x->c.url"});
    const QStringList original = Listing(home);
    QCOMPARE(ShellCopy("C:\\WINDOWS\\Favoriten", "C:\\sicher\\favoriten"), 0);
    QVERIFY(QFile::remove(home + "/Links/b.url"));
    QVERIFY(QFile::remove(home + "/x"));
    QVERIFY(QDir(home + "/leer").removeRecursively());

    // Copying back must restore the deleted file, link and empty folder, while skipping the
    // unchanged files without asking.
    QCOMPARE(ShellCopy("C:\\sicher\\favoriten", "C:\\WINDOWS\\Favoriten"), 0);
    QCOMPARE(Listing(home), original);
    QCOMPARE(Listing(prefix.HostPath("drive_c/sicher/favoriten")), original);
    QVERIFY(seams::ShellQuestions().empty());
}

void TestShellCopy::copiesLinksAsLinksAndSkipsPipes() {
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q");
    MakeTree(prefix.HostPath("drive_c/draussen"), {"geheim.txt=G"});
    // The entries give two links that point to each other, a link leaving the tree, a link to a
    // file and a link to nothing. None of them may be followed.
    MakeTree(from, {"a.txt=A", "kreis1->kreis2", "kreis2->kreis1", "ordner->../draussen",
                    "datei->a.txt", "ins-leere->fehlt"});
    QVERIFY(mkfifo(QFile::encodeName(from + "/rohr").constData(), 0644) == 0);

    // The pipe cannot be copied. The result reports that, while the rest is still copied.
    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), int(ERROR_NOT_SUPPORTED));
    const QString to = prefix.HostPath("drive_c/z");
    for (const char* name : {"kreis1", "kreis2", "ordner", "datei", "ins-leere"}) {
        QVERIFY2(QFileInfo(to + "/" + name).isSymLink(), name);
        // symLinkTarget returns an absolute path. A target inside the source is therefore expected
        // at the same place inside the destination, and a target outside it, such as ../draussen,
        // is expected unchanged.
        QCOMPARE(QFile::symLinkTarget(to + "/" + name),
                 QFile::symLinkTarget(from + "/" + name).replace("/drive_c/q/", "/drive_c/z/"));
    }
    QVERIFY(!QFileInfo::exists(to + "/rohr"));
    QCOMPARE(Stat(to + "/datei").st_mtim.tv_sec, kTime);
    QVERIFY(seams::ShellQuestions().empty());
}

void TestShellCopy::failedFile_data() {
    // true makes the source file b.txt unreadable (mode 0); false makes the destination folder s
    // read-only (0555).
    QTest::addColumn<bool>("unreadableSource"); // else a read-only destination folder
    QTest::addColumn<ShellAnswer>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("message"); // names the side that failed

    const QStringList all{"a.txt=A", "s/", "s/b.txt=B", "t/", "t/c.txt=C"};
    const QStringList withoutB{"a.txt=A", "s/", "t/", "t/c.txt=C"};
    // %1 stands for the source path of b.txt and %2 for its destination path. The test replaces
    // both with their Windows forms.
    const QString source = "Die Datei \"%1\" kann nicht kopiert werden: Zugriff verweigert.";
    const QString target =
        "Die Datei \"%2\" kann im Ziel nicht geschrieben werden: Zugriff verweigert.";
    QTest::newRow("unreadable, Überspringen")
        << true << ShellAnswer::Skip << int(ERROR_ACCESS_DENIED) << withoutB << source;
    // Files already on their way when the question comes may still arrive.
    QTest::newRow("unreadable, Abbrechen")
        << true << ShellAnswer::Cancel << int(ERROR_CANCELLED) << QStringList{} << source;
    // The repair happens in the question hook, so the retry finds b.txt accessible and the copy
    // ends with 0.
    QTest::newRow("unreadable, Wiederholen after repair")
        << true << ShellAnswer::Retry << 0 << all << source;
    QTest::newRow("read-only folder, Überspringen")
        << false << ShellAnswer::Skip << int(ERROR_ACCESS_DENIED) << withoutB << target;
    QTest::newRow("read-only folder, Wiederholen after repair")
        << false << ShellAnswer::Retry << 0 << all << target;
}

void TestShellCopy::failedFile() {
    QFETCH(bool, unreadableSource);
    QFETCH(ShellAnswer, answer);
    QFETCH(int, result);
    QFETCH(QStringList, after);
    QFETCH(QString, message);
    const QStringList withoutB{"a.txt=A", "s/", "t/", "t/c.txt=C"};
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q"), to = prefix.HostPath("drive_c/z");
    MakeTree(from, {"a.txt=A", "s/b.txt=B", "t/c.txt=C"});
    MakeTree(to, {"s/"});
    const QString blocked = unreadableSource ? from + "/s/b.txt" : to + "/s";
    // Only the permission bits are kept, so they can be restored afterwards.
    const mode_t mode = Stat(blocked).st_mode & 07777;
    Chmod(blocked, unreadableSource ? 0 : 0555);
    seams::QueueShellAnswer(answer);
    // The hook runs when the question is shown, before the answer is taken. Only the Retry row
    // restores access there.
    seams::OnShellQuestion([&](const seams::ShellQuestion&) {
        if (answer == ShellAnswer::Retry)
            Chmod(blocked, mode);
    });

    // The copy runs while a WithoutFileOverride object is alive.
    int copied = 0;
    {
        WithoutFileOverride unprivileged;
        copied = ShellCopy("C:\\q", "C:\\z");
    }
    // The mode is restored whatever the answer was. For Retry, the hook has already done so and
    // this repeats it.
    Chmod(blocked, mode);
    QCOMPARE(copied, result);
    // Exactly one question shows that a successful retry, a skip or a cancel does not lead to a
    // second question.
    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    const seams::ShellQuestion& question = seams::ShellQuestions()[0];
    QCOMPARE(QString::fromStdString(question.text),
             QString(message)
                 .replace("%1", QString::fromStdString(Windows(from + "/s/b.txt")))
                 .replace("%2", QString::fromStdString(Windows(to + "/s/b.txt"))));
    QCOMPARE(question.buttons,
             (std::vector<ShellAnswer>{ShellAnswer::Retry, ShellAnswer::Skip, ShellAnswer::SkipAll,
                                       ShellAnswer::Cancel}));
    // An empty expected list means any subset of the listing without b.txt is accepted.
    if (after.isEmpty()) {
        for (const QString& line : Listing(to))
            QVERIFY2(withoutB.contains(line), qPrintable(line));
    } else {
        QCOMPARE(Listing(to), after);
    }
    QCOMPARE(Temporaries(to), QStringList());
}

void TestShellCopy::failedReplacementKeepsOldFile() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"), {"s/b.txt=neuer Inhalt"});
    // The destination's b.txt is older, so the copy first asks whether to replace it.
    MakeTree(prefix.HostPath("drive_c/z"), {"s/b.txt=alt@1600000000"});
    const QString folder = prefix.HostPath("drive_c/z/s");
    // With the folder read-only, the accepted replacement cannot be written, which leads to a
    // second question.
    Chmod(folder, 0555);
    seams::QueueShellAnswer(ShellAnswer::Yes);
    seams::QueueShellAnswer(ShellAnswer::Skip);
    int result = 0;
    {
        WithoutFileOverride unprivileged;
        result = ShellCopy("C:\\q", "C:\\z");
    }
    Chmod(folder, 0755);
    QCOMPARE(result, int(ERROR_ACCESS_DENIED));
    QCOMPARE(seams::ShellQuestions().size(), size_t(2));
    // Skipping the failed replacement leaves the old content in place.
    QCOMPARE(Listing(prefix.HostPath("drive_c/z")), QStringList({"s/", "s/b.txt=alt"}));
}

void TestShellCopy::unreadableFolder_data() {
    QTest::addColumn<ShellAnswer>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("after");

    // With Skip, the folder s is created but empty, and z.txt, listed after it, is still copied.
    QTest::newRow("Überspringen") << ShellAnswer::Skip << int(ERROR_ACCESS_DENIED)
                                  << QStringList{"a.txt=A", "s/", "z.txt=Z"};
    // Listed again with everything below it.
    QTest::newRow("Wiederholen after repair")
        << ShellAnswer::Retry << 0
        << QStringList{"a.txt=A", "s/", "s/b.txt=B", "s/t/", "s/t/c.txt=C", "z.txt=Z"};
}

void TestShellCopy::unreadableFolder() {
    QFETCH(ShellAnswer, answer);
    QFETCH(int, result);
    QFETCH(QStringList, after);
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q"), to = prefix.HostPath("drive_c/z");
    MakeTree(from, {"a.txt=A", "s/b.txt=B", "s/t/c.txt=C", "z.txt=Z"});
    // Mode 0 makes the source folder impossible to list, so the copy cannot see b.txt or t below
    // it.
    Chmod(from + "/s", 0);
    seams::QueueShellAnswer(answer);
    seams::OnShellQuestion([&](const seams::ShellQuestion&) {
        if (answer == ShellAnswer::Retry)
            Chmod(from + "/s", 0755);
    });

    int copied = 0;
    {
        WithoutFileOverride unprivileged;
        copied = ShellCopy("C:\\q", "C:\\z");
    }
    Chmod(from + "/s", 0755);
    QCOMPARE(copied, result);
    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    const QString text = QString::fromStdString(seams::ShellQuestions()[0].text);
    QVERIFY2(text.startsWith("Der Ordner \"" + QString::fromStdString(Windows(from + "/s")) +
                             "\" kann nicht gelesen werden: Zugriff verweigert."),
             qPrintable(text));
    // The destination copy of s may carry the mode it got from the source, so it is opened up
    // before Listing walks into it.
    Chmod(to + "/s", 0755);
    QCOMPARE(Listing(to), after);
}

void TestShellCopy::progressDialogOfTheWindowCancels() {
    TestPrefix prefix;
    // Seven small files. The hook below slows each one down so the progress dialog has time to
    // appear.
    MakeTree(prefix.HostPath("drive_c/q"), {"1=a", "2=b", "3=c", "4=d", "5=e", "6=f", "7=g"});
    QWidget window;
    window.show();
    QString label, button;
    int done = 0;
    // Each finished file waits 200 ms. The first time the dialog is visible, its label and button
    // text are recorded and it is cancelled. The hook always returns true, so the cancel comes
    // only from the dialog.
    seams::OnShellCopyFileDone([&](const std::string&) {
        ++done;
        QThread::msleep(200);
        // The dialog is looked up as a child of the window whose handle is passed to ShellCopy.
        auto* dialog = window.findChild<QProgressDialog*>();
        if (dialog && dialog->isVisible() && label.isEmpty()) {
            label = dialog->labelText();
            if (auto* cancel = dialog->findChild<QPushButton*>())
                button = cancel->text();
            dialog->cancel();
        }
        return true;
    });

    QCOMPARE(ShellCopy("C:\\q", "C:\\z", reinterpret_cast<HWND>(window.winId())),
             int(ERROR_CANCELLED));
    QVERIFY2(done >= 3, qPrintable(QString::number(done))); // half a second passed first
    // The label shows a count of files out of 7, an amount of data out of a total, and a remaining
    // time, on three lines.
    QVERIFY2(label.contains(QRegularExpression("Dateien: \\d von 7\nDaten: .* von .*\nRestzeit: ")),
             qPrintable(label));
    QCOMPARE(button, QString("Abbrechen"));
    // After the copy ends, the dialog no longer exists as a child of the window.
    QVERIFY(!window.findChild<QProgressDialog*>());
    QCOMPARE(Temporaries(prefix.HostPath("drive_c/z")), QStringList());
}

void TestShellCopy::quickCheckByTimeStep_data() {
    // step is the time resolution in nanoseconds. localTimes marks times that may differ by a
    // daylight-saving hour. apart is subtracted from the source's time. same is the expected
    // result of SameFile.
    QTest::addColumn<qint64>("step");
    QTest::addColumn<bool>("localTimes");
    QTest::addColumn<qint64>("apart"); // nanoseconds between source and destination time
    QTest::addColumn<bool>("same");

    const qint64 second = 1000000000;
    QTest::newRow("ext4, equal") << qint64(1) << false << qint64(0) << true;
    QTest::newRow("ext4, 1 ns") << qint64(1) << false << qint64(1) << false;
    // A difference smaller than the 100 ns step counts as equal, and 1000 ns does not.
    QTest::newRow("NTFS, 99 ns") << qint64(100) << false << qint64(99) << true;
    QTest::newRow("NTFS, 1 µs") << qint64(100) << false << qint64(1000) << false;
    QTest::newRow("exFAT, 9 ms") << qint64(10000000) << false << qint64(9000000) << true;
    QTest::newRow("exFAT, 1 s") << qint64(10000000) << false << second << false;
    // With a 2 s step, 1.9 s counts as equal and exactly 2 s does not.
    QTest::newRow("FAT, 1.9 s") << 2 * second << true << 19 * second / 10 << true;
    QTest::newRow("FAT, 2 s") << 2 * second << true << 2 * second << false;
    // With local times, a difference of exactly one hour counts as equal. One hour plus 3 s does
    // not, and an hour on ext4 without local times does not either.
    QTest::newRow("FAT, one hour (daylight saving)") << 2 * second << true << 3600 * second << true;
    QTest::newRow("FAT, one hour and 3 s") << 2 * second << true << 3603 * second << false;
    QTest::newRow("ext4, one hour") << qint64(1) << false << 3600 * second << false;
}

void TestShellCopy::quickCheckByTimeStep() {
    QFETCH(qint64, step);
    QFETCH(bool, localTimes);
    QFETCH(qint64, apart);
    QFETCH(bool, same);
    copy::Destination destination;
    destination.timeStep = step;
    destination.localTimes = localTimes;
    // The stats start zeroed, so only size and modification time differ between them.
    struct stat a {
    }, b{};
    a.st_size = b.st_size = 10;
    a.st_mtim = {kTime, 500000000};
    // b's time is a's time minus apart, in nanoseconds. For example, apart = 1.9 s gives kTime·10⁹
    // + 5·10⁸ - 1.9·10⁹, which is b = {kTime - 2, 600000000}.
    const qint64 at = qint64(kTime) * 1000000000 + 500000000 - apart;
    b.st_mtim = {time_t(at / 1000000000), long(at % 1000000000)};
    QCOMPARE(copy::SameFile(a, b, destination), same);
    // Both argument orders must give the same answer, so the check does not depend on which side
    // is newer.
    QCOMPARE(copy::SameFile(b, a, destination), same);
    b.st_size = 11;
    // A different size makes the files differ whatever their times are.
    QVERIFY(!copy::SameFile(a, b, destination));
}

void TestShellCopy::skipAllAnswersEveryLikeFailure() {
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q");
    MakeTree(from, {"a/1.txt=1", "b/2.txt=2", "c/3.txt=3", "d.txt=D"});
    // Three unreadable files, in three different folders.
    for (const char* name : {"a/1.txt", "b/2.txt", "c/3.txt"})
        Chmod(from + "/" + name, 0);
    // One SkipAll answers the first failure and every later one, so only one question is asked.
    seams::QueueShellAnswer(ShellAnswer::SkipAll);
    int result = 0;
    {
        WithoutFileOverride unprivileged;
        result = ShellCopy("C:\\q", "C:\\z");
    }
    QCOMPARE(result, int(ERROR_ACCESS_DENIED));
    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    // The folders of the skipped files are still created, and d.txt is copied. The result still
    // reports the access failures.
    QCOMPARE(Listing(prefix.HostPath("drive_c/z")), QStringList({"a/", "b/", "c/", "d.txt=D"}));
}

void TestShellCopy::fullDestinationStopsWithOneMessage() {
    TestPrefix prefix;
    QStringList files;
    // Sixty files spread over s0, s1 and s2 by i % 3.
    for (int i = 0; i < 60; ++i)
        files << QString("s%1/f%2.txt=x").arg(i % 3).arg(i);
    MakeTree(prefix.HostPath("drive_c/q"), files);
    const QString small = prefix.HostPath("drive_c/klein");
    QDir().mkpath(small);
    // Room for the bytes, not for the files: the inodes run out.
    if (mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=4m,nr_inodes=24") !=
        0)
        QSKIP("cannot mount a small file system here");
    // This answers the single message box reporting the full destination.
    seams::QueueAnswer(IDOK);
    const int result = ShellCopy("C:\\q", "C:\\klein\\ziel");
    // Leftover temporaries are collected before unmounting, while the tmpfs is still visible.
    const QStringList left = Temporaries(small);
    umount(QFile::encodeName(small).constData());

    QCOMPARE(result, int(ERROR_DISK_FULL));
    // Running out of space ends the copy with a message box and no per-file questions.
    QVERIFY(seams::ShellQuestions().empty());
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const QString text = QString::fromStdString(seams::MessageBoxCalls()[0].text);
    // The message must give the number of files copied out of 60.
    QVERIFY2(text.startsWith("Das Ziel \"C:\\klein\\ziel\" ist voll") &&
                 text.contains(QRegularExpression("Kopiert wurden \\d+ von 60 Dateien")),
             qPrintable(text));
    QCOMPARE(left, QStringList());
}

void TestShellCopy::sourceChangedWhileRead_data() {
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("questions");

    // changes is how often the hook appends to the file. Once means a second read succeeds; 100
    // means the file keeps changing until the engine gives up and asks.
    QTest::newRow("once: read again") << 1 << 0 << 0;
    QTest::newRow("all the time: asked") << 100 << int(ERROR_GEN_FAILURE) << 1;
}

void TestShellCopy::sourceChangedWhileRead() {
    QFETCH(int, changes);
    QFETCH(int, result);
    QFETCH(int, questions);
    TestPrefix prefix;
    const QString file = prefix.HostPath("drive_c/q/wechselt.txt");
    MakeTree(prefix.HostPath("drive_c/q"), {"wechselt.txt=alt", "fest.txt=F"});
    int changed = 0;
    // The hook runs for each source file read. The post-increment lets it append exactly changes
    // times, and only to wechselt.txt.
    seams::OnShellCopyFileRead([&](const std::string& source) {
        if (QString::fromStdString(source) != file || changed++ >= changes)
            return;
        QFile out(file);
        QVERIFY(out.open(QIODevice::Append));
        out.write("+");
    });
    // The question appears only in the row where the file keeps changing, and Skip answers it.
    if (questions)
        seams::QueueShellAnswer(ShellAnswer::Skip);

    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), result);
    QCOMPARE(seams::ShellQuestions().size(), size_t(questions));
    const QString to = prefix.HostPath("drive_c/z");
    if (questions) {
        QVERIFY2(QString::fromStdString(seams::ShellQuestions()[0].text)
                     .endsWith("wechselt.txt\" kann nicht kopiert werden: Die Datei wurde während "
                               "des Kopierens immer wieder verändert."),
                 seams::ShellQuestions()[0].text.c_str());
        // After Skip, only fest.txt arrives, and no partial wechselt.txt remains.
        QCOMPARE(Listing(to), QStringList({"fest.txt=F"}));
    } else {
        // The copy holds the appended "+" and the source's time after the append, so it was taken
        // from a read done after the change.
        QCOMPARE(Listing(to), QStringList({"fest.txt=F", "wechselt.txt=alt+"}));
        QCOMPARE(Stat(to + "/wechselt.txt").st_mtim.tv_nsec, Stat(file).st_mtim.tv_nsec);
        QCOMPARE(Stat(to + "/wechselt.txt").st_mtim.tv_sec, Stat(file).st_mtim.tv_sec);
    }
    QCOMPARE(Temporaries(to), QStringList());
}

void TestShellCopy::readOnlySourceFolderBacksUpTwice() {
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q"), to = prefix.HostPath("drive_c/z");
    MakeTree(from, {"fest/a.txt=A"});
    // A read-only source folder. Its mode is carried to the destination on the first copy.
    Chmod(from + "/fest", 0555);
    {
        WithoutFileOverride unprivileged;
        QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
    }
    // The destination folder ends up read-only like the source.
    QCOMPARE(Stat(to + "/fest").st_mode & 07777, mode_t(0555));
    Chmod(from + "/fest", 0755);
    // The source folder is opened up only to add and change files, then set back to 0555.
    MakeTree(from, {"fest/a.txt=A2@1710000000", "fest/b.txt=B"});
    Chmod(from + "/fest", 0555);
    // a.txt is newer in the source, so one replace question is answered with Yes.
    seams::QueueShellAnswer(ShellAnswer::Yes);
    int second = 0;
    {
        WithoutFileOverride unprivileged;
        second = ShellCopy("C:\\q", "C:\\z");
    }
    Chmod(from + "/fest", 0755);
    // The destination's mode is captured before it is opened up, so the folder can be cleaned up
    // afterwards.
    const mode_t mode = Stat(to + "/fest").st_mode & 07777;
    Chmod(to + "/fest", 0755);
    QCOMPARE(second, 0);
    // The second copy wrote into a destination folder that was read-only and restored its mode to
    // 0555 afterwards.
    QCOMPARE(Listing(to), QStringList({"fest/", "fest/a.txt=A2", "fest/b.txt=B"}));
    QCOMPARE(mode, mode_t(0555));
}

void TestShellCopy::ownTemporaryFiles() {
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q"), to = prefix.HostPath("drive_c/z");
    // The source holds files named like the engine's temporaries. The expected listing shows they
    // are not copied.
    MakeTree(from, {"a.txt=A", "s/b.txt=B", "s/.tzo-0123456789ab.tmp=halb", ".tzo-x.tmp=halb"});
    // In the destination, one temporary is unlocked, one is locked below, and one .tzo- name does
    // not end in .tmp.
    MakeTree(to, {"s/.tzo-aaaaaaaaaaaa.tmp=verwaist", ".tzo-bbbbbbbbbbbb.tmp=in Arbeit",
                  ".tzo-notiz.txt=N"});
    // Another copy is still writing this one and holds its lock.
    const int held = open(QFile::encodeName(to + "/.tzo-bbbbbbbbbbbb.tmp").constData(), O_RDONLY);
    // flock on a read-only descriptor is enough to take the exclusive lock.
    QVERIFY(held >= 0 && flock(held, LOCK_EX) == 0);

    const int result = ShellCopy("C:\\q", "C:\\z");
    close(held);
    QCOMPARE(result, 0);
    // The unlocked temporary is removed, the locked one and the non-.tmp file are kept, and no
    // source temporary is copied.
    QCOMPARE(Listing(to), QStringList({".tzo-bbbbbbbbbbbb.tmp=in Arbeit", ".tzo-notiz.txt=N",
                                       "a.txt=A", "s/", "s/b.txt=B"}));
}

void TestShellCopy::newFilesAppearOnlyWhole() {
    TestPrefix prefix;
    const QString to = prefix.HostPath("drive_c/z");
    MakeTree(prefix.HostPath("drive_c/q"), {"a.txt=A", "s/b.txt=B"});
    QStringList seen;
    // This mutex guards seen, because the hook can run on several threads at once.
    std::mutex seenLock; // the hook runs on the copy's workers
    seams::OnShellCopyFileRead([&](const std::string& source) {
        const std::lock_guard lock(seenLock);
        // The part after the source root, such as "s/b.txt", is used as the name.
        const QString name = QString::fromStdString(source).section("/drive_c/q/", 1);
        // A new folder is made under a temporary name of its own; no file has one.
        QStringList files;
        for (const QString& temporary : Temporaries(to))
            if (!QFileInfo(temporary).isDir())
                files << temporary;
        // A line gets " visible" if the final file already exists while its source is being read,
        // and " temporary" if any non-folder temporary exists in the destination.
        seen << name + (QFileInfo::exists(to + "/" + name) ? " visible" : "") +
                    (files.isEmpty() ? "" : " temporary");
    });
    {
        // As a user: the unnamed file is linked in place without a privilege.
        WithoutFileOverride unprivileged;
        QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
    }
    // The probe runs after the copy, so on file systems without unnamed files the copy must still
    // succeed before the test skips.
    if (!copy::ProbeDestination(to.toStdString()).unnamedFiles)
        QSKIP("the file system of the test folder has no unnamed temporary files");
    seen.sort();
    // Plain names mean that neither the final file nor a named temporary file existed during any
    // read.
    QCOMPARE(seen, QStringList({"a.txt", "s/b.txt"}));
    QCOMPARE(Listing(to), QStringList({"a.txt=A", "s/", "s/b.txt=B"}));
}

void TestShellCopy::keepsAttributesAclsAndHoles() {
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q"), to = prefix.HostPath("drive_c/z");
    MakeTree(from, {"a.txt=A", "s/"});
    const QByteArray a = QFile::encodeName(from + "/a.txt");
    // The value "Kamera" is 6 bytes without its terminating zero, matching the size passed here
    // and the size expected from getxattr.
    if (setxattr(a.constData(), "user.herkunft", "Kamera", 6, 0) != 0)
        QSKIP("the file system of the test folder keeps no extended attributes");
    // This gives user 65534 read access to a.txt, and gives new entries in s a default ACL for
    // that user.
    QVERIFY(QProcess::execute("setfacl", {"-m", "u:65534:r", QString(a)}) == 0);
    QVERIFY(QProcess::execute("setfacl", {"-d", "-m", "u:65534:rwx", from + "/s"}) == 0);
    QFile sparse(from + "/loch.bin");
    // The file is 64 MiB, with six bytes at 32 MiB and holes everywhere else.
    QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(64 << 20) && sparse.seek(32 << 20));
    sparse.write("mitten");
    sparse.close();

    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
    // The buffer starts zeroed and is larger than 6 bytes, so the returned value reads as a
    // terminated string.
    char value[16] = {};
    QCOMPARE(getxattr(QFile::encodeName(to + "/a.txt").constData(), "user.herkunft", value,
                      sizeof value),
             ssize_t(6));
    QCOMPARE(QByteArray(value), QByteArray("Kamera"));
    const auto acl = [](const QString& path, bool folderDefault) {
        QProcess getfacl;
        // -c omits the header lines and -n prints numeric ids, so the outputs of two paths can be
        // compared directly. -d gives the default ACL and -a the access ACL.
        getfacl.start("getfacl", {"-c", "-n", folderDefault ? "-d" : "-a", path});
        getfacl.waitForFinished(10000);
        return QString::fromUtf8(getfacl.readAllStandardOutput());
    };
    QCOMPARE(acl(to + "/a.txt", false), acl(a, false));
    QVERIFY(acl(to + "/a.txt", false).contains("user:65534:r--"));
    QCOMPARE(acl(to + "/s", true), acl(from + "/s", true));
    QCOMPARE(Stat(to + "/loch.bin").st_size, qint64(64 << 20));
    // Under 1 MiB allocated for 64 MiB shows that the holes were kept.
    QVERIFY2(Stat(to + "/loch.bin").st_blocks * 512 < (1 << 20),
             qPrintable(QString::number(Stat(to + "/loch.bin").st_blocks)));
    QFile copy(to + "/loch.bin");
    QVERIFY(copy.open(QIODevice::ReadOnly) && copy.seek(32 << 20));
    QCOMPARE(copy.read(6), QByteArray("mitten"));
}

void TestShellCopy::windowsPathForms_data() {
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QString>("host"); // below the prefix, empty for none

    // host is the expected host path below the prefix, or empty where the Windows path maps to
    // nothing.
    QTest::newRow("plain") << "C:\\bak"
                           << "drive_c/bak";
    // Trailing blanks and dots are dropped from each path component, so "bak. ." inside a path
    // maps to "bak".
    QTest::newRow("trailing blank") << "C:\\bak "
                                    << "drive_c/bak";
    QTest::newRow("trailing dot") << "C:\\bak."
                                  << "drive_c/bak";
    QTest::newRow("inner component") << "C:\\bak. .\\x"
                                     << "drive_c/bak/x";
    QTest::newRow("blanks only") << "   "
                                 << "";
    QTest::newRow("unknown network share") << "\\\\nas\\daten"
                                           << "";
}

void TestShellCopy::windowsPathForms() {
    QFETCH(QString, windows);
    QFETCH(QString, host);
    TestPrefix prefix;
    // The folder is created so that the mapped path exists.
    QDir().mkpath(prefix.HostPath("drive_c/bak"));
    const std::string mapped = posix::HostPath(windows.toStdString());
    QCOMPARE(QString::fromStdString(mapped), host.isEmpty() ? QString() : prefix.HostPath(host));

    // CreateDirectoryA goes the same way: nothing is made for a path that maps to nothing.
    const QStringList before = Listing(prefix.Path());
    const BOOL made = CreateDirectoryA(windows.toStdString().c_str(), nullptr);
    if (host.isEmpty()) {
        QVERIFY(!made);
        QCOMPARE(Listing(prefix.Path()), before);
        // A path that maps to nothing must also not be created relative to the current working
        // directory under its raw name.
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(windows)));
    }
}

void TestShellCopy::networkShares() {
    TestPrefix prefix;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Pointing the runtime folder into the prefix makes the share folder below it the only
    // connected share.
    qputenv("XDG_RUNTIME_DIR", prefix.HostPath("run").toUtf8());
    const QString share =
        prefix.HostPath("run/gvfs/smb-share:server=nas.local,share=backup,user=anna");
    MakeTree(prefix.HostPath("drive_c/q"), {"a.txt=A"});
    QDir().mkpath(share);
    QDir().mkpath(prefix.HostPath("drive_c/q\\mit"));

    // Server and share names match regardless of case.
    const QString mapped = QString::fromStdString(posix::HostPath("\\\\NAS.local\\Backup\\ziel"));
    const QString back =
        QString::fromStdString(posix::WindowsPath((share + "/ziel").toStdString()));
    const QString backslash =
        QString::fromStdString(posix::WindowsPath(prefix.HostPath("drive_c/q\\mit").toStdString()));
    // Copying to the connected share must succeed without any message box.
    const int copied = ShellCopy("C:\\q", "\\\\nas.local\\backup\\ziel");
    // This answers the box for the unknown share below.
    seams::QueueAnswer(IDOK);
    const int refused = ShellCopy("C:\\q", "\\\\server\\freigabe\\ziel");
    // The environment is restored before any QCOMPARE, so a failing check, which returns early,
    // does not leave it changed.
    if (oldRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", oldRuntime);

    QCOMPARE(mapped, share + "/ziel");
    QCOMPARE(back, QString("\\\\nas.local\\backup\\ziel"));
    QCOMPARE(backslash, QString()); // would map back to another folder
    QCOMPARE(copied, 0);
    // Only the share folder receives the copy.
    QCOMPARE(Listing(share), QStringList({"ziel/", "ziel/a.txt=A"}));
    QCOMPARE(refused, int(ERROR_PATH_NOT_FOUND));
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    QCOMPARE(QString::fromStdString(seams::MessageBoxCalls()[0].text),
             QString("Die Netzwerkfreigabe \"\\\\server\\freigabe\" ist nicht verbunden. Bitte "
                     "verbinden Sie die Freigabe zuerst im Dateimanager und kopieren Sie dann "
                     "erneut. Es wurde nichts kopiert."));
}

void TestShellCopy::copiesWideTreeWhole_data() {
    QTest::addColumn<QString>("before");
    // Each row gives the state of the destination before the copy under test.
    QTest::newRow("first backup") << "nothing";
    QTest::newRow("second backup") << "whole copy";
    QTest::newRow("after a half copy") << "half copy";
}

// Each file is written once, no file twice, none left out, and every folder ends with the
// source's mode and time, in a tree far larger than the engine's batches.
void TestShellCopy::copiesWideTreeWhole() {
    QFETCH(QString, before);
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q"), to = prefix.HostPath("drive_c/z");
    const QStringList files = MakeWideTree(from);
    QCOMPARE(files.size(), 2960);
    QStringList expected; // the files to write, as host paths
    // On a first backup, every file must be written once.
    if (before == "nothing") {
        for (const QString& name : files)
            expected << to + "/" + name;
    } else {
        // A full first copy. A second copy then writes nothing and asks nothing, so expected stays
        // empty.
        QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
        if (before == "half copy") {
            for (qsizetype i = 0; i < files.size(); ++i) {
                const QString path = to + "/" + files[i];
                // Files under a3/b2, whose folder is removed below, and every seventh file, which
                // is deleted below, must be copied again. Each counts once, even if it matches
                // both rules.
                if (files[i].startsWith("a3/b2/") || i % 7 == 0) {
                    expected << path;
                } else if (i % 11 == 0) {
                    MakeTree(to, {files[i] + "=alt@1600000000"});
                    expected << path;
                }
            }
            QVERIFY(QDir(to + "/a3/b2").removeRecursively());
            for (qsizetype i = 0; i < files.size(); i += 7)
                QFile::remove(to + "/" + files[i]);
            seams::QueueShellAnswer(ShellAnswer::YesToAll);
        }
    }
    QStringList written;
    // The hook collects each written destination path. Comparing it with expected shows that no
    // file is written twice or left out.
    seams::OnShellCopyFileDone([&](const std::string& path) {
        written << QString::fromStdString(path);
        return true;
    });

    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
    QCOMPARE(seams::ShellQuestions().size(), size_t(before == "half copy" ? 1 : 0));
    written.sort();
    expected.sort();
    QCOMPARE(written, expected);
    // Snapshots include folder modes and times. Deleting and rewriting files changed the
    // destination folders' times, so the copy must set them again.
    QCOMPARE(Snapshot(to), Snapshot(from));
}

// This expands to a main() that runs every private slot of TestShellCopy. The moc include supplies
// the meta-object that lists those slots.
QTEST_MAIN(TestShellCopy)
#include "test_shellcopy.moc"

void TestShellCopy::databaseInUse_data() {
    // restore copies from the backup into the profile in use; otherwise the profile is backed up.
    // answer is given to the question about the file in use.
    QTest::addColumn<bool>("restore");
    QTest::addColumn<ShellAnswer>("answer");
    QTest::newRow("backup, Wiederholen after the browser ends") << false << ShellAnswer::Retry;
    QTest::newRow("backup, Überspringen") << false << ShellAnswer::Skip;
    QTest::newRow("restore, Wiederholen after the browser ends") << true << ShellAnswer::Retry;
    QTest::newRow("restore, Abbrechen") << true << ShellAnswer::Cancel;
}

// While a browser holds its places.sqlite, a backup neither reads it nor its -wal and a restore
// does not replace it: everything else is copied, then one question names the program. After
// "Wiederholen" with the browser closed, the copy opens with the same rows.
void TestShellCopy::databaseInUse() {
    QFETCH(bool, restore);
    QFETCH(ShellAnswer, answer);
    TestPrefix prefix;
    const QString profile = prefix.HostPath("drive_c/profil"),
                  backup = prefix.HostPath("drive_c/sicher");
    const QString places = profile + "/places.sqlite";
    MakeTree(profile, {"prefs.js=P"});
    if (restore) {
        // A first session writes 40 rows and closes, and the profile is backed up.
        Browser earlier;
        QVERIFY(earlier.Start(places, 40));
        QVERIFY(earlier.Close());
        QCOMPARE(ShellCopy("C:\\profil", "C:\\sicher"), 0);
        Browser later; // the backup is another version of the database than the profile's
        // A second session on the backup adds rows, so the backup's database differs from the
        // profile's, and the restore must replace it.
        QVERIFY(later.Start(backup + "/places.sqlite", 5));
        QVERIFY(later.Close());
        // Only the backup holds this file, so the restore has something new to copy.
        MakeTree(backup, {"bookmarkbackups/a.jsonlz4=B"});
    }
    Browser browser;
    // From here on the browser holds the profile's database open while the copy runs.
    QVERIFY(browser.Start(places, 40));
    // The content and inode are captured to show, at question time, that the held database was
    // neither replaced nor changed by the copy.
    const QByteArray before = Content(places);
    const ino_t inode = Stat(places).st_ino;
    const QString from = restore ? backup : profile, to = restore ? profile : backup;

    QStringList read;
    std::mutex readLock;
    // The hook records the base name of every source file read. The mutex guards it because reads
    // can run in parallel.
    seams::OnShellCopyFileRead([&](const std::string& source) {
        const std::lock_guard lock(readLock);
        read << QFileInfo(QString::fromStdString(source)).fileName();
    });
    QString atQuestion;
    // Only the question about the file in use is handled. It records what was read so far, the
    // destination names, and whether the profile's database still has the same inode and content
    // ("1 1").
    seams::OnShellQuestion([&](const seams::ShellQuestion& question) {
        if (question.caption != "Datei wird verwendet")
            return;
        {
            const std::lock_guard lock(readLock);
            read.sort();
            atQuestion = read.join(' ');
        }
        atQuestion += QString(" | %1 %2 %3")
                          .arg(Names(to).join(' '))
                          .arg(Stat(places).st_ino == inode)
                          .arg(Content(places) == before);
        // For Retry, the browser is closed inside the hook, so the retry finds the database free.
        if (answer == ShellAnswer::Retry)
            QVERIFY(browser.Close());
    });
    // On restore, the profile's places.sqlite differs from the backup's, so a replace question
    // comes first and YesToAll answers it.
    if (restore)
        seams::QueueShellAnswer(ShellAnswer::YesToAll);
    seams::QueueShellAnswer(answer);
    const int result = ShellCopy(Windows(from), Windows(to));
    // For the other answers, the browser is closed after the copy. The check below then opens the
    // database without competing with the session that held it.
    if (answer != ShellAnswer::Retry)
        QVERIFY(browser.Close());

    // One question, after everything else was copied, naming the program and its files.
    const std::vector<seams::ShellQuestion>& questions = seams::ShellQuestions();
    // A restore asks two questions, the replace question and then the in-use question; a backup
    // asks only the in-use question.
    QCOMPARE(questions.size(), size_t(restore ? 2 : 1));
    const seams::ShellQuestion& question = questions.back();
    QCOMPARE(question.caption, std::string("Datei wird verwendet"));
    const QString shown = QString::fromStdString(Windows(places));
    QCOMPARE(QString::fromStdString(question.text),
             restore ? "Die Datei \"" + shown +
                           "\" kann nicht ersetzt werden: Sie wird vom Programm \"sqlite-child\" "
                           "verwendet.\n\nSchließen Sie \"sqlite-child\" und klicken Sie dann auf "
                           "\"Wiederholen\". Mit \"Überspringen\" wird sie nicht ersetzt."
                     : "2 Dateien können nicht kopiert werden, darunter \"" + shown +
                           "\": Sie werden vom Programm \"sqlite-child\" verwendet.\n\nSchließen "
                           "Sie \"sqlite-child\" und klicken Sie dann auf \"Wiederholen\". Mit "
                           "\"Überspringen\" werden diese Dateien nicht kopiert.");
    QCOMPARE(question.buttons, (std::vector<ShellAnswer>{ShellAnswer::Retry, ShellAnswer::Skip,
                                                         ShellAnswer::Cancel}));
    // On backup, only prefs.js was read, and neither places.sqlite nor its -wal was. On restore,
    // only a.jsonlz4 was read, because prefs.js is unchanged, and the profile still holds the
    // browser's own database and -wal.
    QCOMPARE(atQuestion, restore ? "a.jsonlz4 | bookmarkbackups/ bookmarkbackups/a.jsonlz4 "
                                   "places.sqlite places.sqlite-wal prefs.js 1 1"
                                 : "prefs.js | prefs.js 1 1");

    const QString original = Rows(from + "/places.sqlite");
    QVERIFY2(original.endsWith(" ok"), qPrintable(original));
    if (answer == ShellAnswer::Retry) {
        QCOMPARE(result, 0);
        // After Wiederholen, the copy opens with the same rows as its source.
        QCOMPARE(Rows(to + "/places.sqlite"), original);
    } else if (restore) {
        QCOMPARE(result, int(ERROR_CANCELLED));
        // After Abbrechen, the profile keeps the browser's database, which differs from the
        // backup's and passes the integrity check.
        const QString kept = Rows(places); // the browser's own, whole
        QVERIFY2(kept != original && kept.endsWith(" ok"), qPrintable(kept));
    } else {
        QCOMPARE(result, int(ERROR_SHARING_VIOLATION));
        // After Überspringen, the backup holds only prefs.js and no part of the database.
        QCOMPARE(Names(to), QStringList({"prefs.js"}));
    }
    QCOMPARE(Temporaries(to), QStringList());
}

// A database that no program holds is backed up with its -wal and opens with the same rows; a
// restore over a profile whose browser crashed sets the stale -wal aside instead of leaving it to
// be replayed onto the restored database.
void TestShellCopy::databaseTravelsWithItsJournals() {
    TestPrefix prefix;
    const QString profile = prefix.HostPath("drive_c/profil"),
                  backup = prefix.HostPath("drive_c/sicher");
    const QString places = profile + "/places.sqlite";
    QDir().mkpath(profile);
    {
        Browser crashed;
        QVERIFY(crashed.Start(places, 40));
        // Killing the session leaves its last rows in a non-empty -wal, as the next line checks.
        crashed.Kill();
    }
    QVERIFY(QFileInfo(places + "-wal").size() > 0);
    QCOMPARE(ShellCopy("C:\\profil", "C:\\sicher"), 0);
    // The backup carries both the database and its -wal.
    QCOMPARE(Names(backup), QStringList({"places.sqlite", "places.sqlite-wal"}));
    const QString backedUp = Rows(backup + "/places.sqlite");
    // The backup opens with all 40 rows and passes the integrity check, the same as the profile.
    QVERIFY2(backedUp.startsWith("40 ") && backedUp.endsWith(" ok"), qPrintable(backedUp));
    QCOMPARE(Rows(places), backedUp);

    {
        Browser crashed;
        // A second crashed session adds rows and leaves a new -wal in the profile.
        QVERIFY(crashed.Start(places, 30));
        crashed.Kill();
    }
    QVERIFY(QFileInfo(places + "-wal").size() > 0);
    // The backup's places.sqlite differs from the profile's, so one replace question is answered
    // with Yes.
    seams::QueueShellAnswer(ShellAnswer::Yes);
    QCOMPARE(ShellCopy("C:\\sicher", "C:\\profil"), 0);
    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    // The stale -wal must be gone from the profile after the restore.
    QVERIFY(!QFileInfo::exists(places + "-wal"));
    QCOMPARE(Rows(places), backedUp); // a replayed -wal would add the crashed browser's rows
}
