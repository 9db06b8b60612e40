// The shell copy engine, SHFileOperationA with FO_COPY, on small folder trees.

#include "TestPrefix.h"

#include "platform/posix/kernel32/prefix.h"
#include "seams/seams.h"
#include "seams/seams_shellcopy.h"
#include "platform/shell32.h"
#include "platform/user32.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

using seams::ShellAnswer;

namespace {

// A tree from lines: "a/b.txt=text" a file, "a/" a folder, "a/l->../b.txt" a symbolic link.
// Every file gets the same fixed time unless the line sets one with "@seconds".
constexpr time_t kTime = 1700000000;

void SetTime(const QString& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

void MakeTree(const QString& root, const QStringList& lines) {
    QDir().mkpath(root);
    for (QString line : lines) {
        time_t time = kTime;
        if (const qsizetype at = line.lastIndexOf('@'); at > 0 && !line.contains("->")) {
            time = line.mid(at + 1).toLongLong();
            line.truncate(at);
        }
        const qsizetype arrow = line.indexOf("->");
        const qsizetype equals = line.indexOf('=');
        const QString name = arrow >= 0 ? line.left(arrow) : equals >= 0 ? line.left(equals) : line;
        const QString path = root + "/" + name;
        QDir().mkpath(QFileInfo(path).path());
        if (line.endsWith('/')) {
            QDir().mkpath(path);
        } else if (arrow >= 0) {
            QVERIFY(symlink(line.mid(arrow + 2).toUtf8().constData(),
                            QFile::encodeName(path).constData()) == 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(line.mid(equals + 1).toUtf8());
        }
        SetTime(path, time);
    }
}

// Every entry below root as "path kind content", for comparing trees.
QStringList Listing(const QString& root) {
    QStringList list;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString name = QDir(root).relativeFilePath(info.filePath());
        if (info.isSymLink())
            list << name + " -> " + info.symLinkTarget().section('/', -1);
        else if (info.isDir())
            list << name + "/";
        else {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            list << name + "=" + QString::fromUtf8(file.readAll());
        }
    }
    list.sort();
    return list;
}

QStringList Temporaries(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (it.next().section('/', -1).startsWith(".tzo-"))
            found << it.filePath();
    return found;
}

std::string Windows(const QString& host) {
    return posix::WindowsPath(host.toStdString());
}

// SHFileOperationA as the program calls it: one entry each, ended by two NULs.
int ShellCopy(const std::string& from, const std::string& to, HWND owner = nullptr) {
    const std::string fromList = from + '\0' + '\0';
    const std::string toList = to + '\0' + '\0';
    SHFILEOPSTRUCTA op{};
    op.hwnd = owner;
    op.wFunc = FO_COPY;
    op.pFrom = fromList.c_str();
    op.pTo = toList.c_str();
    op.fFlags = FOF_FILESONLY;
    return SHFileOperationA(&op);
}

struct stat Stat(const QString& path) {
    struct stat info {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Takes from this thread (and the copy's workers, which it starts) the capabilities that let
// root read and write past file modes, so that a mode can make a copy fail for real.
class WithoutFileOverride {
  public:
    WithoutFileOverride() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutFileOverride() { syscall(SYS_capset, &header_, saved_); }

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

void Chmod(const QString& path, mode_t mode) {
    QVERIFY(chmod(QFile::encodeName(path).constData(), mode) == 0);
}

// A tree of 2,960 files in 370 folders three levels deep; each folder has a mode and a time of
// its own (to the nanosecond), set after its contents. Returns the files' relative paths.
QStringList MakeWideTree(const QString& root) {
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
        QDir().mkpath(root + "/" + folder);
        for (int i = 0; i < 8; ++i) {
            const QString name = folder + QString("/f%1.url").arg(i);
            QFile file(root + "/" + name);
            if (!file.open(QIODevice::WriteOnly))
                return {};
            file.write(name.toUtf8());
            file.close();
            SetTime(file.fileName(), kTime - files.size());
            files << name;
        }
    }
    static const mode_t modes[] = {0755, 0700, 0750, 0711, 0555};
    for (qsizetype i = folders.size() - 1; i >= 0; --i) {
        const QByteArray path = QFile::encodeName(root + "/" + folders[i]);
        chmod(path.constData(), modes[i % 5]);
        const timespec times[2] = {{kTime, 0}, {kTime - 1000 * i, long(i) * 1001}};
        utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    return files;
}

// Every entry below root with its kind, mode, modification time and content.
QStringList Snapshot(const QString& root) {
    QStringList list;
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
    list.sort();
    return list;
}

} // namespace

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
    void asksBeforeReplacing_data();
    void asksBeforeReplacing();
    void replaceQuestionNamesFileSizesAndDates();
    void cancelLeavesNothingHalfWritten();
    void restoreIsTheMirrorOfBackup();
    void copiesLinksAsLinksAndSkipsPipes();
    void failedFile_data();
    void failedFile();
    void failedReplacementKeepsOldFile();
    void progressDialogOfTheWindowCancels();
    void copiesWideTreeWhole_data();
    void copiesWideTreeWhole();
};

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
    const QString longest = QString(127, QChar(0xE4)) + "x"; // 255 bytes, the most a name holds
    QTest::newRow("longest name") << QStringList{longest + "=L"} << QStringList{}
                                  << QStringList{longest + "=L"};
    QString deep;
    for (int i = 0; i < 14; ++i)
        deep += QString(200, QChar('a' + i)) + "/";
    QStringList deepAfter;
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
    if (!before.isEmpty())
        MakeTree(to, before);

    QCOMPARE(ShellCopy(Windows(from), Windows(to)), 0);
    QCOMPARE(Listing(to), after);
    QVERIFY(seams::ShellQuestions().empty());
    QVERIFY(seams::MessageBoxCalls().empty());
}

void TestShellCopy::copiesOneFile() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"), {"eins.txt=1", "zwei.txt=2"});
    QCOMPARE(ShellCopy("C:\\q\\eins.txt", "C:\\ziel\\neu"), 0);
    QCOMPARE(Listing(prefix.HostPath("drive_c/ziel")), QStringList({"neu/", "neu/eins.txt=1"}));
}

void TestShellCopy::skipsUnchangedWithoutQuestion() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"), {"a.txt=1", "s/b.txt=2"});
    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
    const ino_t first = Stat(prefix.HostPath("drive_c/z/a.txt")).st_ino;
    seams::QueueShellAnswer(ShellAnswer::Cancel); // would cancel, were anything asked
    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
    QVERIFY(seams::ShellQuestions().empty());
    QCOMPARE(Stat(prefix.HostPath("drive_c/z/a.txt")).st_ino, first);
}

void TestShellCopy::keepsTimesAndPermissions() {
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q");
    MakeTree(from, {"lesbar.txt=r@1000000000", "s/x.sh=x@1200000000", "s/"});
    chmod(QFile::encodeName(from + "/lesbar.txt").constData(), 0444);
    chmod(QFile::encodeName(from + "/s/x.sh").constData(), 0750);
    chmod(QFile::encodeName(from + "/s").constData(), 0701);
    SetTime(from + "/s", 1100000000);
    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);

