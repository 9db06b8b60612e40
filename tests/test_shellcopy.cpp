// The shell copy engine, SHFileOperationA with FO_COPY, on small folder trees.

#include "TestPrefix.h"

#include "platform/posix/prefix.h"
#include "platform/posix/seams.h"
#include "platform/posix/seams_shellcopy.h"
#include "platform/shell32.h"
#include "platform/user32.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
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

QTEST_MAIN(TestShellCopy)
#include "test_shellcopy.moc"