    const QString to = prefix.HostPath("drive_c/z");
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

    QTest::newRow("missing source") << "C:\\fehlt"
                                    << "C:\\z"
                                    << "Die Quelle \"C:\\fehlt\" wurde nicht gefunden.";
    QTest::newRow("empty destination") << "C:\\q"
                                       << ""
                                       << "Es wurde kein Zielordner angegeben.";
    QTest::newRow("equal") << "C:\\q"
                           << "C:\\q\\"
                           << "Quelle und Ziel sind derselbe Ordner";
    QTest::newRow("equal, other case") << "C:\\q"
                                       << "c:\\Q"
                                       << "Quelle und Ziel sind derselbe";
    QTest::newRow("inside") << "C:\\q"
                            << "C:\\q\\s\\neu\\tiefer"
                            << "Der Zielordner \"C:\\q\\s\\neu\\tiefer\" liegt im Quellordner";
    QTest::newRow("file onto itself") << "C:\\q\\a.txt"
                                      << "C:\\q"
                                      << "kann nicht auf sich selbst kopiert werden";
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
    seams::QueueAnswer(IDOK);

    QVERIFY(ShellCopy(from.toStdString(), to.toStdString()) != 0);
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    const seams::MessageBoxCall& box = seams::MessageBoxCalls()[0];
    QVERIFY2(QString::fromStdString(box.text).contains(message), box.text.c_str());
    QVERIFY(QString::fromStdString(box.text).endsWith("Es wurde nichts kopiert."));
    QCOMPARE(box.type, UINT(MB_OK | MB_ICONHAND));
    QCOMPARE(Listing(prefix.HostPath("drive_c")), before);
}

void TestShellCopy::refusesWithoutFreeSpace() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"),
             {"klein.txt=1", QString("gross.bin=") + QString(300000, 'x')});
    const QString small = prefix.HostPath("drive_c/klein");
    QDir().mkpath(small);
    if (mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=128k") != 0)
        QSKIP("cannot mount a small file system here");
    seams::QueueAnswer(IDOK);
    const int result = ShellCopy("C:\\q", "C:\\klein\\ziel");
    const QStringList left = Listing(small);
    umount(QFile::encodeName(small).constData());

    QCOMPARE(result, int(ERROR_DISK_FULL));
    QCOMPARE(seams::MessageBoxCalls().size(), size_t(1));
    QVERIFY(QString::fromStdString(seams::MessageBoxCalls()[0].text)
                .startsWith("Auf dem Ziel \"C:\\klein\\ziel\" ist nicht genug Speicherplatz frei"));
    QCOMPARE(left, QStringList());
}

void TestShellCopy::asksBeforeReplacing_data() {
    QTest::addColumn<QList<ShellAnswer>>("answers");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("Ja, Nein") << QList<ShellAnswer>{ShellAnswer::Yes, ShellAnswer::No} << 0
                              << QStringList{"a.txt=neu A", "b.txt=alt B", "c.txt=C"};
    QTest::newRow("Nein, Ja") << QList<ShellAnswer>{ShellAnswer::No, ShellAnswer::Yes} << 0
                              << QStringList{"a.txt=alt A", "b.txt=neu B", "c.txt=C"};
    QTest::newRow("Ja, alle asks once") << QList<ShellAnswer>{ShellAnswer::YesToAll} << 0
                                        << QStringList{"a.txt=neu A", "b.txt=neu B", "c.txt=C"};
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
    QCOMPARE(seams::ShellQuestions().size(), size_t(answers.size()));
    QCOMPARE(Listing(prefix.HostPath("drive_c/z")), after);
    QCOMPARE(Temporaries(prefix.HostPath("drive_c/z")), QStringList());
}

void TestShellCopy::replaceQuestionNamesFileSizesAndDates() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"), {"a.txt=neuer Inhalt@1700000000"});
    MakeTree(prefix.HostPath("drive_c/z"), {"a.txt=alt@1600000000"});
    seams::QueueShellAnswer(ShellAnswer::No);
    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);

    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    const seams::ShellQuestion& question = seams::ShellQuestions()[0];
    const QString text = QString::fromStdString(question.text);
    const QString shown = QString::fromStdString(Windows(prefix.HostPath("drive_c/z/a.txt")));
    QVERIFY2(text.contains("\"" + shown + "\""), question.text.c_str());
    const auto date = [](time_t t) {
        return QDateTime::fromSecsSinceEpoch(t).toString("dd.MM.yyyy HH:mm:ss");
    };
    QVERIFY2(text.contains("Vorhandene Datei: 3 Bytes, geändert am " + date(1600000000)),
             question.text.c_str());
    QVERIFY2(text.contains("Neue Datei: 12 Bytes, geändert am " + date(1700000000)),
             question.text.c_str());
    QCOMPARE(question.buttons, (std::vector<ShellAnswer>{ShellAnswer::Yes, ShellAnswer::YesToAll,
                                                         ShellAnswer::No, ShellAnswer::Cancel}));
}

void TestShellCopy::cancelLeavesNothingHalfWritten() {
    TestPrefix prefix;
    QStringList source, old;
    for (int i = 0; i < 40; ++i) {
        const QString name = QString("f%1.bin").arg(i, 2, 10, QChar('0'));
        source << name + "=" + QString(20000 + i, QChar('a' + i % 26));
        if (i % 3 == 0)
            old << name + "=alt";
    }
    MakeTree(prefix.HostPath("drive_c/q"), source);
    MakeTree(prefix.HostPath("drive_c/z"), old);
    seams::QueueShellAnswer(ShellAnswer::YesToAll);
    int done = 0;
    seams::OnShellCopyFileDone([&](const std::string&) { return ++done < 5; });

    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), int(ERROR_CANCELLED));
    const QString to = prefix.HostPath("drive_c/z");
    QCOMPARE(Temporaries(to), QStringList());
    int copied = 0;
    for (const QString& line : Listing(to)) {
        if (line.endsWith("=alt"))
            continue;
        QVERIFY2(source.contains(line), qPrintable(line.left(20)));
        ++copied;
    }
    QVERIFY(copied >= 5);
}

void TestShellCopy::restoreIsTheMirrorOfBackup() {
    TestPrefix prefix;
    const QString home = prefix.HostPath("drive_c/WINDOWS/Favoriten");
    MakeTree(home, {"Links/a.url=A", "Links/b.url=B", "c.url=C", "leer/", "x->c.url"});
    const QStringList original = Listing(home);
    QCOMPARE(ShellCopy("C:\\WINDOWS\\Favoriten", "C:\\sicher\\favoriten"), 0);
    QVERIFY(QFile::remove(home + "/Links/b.url"));
    QVERIFY(QFile::remove(home + "/x"));
    QVERIFY(QDir(home + "/leer").removeRecursively());

    QCOMPARE(ShellCopy("C:\\sicher\\favoriten", "C:\\WINDOWS\\Favoriten"), 0);
    QCOMPARE(Listing(home), original);
    QCOMPARE(Listing(prefix.HostPath("drive_c/sicher/favoriten")), original);
    QVERIFY(seams::ShellQuestions().empty());
}

void TestShellCopy::copiesLinksAsLinksAndSkipsPipes() {
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q");
    MakeTree(prefix.HostPath("drive_c/draussen"), {"geheim.txt=G"});
    MakeTree(from, {"a.txt=A", "kreis1->kreis2", "kreis2->kreis1", "ordner->../draussen",
                    "datei->a.txt", "ins-leere->fehlt"});
    QVERIFY(mkfifo(QFile::encodeName(from + "/rohr").constData(), 0644) == 0);

    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), int(ERROR_NOT_SUPPORTED));
    const QString to = prefix.HostPath("drive_c/z");
    for (const char* name : {"kreis1", "kreis2", "ordner", "datei", "ins-leere"}) {
        QVERIFY2(QFileInfo(to + "/" + name).isSymLink(), name);
        QCOMPARE(QFile::symLinkTarget(to + "/" + name),
                 QFile::symLinkTarget(from + "/" + name).replace("/drive_c/q/", "/drive_c/z/"));
    }
    QVERIFY(!QFileInfo::exists(to + "/rohr"));
    QCOMPARE(Stat(to + "/datei").st_mtim.tv_sec, kTime);
    QVERIFY(seams::ShellQuestions().empty());
}

void TestShellCopy::failedFile_data() {
    QTest::addColumn<bool>("unreadableSource"); // else a read-only destination folder
    QTest::addColumn<ShellAnswer>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("after");

    const QStringList all{"a.txt=A", "s/", "s/b.txt=B", "t/", "t/c.txt=C"};
    const QStringList withoutB{"a.txt=A", "s/", "t/", "t/c.txt=C"};
    QTest::newRow("unreadable, Überspringen")
        << true << ShellAnswer::Skip << int(ERROR_ACCESS_DENIED) << withoutB;
    // Files already on their way when the question comes may still arrive.
    QTest::newRow("unreadable, Abbrechen")
        << true << ShellAnswer::Cancel << int(ERROR_CANCELLED) << QStringList{};
    QTest::newRow("unreadable, Wiederholen after repair") << true << ShellAnswer::Retry << 0 << all;
    QTest::newRow("read-only folder, Überspringen")
        << false << ShellAnswer::Skip << int(ERROR_ACCESS_DENIED) << withoutB;
    QTest::newRow("read-only folder, Wiederholen after repair")
        << false << ShellAnswer::Retry << 0 << all;
}

void TestShellCopy::failedFile() {
    QFETCH(bool, unreadableSource);
    QFETCH(ShellAnswer, answer);
    QFETCH(int, result);
    QFETCH(QStringList, after);
    const QStringList withoutB{"a.txt=A", "s/", "t/", "t/c.txt=C"};
    TestPrefix prefix;
    const QString from = prefix.HostPath("drive_c/q"), to = prefix.HostPath("drive_c/z");
    MakeTree(from, {"a.txt=A", "s/b.txt=B", "t/c.txt=C"});
    MakeTree(to, {"s/"});
    const QString blocked = unreadableSource ? from + "/s/b.txt" : to + "/s";
    const mode_t mode = Stat(blocked).st_mode & 07777;
    Chmod(blocked, unreadableSource ? 0 : 0555);
    seams::QueueShellAnswer(answer);
    seams::OnShellQuestion([&](const seams::ShellQuestion&) {
        if (answer == ShellAnswer::Retry)
            Chmod(blocked, mode);
    });

    int copied = 0;
    {
        WithoutFileOverride unprivileged;
        copied = ShellCopy("C:\\q", "C:\\z");
    }
    Chmod(blocked, mode);
    QCOMPARE(copied, result);
    QCOMPARE(seams::ShellQuestions().size(), size_t(1));
    const seams::ShellQuestion& question = seams::ShellQuestions()[0];
    QVERIFY2(QString::fromStdString(question.text)
                 .startsWith("Die Datei \"" + QString::fromStdString(Windows(from + "/s/b.txt")) +
                             "\" kann nicht kopiert werden: Zugriff verweigert."),
             question.text.c_str());
    QCOMPARE(question.buttons, (std::vector<ShellAnswer>{ShellAnswer::Retry, ShellAnswer::Skip,
                                                         ShellAnswer::Cancel}));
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
    MakeTree(prefix.HostPath("drive_c/z"), {"s/b.txt=alt@1600000000"});
    const QString folder = prefix.HostPath("drive_c/z/s");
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
    QCOMPARE(Listing(prefix.HostPath("drive_c/z")), QStringList({"s/", "s/b.txt=alt"}));
}

void TestShellCopy::progressDialogOfTheWindowCancels() {
    TestPrefix prefix;
    MakeTree(prefix.HostPath("drive_c/q"), {"1=a", "2=b", "3=c", "4=d", "5=e", "6=f", "7=g"});
    QWidget window;
    window.show();
    QString label, button;
    int done = 0;
    seams::OnShellCopyFileDone([&](const std::string&) {
        ++done;
        QThread::msleep(200);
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
    QVERIFY2(label.contains(QRegularExpression("Dateien: \\d von 7\nDaten: .* von .*\nRestzeit: ")),
             qPrintable(label));
    QCOMPARE(button, QString("Abbrechen"));
    QVERIFY(!window.findChild<QProgressDialog*>());
    QCOMPARE(Temporaries(prefix.HostPath("drive_c/z")), QStringList());
}

void TestShellCopy::copiesWideTreeWhole_data() {
    QTest::addColumn<QString>("before");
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
    if (before == "nothing") {
        for (const QString& name : files)
            expected << to + "/" + name;
    } else {
        QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
        if (before == "half copy") {
            for (qsizetype i = 0; i < files.size(); ++i) {
                const QString path = to + "/" + files[i];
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
    seams::OnShellCopyFileDone([&](const std::string& path) {
        written << QString::fromStdString(path);
        return true;
    });

    QCOMPARE(ShellCopy("C:\\q", "C:\\z"), 0);
    QCOMPARE(seams::ShellQuestions().size(), size_t(before == "half copy" ? 1 : 0));
    written.sort();
    expected.sort();
    QCOMPARE(written, expected);
    QCOMPARE(Snapshot(to), Snapshot(from));
}

QTEST_MAIN(TestShellCopy)
#include "test_shellcopy.moc"
