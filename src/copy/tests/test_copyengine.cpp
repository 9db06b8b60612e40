// The copy engine on its own: planned and run with scripted answers, no window and no
// application object.

#include "copy/destination.h"
#include "copy/engine.h"
#include "copy/plan.h"
#include "copy/questions.h"
#include "copy/temporary.h"
#include "copy/trash.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using copy::Answer;
using copy::Refusal;
using copy::Side;

Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Side)

namespace {

void Write(const fs::path& path, const std::string& text, time_t time = 1'600'000'000) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    const timespec times[2] = {{time, 0}, {time, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An SQLite database as far as the copy looks at it: its header, then text.
const std::string kHeader("SQLite format 3", 16);
std::string Database(const std::string& text) {
    return kHeader + text;
}

// A file's content, a database's without its header.
std::string Text(const fs::path& path) {
    const std::string content = Read(path);
    return content.compare(0, kHeader.size(), kHeader) == 0 ? content.substr(kHeader.size())
                                                            : content;
}

// Answers from a queue and records every question; a question with no answer left fails.
struct Script : copy::Questions {
    struct Asked {
        std::string kind; // "replace", "failed" or "in use"
        std::string path;
        int error = 0;
        Side side = Side::Source;
        Refusal refusal = Refusal::None;
        std::string clash;
        bool noTrash = false;
        std::string program; // of "in use": the program and how many files it holds
        uint64_t files = 0;
    };
    std::deque<Answer> answers;
    std::vector<Asked> asked;
    std::vector<std::string> placed;
    int full = 0;
    uint64_t totalFiles = 0; // as the progress shows it
    std::function<bool(const std::string&)> onPlaced;
    std::function<void(const std::string&)> onRead;
    std::function<void(const Asked&)> onAsked;

    Answer Next(Asked question) {
        asked.push_back(question);
        if (onAsked)
            onAsked(question);
        if (answers.empty()) {
            qWarning("unexpected question about %s", question.path.c_str());
            return Answer::Cancel;
        }
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    Answer Replace(const copy::Entry& entry) override {
        return Next({"replace",
                     entry.target,
                     0,
                     Side::Destination,
                     entry.refusal,
                     entry.clash,
                     entry.noTrash,
                     {},
                     0});
    }
    Answer Failed(const copy::Entry& entry, int error, Side side) override {
        return Next({"failed",
                     entry.source,
                     error,
                     side,
                     entry.refusal,
                     entry.clash,
                     entry.noTrash,
                     {},
                     0});
    }
    Answer InUse(const std::string& program, uint64_t files, const copy::Entry& entry,
                 Side side) override {
        return Next({"in use", side == Side::Source ? entry.source : entry.target, EBUSY, side,
                     entry.refusal, entry.clash, false, program, files});
    }
    void Full(const std::string&, uint64_t, uint64_t, uint64_t, uint64_t) override { ++full; }
    void Totals(uint64_t files, uint64_t) override { totalFiles = files; }
    bool ProgressDue() override { return false; }
    void Progress(const std::string&, uint64_t, uint64_t) override {}
    bool Cancelled() override { return false; }
    bool Placed(const std::string& target) override {
        placed.push_back(target);
        return !onPlaced || onPlaced(target);
    }
    void SourceRead(const std::string& source) override {
        if (onRead)
            onRead(source);
    }
};

// Plans and runs a copy of source's contents into target, as the shell does; rules adjusts
// what the probe found, planned is
// what a test does between the plan and its run.
copy::Outcome Copy(const fs::path& source, const fs::path& target, Script& script,
                   const std::function<void(copy::Destination&)>& rules = {},
                   const std::function<void()>& planned = {}) {
    fs::create_directories(target);
    copy::Destination destination = copy::ProbeDestination(target);
    if (rules)
        rules(destination);
    copy::Plan plan;
    if (!copy::PlanCopy({source.string()}, target.string(), destination, plan,
                        [](const std::string&, uint64_t, uint64_t) { return true; }))
        return {ECANCELED, false};
    if (planned)
        planned();
    return copy::RunPlan(plan, target.string(), destination, script);
}

// The Trash's entries: each name in files/ with its contents and the Path of its .trashinfo;
// a file without its .trashinfo or the other way round shows as "?".
std::map<std::string, std::pair<std::string, std::string>> TrashEntries(const fs::path& trash) {
    std::map<std::string, std::pair<std::string, std::string>> entries;
    if (!fs::exists(trash))
        return entries;
    for (const auto& file : fs::directory_iterator(trash / "files"))
        entries[file.path().filename()].first = Read(file.path());
    for (const auto& info : fs::directory_iterator(trash / "info")) {
        std::string name = info.path().filename();
        name.resize(name.size() - std::string(".trashinfo").size());
        const std::string text = Read(info.path());
        const size_t path = text.find("\nPath=");
        entries[name].second = path == std::string::npos
                                   ? "?"
                                   : text.substr(path + 6, text.find('\n', path + 6) - path - 6);
        if (!fs::exists(trash / "files" / name))
            entries[name].first = "?";
    }
    for (auto& [name, entry] : entries)
        if (entry.second.empty())
            entry.second = "?";
    return entries;
}
// Another process that holds a file locked as a program does, under a program name of its own,
// until it is let go.
class Holder {
  public:
    enum Lock { PosixWrite, PosixRead, OpenFileDescription, Bsd, BsdShared };

    Holder(const fs::path& file, Lock lock, const char* program) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_NAME, program);
            close(ready[0]);
            close(go[1]);
            const bool reading = lock == PosixRead || lock == BsdShared;
            const int fd = open(file.c_str(), reading ? O_RDONLY : O_RDWR);
            // As SQLite locks: a range past the end of the data.
            struct flock range {};
            range.l_type = reading ? F_RDLCK : F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = 1 << 30;
            range.l_len = 510;
            bool locked = false;
            if (lock == PosixWrite || lock == PosixRead)
                locked = fcntl(fd, F_SETLK, &range) == 0;
            else if (lock == OpenFileDescription)
                locked = fcntl(fd, F_OFD_SETLK, &range) == 0;
            else
                locked = flock(fd, reading ? LOCK_SH : LOCK_EX) == 0;
            const char byte = fd >= 0 && locked ? '1' : '0';
            (void)!write(ready[1], &byte, 1);
            char end = 0;
            (void)!read(go[0], &end, 1); // until the test closes its end
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char byte = '0';
        locked_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == '1';
        close(ready[0]);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { Release(); }

    bool Locked() const { return locked_; }
    // Ends the process, and its lock with it.
    void Release() {
        if (pid_ <= 0)
            return;
        close(go_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool locked_ = false;
};

// The staged folders directly in folder.
std::vector<fs::path> StagedFolders(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (copy::IsTemporaryName(entry.path().filename().string()) && entry.is_directory())
            found.push_back(entry.path());
    return found;
}

// Every file below root that is not inside a staged folder, relative to root, with its
// contents.
std::map<std::string, std::string> FinalFiles(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        if (copy::IsTemporaryName(it->path().filename().string()) && it->is_directory()) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            files[it->path().lexically_relative(root).string()] = Read(it->path());
    }
    return files;
}

// A tree of new folders: 40 files of 20,000 bytes in two levels, a link, a read-only folder
// and folder times of their own.
void NewFolders(const fs::path& root) {
    for (int i = 0; i < 40; ++i)
        Write(root / "neu" / (i % 2 ? "tief" : "") / ("f" + std::to_string(i) + ".txt"),
              std::string(20000, char('a' + i % 26)));
    Write(root / "neu/nur lesen/c.txt", "C");
    fs::create_symlink("../f0.txt", root / "neu/tief/verweis");
    chmod((root / "neu/nur lesen").c_str(), 0555);
    for (const char* folder : {"neu/tief", "neu/nur lesen", "neu"}) {
        const timespec times[2] = {{1'400'000'000, 0}, {1'400'000'000, 0}};
        utimensat(AT_FDCWD, (root / folder).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

bool HasTemporaries(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (copy::IsTemporaryName(entry.path().filename().string()))
            return true;
    return false;
}

} // namespace

class TestCopyEngine : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(dir_.isValid());
        root_ = fs::path(dir_.path().toStdString()) / QTest::currentTestFunction();
        if (QTest::currentDataTag())
            root_ /= QTest::currentDataTag();
        from_ = root_ / "quelle";
        to_ = root_ / "ziel";
        // Each test has a home Trash of its own, on the file system of its files.
        share_ = root_ / "share";
        trash_ = share_ / "Trash";
        fs::create_directories(share_);
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(share_.string()));
    }

    // A first copy puts everything in place with its times; a second one over it writes and
    // asks nothing.
    void copiesThenSkipsUnchanged() {
        Write(from_ / "a.url", "a");
        Write(from_ / "sub/b.url", "bb", 1'500'000'000);
        fs::create_symlink("a.url", from_ / "link");
        Script first;
        const copy::Outcome outcome = Copy(from_, to_, first);
        QCOMPARE(outcome.error, 0);
        QVERIFY(!outcome.skipped);
        QCOMPARE(first.placed.size(), size_t(3));
        QCOMPARE(Read(to_ / "sub/b.url"), std::string("bb"));
        QCOMPARE(fs::read_symlink(to_ / "link"), fs::path("a.url"));
        struct stat info {};
        QCOMPARE(lstat((to_ / "sub/b.url").c_str(), &info), 0);
        QCOMPARE(info.st_mtim.tv_sec, time_t(1'500'000'000));
        QCOMPARE(first.totalFiles, uint64_t(first.placed.size())); // the link counts too

        // Nothing written: the destination folder keeps its time, though the copy looks at it.
        const timespec times[2] = {{1'400'000'000, 0}, {1'400'000'000, 0}};
        QCOMPARE(utimensat(AT_FDCWD, to_.c_str(), times, 0), 0);
        Script second;
        QCOMPARE(Copy(from_, to_, second).error, 0);
        QVERIFY(second.placed.empty());
        QVERIFY(second.asked.empty());
        QCOMPARE(lstat(to_.c_str(), &info), 0);
        QCOMPARE(info.st_mtim.tv_sec, time_t(1'400'000'000));
    }

    // Large folders are described by two threads: the plan still holds every entry once, in
    // name order, each with its own details, whether a folder is large or small.
    void planOfLargeAndSmallFolders() {
        for (int i = 0; i < 301; ++i) {
            const std::string name = "f" + std::to_string(1000 + (i * 37) % 301);
            Write(from_ / name, std::string(size_t(i % 17), 'x'), 1'500'000'000 + i);
        }
        fs::create_symlink("f1000", from_ / "link");
        for (int i = 0; i < 5; ++i)
            Write(from_ / "klein" / std::to_string(i), std::string(size_t(i), 'y'));
        fs::create_directories(to_);
        copy::Plan plan;
        QVERIFY(copy::PlanCopy({from_.string()}, to_.string(), copy::ProbeDestination(to_), plan,
                               [](const std::string&, uint64_t, uint64_t) { return true; }));
        QCOMPARE(plan.items.size(), size_t(301 + 2 + 5));
        for (const copy::Folder& folder : plan.folders) {
            for (uint32_t i = folder.first; i < folder.first + folder.count; ++i) {
                const copy::Item& item = plan.items[i];
                if (i > folder.first)
                    QVERIFY(std::strcmp(plan.Name(plan.items[i - 1]), plan.Name(item)) < 0);
                struct stat info {};
                QCOMPARE(lstat(plan.Source(i).c_str(), &info), 0);
                QCOMPARE(item.size, int64_t(info.st_size));
                QCOMPARE(item.mtime, int64_t(info.st_mtim.tv_sec));
                QCOMPARE(item.mode, uint32_t(info.st_mode));
                QCOMPARE(item.state, copy::State::New);
            }
        }
    }

    // Where a rename stamps the current time, a copy killed before it set the time again left
    // a whole file that looks newer: its time is put right without a question. A file that
    // only looks like one is asked about.
    void renameStampedFile_data() {
        QTest::addColumn<QByteArray>("there");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<bool>("asked");
        QTest::newRow("same content, newer")
            << QByteArray("neu!") << qint64(1'700'000'000) << false;
        QTest::newRow("other content, newer")
            << QByteArray("alt!") << qint64(1'700'000'000) << true;
        QTest::newRow("same content, older") << QByteArray("neu!") << qint64(1'500'000'000) << true;
    }
    void renameStampedFile() {
        QFETCH(QByteArray, there);
        QFETCH(qint64, time);
        QFETCH(bool, asked);
        Write(from_ / "sub/a.txt", "neu!", 1'600'000'000);
        Write(to_ / "sub/a.txt", there.toStdString(), time_t(time));
        Script script;
        script.answers = {Answer::Yes};
        const auto stamping = [](copy::Destination& d) { d.renameKeepsTimes = false; };
        QCOMPARE(Copy(from_, to_, script, stamping).error, 0);
        QCOMPARE(script.asked.size(), size_t(asked ? 1 : 0));
        QCOMPARE(Read(to_ / "sub/a.txt"), std::string("neu!"));
        struct stat info {};
        QCOMPARE(lstat((to_ / "sub/a.txt").c_str(), &info), 0);
        QCOMPARE(info.st_mtim.tv_sec, time_t(1'600'000'000));
    }

    // What killed copies left in a folder is removed when a copy looks at that folder, though
    // it writes nothing into it; what a running copy holds stays.
    void staleTemporariesWhereverTheCopyLooks() {
        Write(from_ / "s/a.txt", "A");
        Script first;
        QCOMPARE(Copy(from_, to_, first).error, 0);
        const fs::path folder = to_ / "s";
        // A process that has ended, and so holds nothing any more.
        const pid_t ended = fork();
        if (ended == 0)
            _exit(0);
        QVERIFY(ended > 0 && waitpid(ended, nullptr, 0) == ended);
        const std::string alive = ".tzo-000000000001-" + std::to_string(getpid()) + ".tmp";
        const std::string gone = ".tzo-000000000002-" + std::to_string(ended) + ".tmp";
        fs::create_symlink("a.txt", folder / alive);
        fs::create_symlink("a.txt", folder / gone);
        fs::create_symlink("a.txt", folder / ".tzo-000000000003.tmp"); // names no process
        Write(folder / ".tzo-000000000004.tmp", "halb");
        Write(folder / ".tzo-000000000005.tmp", "in Arbeit");
        Holder writing(folder / ".tzo-000000000005.tmp", Holder::Bsd, "kopie");
        QVERIFY(writing.Locked());

        Script second;
        QCOMPARE(Copy(from_, to_, second).error, 0);
        QVERIFY(second.placed.empty());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder))
            left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        QCOMPARE(left, (std::vector<std::string>{alive, ".tzo-000000000005.tmp", "a.txt"}));
    }

    // Two different destination files, asked about in the plan's order.
    void replaceAnswers_data() {
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("contents"); // of 1.txt and 2.txt afterwards
        QTest::addColumn<int>("error");
        QTest::newRow("yes, no") << QList<Answer>{Answer::Yes, Answer::No} << 2 << "neu alt" << 0;
        QTest::newRow("yes to all") << QList<Answer>{Answer::YesToAll} << 1 << "neu neu" << 0;
        QTest::newRow("no, yes") << QList<Answer>{Answer::No, Answer::Yes} << 2 << "alt neu" << 0;
        QTest::newRow("cancel") << QList<Answer>{Answer::Cancel} << 1 << "alt alt" << ECANCELED;
    }
    void replaceAnswers() {
        QFETCH(QList<Answer>, answers);
        QFETCH(int, questions);
        QFETCH(QString, contents);
        QFETCH(int, error);
        for (const char* name : {"1.txt", "2.txt"}) {
            Write(from_ / name, "neu", 1'600'000'100);
            Write(to_ / name, "alt");
        }
        Script script;
        script.answers.assign(answers.begin(), answers.end());
        QCOMPARE(Copy(from_, to_, script).error, error);
        QCOMPARE(int(script.asked.size()), questions);
        QCOMPARE(script.asked.front().path, (to_ / "1.txt").string());
        QCOMPARE(QString::fromStdString(Read(to_ / "1.txt") + " " + Read(to_ / "2.txt")), contents);
        QVERIFY(!HasTemporaries(to_));
    }

    // A folder the destination cannot make (a file stands at its name) is asked about; a retry
    // after the cause is gone copies it, a skip leaves it out and says so in the outcome.
    void failureAnswers_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("copied");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("retry") << Answer::Retry << true << false;
        QTest::newRow("skip") << Answer::Skip << false << true;
    }
    void failureAnswers() {
        QFETCH(Answer, answer);
        QFETCH(bool, copied);
        QFETCH(bool, skipped);
        Write(from_ / "sub/datei.txt", "x");
        Write(to_ / "sub", "im Weg");
        Script script;
        script.answers = {answer};
        script.onAsked = [&](const Script::Asked&) { fs::remove(to_ / "sub"); };
        const copy::Outcome outcome = Copy(from_, to_, script);
        QCOMPARE(script.asked.size(), size_t(1));
        QCOMPARE(script.asked[0].side, Side::Destination);
        QCOMPARE(script.asked[0].error, EEXIST);
        QCOMPARE(fs::exists(to_ / "sub/datei.txt"), copied);
        QCOMPARE(outcome.skipped, skipped);
    }

    // What the destination's rules cannot hold is refused before anything of it is written,
    // with the reason as a value the shell puts into words.
    void refusals_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("rule"); // 0 Windows names, 1 case folded, 2 no links
        QTest::addColumn<Refusal>("refusal");
        QTest::addColumn<int>("error");
        QTest::newRow("colon") << QStringList{"a:b"} << 0 << Refusal::ForbiddenCharacter << EINVAL;
        QTest::newRow("trailing dot")
            << QStringList{"a."} << 0 << Refusal::TrailingDotOrBlank << EINVAL;
        QTest::newRow("case only")
            << QStringList{"Bild.JPG", "bild.jpg"} << 1 << Refusal::SameFoldedName << EEXIST;
        QTest::newRow("link") << QStringList{"@link"} << 2 << Refusal::NoLinks << EOPNOTSUPP;
    }
    void refusals() {
        QFETCH(QStringList, names);
        QFETCH(int, rule);
        QFETCH(Refusal, refusal);
        QFETCH(int, error);
        for (const QString& name : names) {
            if (name.startsWith('@')) {
                fs::create_directories(from_);
                fs::create_symlink("x", from_ / name.mid(1).toStdString());
            } else {
                Write(from_ / name.toStdString(), "x");
            }
        }
        Script script;
        script.answers = {Answer::Skip};
        const copy::Outcome outcome = Copy(from_, to_, script, [rule](copy::Destination& d) {
            d.windowsNames = rule == 0;
            d.foldsCase = rule == 1;
            d.links = rule != 2;
        });
        QCOMPARE(script.asked.size(), size_t(1));
        QCOMPARE(script.asked[0].refusal, refusal);
        QCOMPARE(script.asked[0].error, error);
        if (refusal == Refusal::SameFoldedName)
            QCOMPARE(script.asked[0].clash, (from_ / "Bild.JPG").string());
        QVERIFY(outcome.skipped);
        QCOMPARE(size_t(std::distance(fs::directory_iterator(to_), {})), names.size() - 1);
    }

    // A source that changes while it is read is read again; the copy holds its new version.
    void sourceChangedWhileRead() {
        Write(from_ / "log.txt", "erste Fassung");
        Script script;
        int reads = 0;
        script.onRead = [&](const std::string& source) {
            if (reads++ == 0)
                Write(source, "zweite, längere Fassung", 1'600'000'500);
        };
        QCOMPARE(Copy(from_, to_, script).error, 0);
        QCOMPARE(reads, 2);
        QCOMPARE(Read(to_ / "log.txt"), std::string("zweite, längere Fassung"));
    }

    // Placed answering false cancels as the dialog's button does: nothing half written stays.
    void cancelAfterFirstFile() {
        for (int i = 0; i < 50; ++i)
            Write(from_ / ("f" + std::to_string(i)), std::string(10000, 'x'));
        Script script;
        script.onPlaced = [](const std::string&) { return false; };
        QCOMPARE(Copy(from_, to_, script).error, ECANCELED);
        QVERIFY(!HasTemporaries(to_));
        for (const auto& entry : fs::directory_iterator(to_))
            QCOMPARE(fs::file_size(entry.path()), uintmax_t(10000));
    }

    // A new folder is written under a temporary name and put in place whole: while its files
    // are written, its name is not there; after, the tree, its folders' times and modes are.
    void newFolderIsPutInPlaceWhole() {
        NewFolders(from_);
        fs::create_directories(to_);
        Script script;
        // Both workers read.
        std::atomic<int> looked{0};
        std::atomic<bool> seen{false};
        script.onRead = [&](const std::string&) {
            ++looked;
            if (fs::exists(to_ / "neu") || StagedFolders(to_).size() != 1)
                seen = true;
        };
        QCOMPARE(Copy(from_, to_, script).error, 0);
        QCOMPARE(looked.load(), 41);
        QVERIFY(!seen);
        QCOMPARE(script.placed.size(), size_t(42));
        QCOMPARE(FinalFiles(to_), FinalFiles(from_));
        QCOMPARE(fs::read_symlink(to_ / "neu/tief/verweis"), fs::path("../f0.txt"));
        for (const char* folder : {"neu", "neu/tief", "neu/nur lesen"}) {
            struct stat want {
            }, got{};
            QCOMPARE(lstat((from_ / folder).c_str(), &want), 0);
            QCOMPARE(lstat((to_ / folder).c_str(), &got), 0);
            QCOMPARE(got.st_mtim.tv_sec, want.st_mtim.tv_sec);
            QCOMPARE(got.st_mode, want.st_mode);
        }
        QVERIFY(!HasTemporaries(root_));
    }

    // Every file keeps its mode, in a new folder (made with it where nothing masks it) and in
    // one that exists, whatever the umask, and under a default ACL that would mask it.
    void filesKeepTheirModes_data() {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QString>("acl");
        for (const bool existing : {false, true}) {
            const char* where = existing ? "bestehender Ordner" : "neuer Ordner";
            for (const int mask : {022, 077, 0})
                QTest::addRow("%s, umask %03o", where, mask) << existing << mask << QString();
            QTest::addRow("%s, default ACL", where) << existing << 022 << "u::rwx,g::---,o::---";
        }
    }
    void filesKeepTheirModes() {
        QFETCH(bool, existing);
        QFETCH(int, mask);
        QFETCH(QString, acl);
        const mode_t modes[] = {0644, 0600, 0640, 0755, 0666, 0700, 0444, 0400, 0604, 04755};
        for (const mode_t mode : modes) {
            const fs::path file = from_ / "ordner" / std::to_string(mode);
            Write(file, "x");
            QCOMPARE(chmod(file.c_str(), mode), 0);
        }
        fs::create_directories(existing ? to_ / "ordner" : to_);
        if (!acl.isEmpty()) {
            const fs::path folder = existing ? to_ / "ordner" : to_;
            if (QProcess::execute("setfacl",
                                  {"-d", "-m", acl, QString::fromStdString(folder.string())}) != 0)
                QSKIP("setfacl (package acl) is missing or the file system has no ACLs");
        }
        Script script;
        const mode_t before = umask(mode_t(mask));
        const copy::Outcome outcome = Copy(from_, to_, script);
        umask(before);
        QCOMPARE(outcome.error, 0);
        for (const mode_t mode : modes) {
            struct stat info {};
            QCOMPARE(lstat((to_ / "ordner" / std::to_string(mode)).c_str(), &info), 0);
            QCOMPARE(info.st_mode & 07777, mode);
        }
    }

    // A copy that stops inside a new folder puts in place what is whole in it: cancelled,
    // a failure skipped or answered with Abbrechen. No torn file and no staged folder stays.
    void stoppedInsideANewFolder_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("error");
        QTest::newRow("cancelled") << "cancel" << ECANCELED;
        QTest::newRow("failure, Überspringen") << "skip" << ENOENT;
        QTest::newRow("failure, Abbrechen") << "abort" << ECANCELED;
    }
    void stoppedInsideANewFolder() {
        QFETCH(QString, how);
        QFETCH(int, error);
        NewFolders(from_);
        fs::create_directories(to_);
        Script script;
        size_t written = 0;
        if (how == "cancel")
            script.onPlaced = [&](const std::string&) { return ++written < 5; };
        if (how == "skip")
            script.answers = {Answer::Skip};
        if (how == "abort")
            script.answers = {Answer::Cancel};
        const auto gone = [&] {
            if (how == "skip" || how == "abort")
                fs::remove(from_ / "neu/tief/f9.txt");
        };
        const copy::Outcome outcome = Copy(from_, to_, script, {}, gone);
        QCOMPARE(outcome.error, error);
        const std::map<std::string, std::string> source = FinalFiles(from_),
                                                 copied = FinalFiles(to_);
        for (const auto& [name, content] : copied)
            QVERIFY2(source.count(name) && source.at(name) == content, name.c_str());
        QVERIFY(fs::is_directory(to_ / "neu"));
        if (how == "skip") {
            QVERIFY(outcome.skipped);
            QCOMPARE(copied, source);
        }
        if (how == "cancel")
            QVERIFY(copied.size() >= 4);
        QVERIFY(!HasTemporaries(root_));
    }

    // Where the new folder's name is taken meanwhile, nothing there is replaced, not even an
    // empty folder: asked as a failure; Überspringen leaves what is there, Wiederholen after
    // it went puts the folder in place.
    void folderAppearsAtItsNameMeanwhile_data() {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<Answer>("answer");
        QTest::newRow("a folder with a file, Überspringen") << false << Answer::Skip;
        QTest::newRow("an empty folder, Überspringen") << true << Answer::Skip;
        QTest::newRow("a folder with a file, Wiederholen once it went") << false << Answer::Retry;
        QTest::newRow("a file, Abbrechen") << false << Answer::Cancel;
    }
    void folderAppearsAtItsNameMeanwhile() {
        QFETCH(bool, empty);
        QFETCH(Answer, answer);
        const bool file = QByteArray(QTest::currentDataTag()).startsWith("a file");
        NewFolders(from_);
        fs::create_directories(to_);
        Script script;
        script.answers = {answer};
        script.onPlaced = [&](const std::string&) {
            if (file && !fs::exists(to_ / "neu"))
                Write(to_ / "neu", "fremd");
            else if (!fs::exists(to_ / "neu"))
                fs::create_directories(to_ / "neu");
            if (!empty && !file && !fs::exists(to_ / "neu/fremd.txt"))
                Write(to_ / "neu/fremd.txt", "fremd");
            return true;
        };
        script.onAsked = [&](const Script::Asked&) {
            if (answer == Answer::Retry)
                fs::remove_all(to_ / "neu");
        };
        const copy::Outcome outcome = Copy(from_, to_, script);
        QCOMPARE(script.asked.size(), size_t(1));
        QCOMPARE(script.asked[0].kind, std::string("failed"));
        QCOMPARE(script.asked[0].path, (from_ / "neu").string());
        QCOMPARE(script.asked[0].error, EEXIST);
        QCOMPARE(script.asked[0].side, Side::Destination);
        if (answer == Answer::Retry) {
            QCOMPARE(outcome.error, 0);
            QCOMPARE(FinalFiles(to_), FinalFiles(from_));
        } else {
            QCOMPARE(outcome.error, answer == Answer::Cancel ? ECANCELED : EEXIST);
            QVERIFY(outcome.skipped || answer == Answer::Cancel);
            if (file)
                QCOMPARE(Read(to_ / "neu"), std::string("fremd"));
            else
                QCOMPARE(FinalFiles(to_),
                         (empty ? std::map<std::string, std::string>{}
                                : std::map<std::string, std::string>{{"neu/fremd.txt", "fremd"}}));
        }
        QVERIFY(!HasTemporaries(root_));
    }

    // A file in use inside a new folder keeps the folder from being put in place until its
    // question is answered: Wiederholen once it is free puts both in place, Überspringen the
    // folder without it.
    void inUseInsideANewFolder_data() {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("Wiederholen") << Answer::Retry;
        QTest::newRow("Überspringen") << Answer::Skip;
    }
    void inUseInsideANewFolder() {
        QFETCH(Answer, answer);
        Write(from_ / "profil/places.sqlite", Database("neu"));
        Write(from_ / "profil/prefs.js", "prefs");
        fs::create_directories(to_);
        Holder holder(from_ / "profil/places.sqlite", Holder::PosixWrite, "sperrer");
        QVERIFY(holder.Locked());
        Script script;
        script.answers = {answer};
        bool seen = true;
        script.onAsked = [&](const Script::Asked&) {
            seen = fs::exists(to_ / "profil");
            holder.Release();
        };
        const copy::Outcome outcome = Copy(from_, to_, script);
        QCOMPARE(script.asked.size(), size_t(1));
        QCOMPARE(script.asked[0].kind, std::string("in use"));
        QVERIFY(!seen);
        QCOMPARE(outcome.error, answer == Answer::Retry ? 0 : EBUSY);
        QCOMPARE(Read(to_ / "profil/prefs.js"), std::string("prefs"));
        QCOMPARE(fs::exists(to_ / "profil/places.sqlite"), answer == Answer::Retry);
        QVERIFY(!HasTemporaries(root_));
    }

    // A copy killed inside a new folder leaves its staged folder and no file under a final
    // name; the next copy into that parent removes it (as the killed one removed an earlier
    // one, with a link out of it that is not followed). A staged folder that a running copy holds
    // stays.
    void killedCopyLeavesAStagedFolderTheNextRemoves() {
#if defined(__SANITIZE_THREAD__)
        QSKIP("the forked copy starts threads, which ThreadSanitizer does not allow after a fork "
              "of a process with threads");
#endif
        NewFolders(from_);
        fs::create_directories(to_);
        Write(root_ / "draussen/bleibt.txt", "bleibt");
        const fs::path old = to_ / ".tzo-0123456789ab.tmp";
        Write(old / "halb/x.txt", "hal");
        fs::create_symlink(root_ / "draussen", old / "halb/raus");
        chmod((old / "halb").c_str(), 0555);

        int ready[2], go[2];
        QCOMPARE(pipe(ready), 0);
        QCOMPARE(pipe(go), 0);
        const auto child = [&](bool waits) {
            const pid_t pid = fork();
            if (pid != 0)
                return pid;
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(go[1]); // so that the test's close lets it go on
            Script script;
            int placed = 0;
            script.onPlaced = [&](const std::string&) {
                if (++placed == 5 && !waits)
                    kill(getpid(), SIGKILL);
                if (placed == 5 && waits) {
                    (void)!write(ready[1], "1", 1);
                    char byte = 0;
                    (void)!read(go[0], &byte, 1);
                }
                return true;
            };
            _exit(Copy(from_, to_, script).error);
        };
        // Killed: the earlier copy's folder went, the one it wrote is there under its temporary
        // name only.
        pid_t pid = child(false);
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(status, 16)));
        QVERIFY(!fs::exists(to_ / "neu"));
        QVERIFY(!fs::exists(old));
        QCOMPARE(Read(root_ / "draussen/bleibt.txt"), std::string("bleibt"));
        QCOMPARE(StagedFolders(to_).size(), size_t(1));
        QVERIFY(FinalFiles(to_).empty());

        // Held by a running copy: another copy into the same folder leaves it alone.
        pid = child(true);
        char byte = 0;
        QCOMPARE(read(ready[0], &byte, 1), ssize_t(1));
        Write(root_ / "andere/anders/a.txt", "A");
        Script other;
        QCOMPARE(Copy(root_ / "andere", to_, other).error, 0);
        QCOMPARE(StagedFolders(to_).size(), size_t(1));
        QCOMPARE(Read(root_ / "draussen/bleibt.txt"), std::string("bleibt"));
        QCOMPARE(Read(to_ / "anders/a.txt"), std::string("A"));
        close(go[1]);
        go[1] = -1;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        std::map<std::string, std::string> all = FinalFiles(from_);
        all["anders/a.txt"] = "A";
        QCOMPARE(FinalFiles(to_), all);
        QVERIFY(!HasTemporaries(to_));
        for (int fd : {ready[0], ready[1], go[0]})
            close(fd);
    }

    // What a copy replaces goes to the home Trash with its original path and the deletion date;
    // a second replacement of the same name keeps the first one.
    void replacedFilesGoToTheTrash() {
        for (const char* name : {"1.txt", "Bär & Co.url"}) {
            Write(from_ / name, "neu", 1'600'000'100);
            Write(to_ / name, "alt");
        }
        Script script;
        script.answers = {Answer::YesToAll};
        QCOMPARE(Copy(from_, to_, script).error, 0);
        QCOMPARE(script.asked.size(), size_t(1));
        QVERIFY(!script.asked[0].noTrash);
        const std::string at = to_.string();
        using Entries = std::map<std::string, std::pair<std::string, std::string>>;
        QCOMPARE(TrashEntries(trash_),
                 (Entries{{"1.txt", {"alt", at + "/1.txt"}},
                          {"Bär & Co.url", {"alt", at + "/B%C3%A4r%20%26%20Co.url"}}}));
        const std::string info = Read(trash_ / "info/1.txt.trashinfo");
        QVERIFY2(
            QString::fromStdString(info).contains(QRegularExpression(
                "^\\[Trash "
                "Info\\]\nPath=/.*\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")),
            info.c_str());

        Write(from_ / "1.txt", "neuer", 1'600'000'200);
        script.answers = {Answer::Yes};
        QCOMPARE(Copy(from_, to_, script).error, 0);
        QCOMPARE(Read(to_ / "1.txt"), std::string("neuer"));
        const Entries entries = TrashEntries(trash_);
        QCOMPARE(entries.size(), size_t(3));
        QCOMPARE(entries.at("1.2.txt"), std::pair(std::string("neu"), at + "/1.txt"));
        QVERIFY(!HasTemporaries(root_));
    }

    // Where no Trash can be made, the question says so, and "Ja" overwrites.
    void withoutTrashTheQuestionWarns() {
        Write(share_ / "Trash", "kein Ordner");
        Write(from_ / "a.txt", "neu", 1'600'000'100);
        Write(to_ / "a.txt", "alt");
        Script script;
        script.answers = {Answer::Yes};
        QCOMPARE(Copy(from_, to_, script).error, 0);
        QCOMPARE(script.asked.size(), size_t(1));
        QVERIFY(script.asked[0].noTrash);
        QCOMPARE(Read(to_ / "a.txt"), std::string("neu"));
        QVERIFY(!HasTemporaries(root_));
    }

    // A Trash that fails after the question replaces nothing: asked as a failure on its side.
    void trashFailingKeepsTheOldFile() {
        Write(from_ / "a.txt", "neu", 1'600'000'100);
        Write(to_ / "a.txt", "alt");
        Script script;
        script.answers = {Answer::Yes, Answer::Skip};
        script.onAsked = [&](const Script::Asked& asked) {
            if (asked.kind == "replace")
                fs::remove(trash_ / "info"); // the copy holds it open, gone
        };
        const copy::Outcome outcome = Copy(from_, to_, script);
        QVERIFY(outcome.skipped);
        QCOMPARE(script.asked.size(), size_t(2));
        QCOMPARE(script.asked[1].side, Side::Trash);
        QCOMPARE(script.asked[1].error, ENOENT);
        QCOMPARE(Read(to_ / "a.txt"), std::string("alt"));
        QVERIFY(fs::is_empty(trash_ / "files"));
        QVERIFY(!HasTemporaries(root_));
    }

    // What a killed copy left in a Trash goes when a copy next finds it: a .trashinfo of ours
    // without its file, one linked to the file still in place, an empty one; an empty one that
    // the desktop writes meanwhile, and other programs' entries, stay.
    void leftoversAreCleanedUp() {
        Write(from_ / "a.txt", "neu", 1'600'000'100);
        Write(to_ / "a.txt", "alt");
        Write(to_ / "b.txt", "bleibt");
        fs::create_directories(trash_ / "files");
        const auto info = [&](const std::string& name, const std::string& path, bool ours) {
            Write(trash_ / "info" / (name + ".trashinfo"),
                  "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-01-01T10:00:00\n" +
                      (ours ? "X-Tresolino-Copy=true\n" : ""));
        };
        info("verwaist.txt", "/weg/verwaist.txt", true);
        info("fremd.txt", "/weg/fremd.txt", false);
        info("b.txt", (to_ / "b.txt").string(), true);
        fs::create_hard_link(to_ / "b.txt", trash_ / "files/b.txt");
        info("behalten.txt", (to_ / "behalten.txt").string(), true);
        Write(trash_ / "files/behalten.txt", "alt");
        Write(trash_ / "info/leer.txt.trashinfo", "", time(nullptr) - 10);
        Write(trash_ / "info/neu-leer.txt.trashinfo", "", time(nullptr));
        Write(trash_ / "info/desktop.txt.trashinfo", "", time(nullptr));
        std::thread desktop([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            info("desktop.txt", "/weg/desktop.txt", false);
            Write(trash_ / "files/desktop.txt", "weg");
        });
        Script script;
        script.answers = {Answer::Yes};
        QCOMPARE(Copy(from_, to_, script).error, 0);
        desktop.join();
        QStringList left;
        for (const auto& entry : fs::directory_iterator(trash_ / "info"))
            left << QString::fromStdString(entry.path().filename());
        left.sort();
        QCOMPARE(left, QStringList({"a.txt.trashinfo", "behalten.txt.trashinfo",
                                    "desktop.txt.trashinfo", "fremd.txt.trashinfo"}));
        QVERIFY(!fs::exists(trash_ / "files/b.txt"));
        QCOMPARE(Read(to_ / "b.txt"), std::string("bleibt"));
        QCOMPARE(Read(trash_ / "files/a.txt"), std::string("alt"));
    }

    // The call for one file: it leaves its folder for the Trash, numbered where the name is
    // taken; a missing file is ENOENT.
    void putOneFileInTheTrash() {
        Write(to_ / "db-wal", "1");
        const int folder = open(to_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        QCOMPARE(copy::PutInTrash(folder, "db-wal"), 0);
        Write(to_ / "db-wal", "2");
        QCOMPARE(copy::PutInTrash(folder, "db-wal"), 0);
        QCOMPARE(copy::PutInTrash(folder, "db-wal"), ENOENT);
        close(folder);
        using Entries = std::map<std::string, std::pair<std::string, std::string>>;
        const std::string path = (to_ / "db-wal").string();
        QCOMPARE(TrashEntries(trash_),
                 (Entries{{"db-wal", {"1", path}}, {"db-wal.2", {"2", path}}}));
    }

    // A file another process holds locked is neither read nor replaced: once everything else is
    // copied, one question names the program, how many files it holds (the database and its
    // journal, which goes with it) and one of them.
    void inUse_data() {
        QTest::addColumn<int>("lock");
        QTest::addColumn<Side>("side");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("closes"); // the holder removes the journal as SQLite does
        QTest::newRow("POSIX write lock, Wiederholen")
            << int(Holder::PosixWrite) << Side::Source << Answer::Retry << false;
        QTest::newRow("POSIX read lock, Wiederholen after the journal is gone")
            << int(Holder::PosixRead) << Side::Source << Answer::Retry << true;
        QTest::newRow("open file description lock, Überspringen")
            << int(Holder::OpenFileDescription) << Side::Source << Answer::Skip << false;
        QTest::newRow("BSD lock, Abbrechen")
            << int(Holder::Bsd) << Side::Source << Answer::Cancel << false;
        QTest::newRow("destination, POSIX write lock, Wiederholen")
            << int(Holder::PosixWrite) << Side::Destination << Answer::Retry << false;
        QTest::newRow("destination, open file description lock, Überspringen")
            << int(Holder::OpenFileDescription) << Side::Destination << Answer::Skip << false;
        QTest::newRow("destination, BSD lock, Wiederholen after the journal is gone")
            << int(Holder::Bsd) << Side::Destination << Answer::Retry << true;
    }
    void inUse() {
        QFETCH(int, lock);
        QFETCH(Side, side);
        QFETCH(Answer, answer);
        QFETCH(bool, closes);
        const bool source = side == Side::Source;
        Write(from_ / "places.sqlite", Database("neu"), 1'600'000'100);
        Write(from_ / "places.sqlite-wal", "neu-wal", 1'600'000'100);
        Write(from_ / "prefs.js", "prefs");
        Write(from_ / "z/favicons.sqlite", "icons");
        if (!source) {
            Write(to_ / "places.sqlite", "alt");
            Write(to_ / "places.sqlite-wal", "alt-wal");
        }
        const fs::path held = (source ? from_ : to_) / "places.sqlite";
        Holder holder(held, Holder::Lock(lock), "sperrer");
        QVERIFY(holder.Locked());

        Script script;
        if (!source)
            script.answers.push_back(Answer::YesToAll);
        script.answers.push_back(answer);
        std::mutex readLock;
        std::vector<std::string> read; // on the workers
        script.onRead = [&](const std::string& path) {
            const std::lock_guard guard(readLock);
            read.push_back(fs::path(path).filename());
        };
        std::string atQuestion; // what the destination held when the question came
        script.onAsked = [&](const Script::Asked& asked) {
            if (asked.kind != "in use")
                return;
            {
                const std::lock_guard guard(readLock);
                std::sort(read.begin(), read.end());
                for (const std::string& name : read)
                    atQuestion += "read " + name + "; ";
            }
            for (const char* name :
                 {"places.sqlite", "places.sqlite-wal", "prefs.js", "z/favicons.sqlite"})
                atQuestion += name + ("=" + (fs::exists(to_ / name) ? Read(to_ / name) : "")) + " ";
            holder.Release();
            if (closes)
                fs::remove(held.string() + "-wal");
        };
        const copy::Outcome outcome = Copy(from_, to_, script);

        QCOMPARE(script.asked.size(), size_t(source ? 1 : 2));
        QCOMPARE(script.asked.back().kind, std::string("in use"));
        const Script::Asked& asked = script.asked.back();
        QCOMPARE(asked.program, std::string("sperrer"));
        QCOMPARE(asked.files, uint64_t(2));
        QCOMPARE(asked.path, held.string());
        QCOMPARE(asked.side, side);
        // Everything else was copied first; nothing of the database was read or replaced.
        QCOMPARE(QString::fromStdString(atQuestion),
                 QString(source ? "read favicons.sqlite; read prefs.js; "
                                  "places.sqlite= places.sqlite-wal= "
                                : "read favicons.sqlite; read prefs.js; "
                                  "places.sqlite=alt places.sqlite-wal=alt-wal ") +
                     "prefs.js=prefs z/favicons.sqlite=icons ");
        const std::string database =
            fs::exists(to_ / "places.sqlite") ? Text(to_ / "places.sqlite") : "";
        const std::string journal =
            fs::exists(to_ / "places.sqlite-wal") ? Read(to_ / "places.sqlite-wal") : "";
        if (answer == Answer::Retry) {
            QCOMPARE(outcome.error, 0);
            QVERIFY(!outcome.skipped);
            QCOMPARE(database, std::string("neu"));
            QCOMPARE(journal, std::string(source && closes ? "" : "neu-wal"));
        } else {
            QCOMPARE(outcome.error, answer == Answer::Skip ? EBUSY : ECANCELED);
            QCOMPARE(database, std::string(source ? "" : "alt"));
            QCOMPARE(journal, std::string(source ? "" : "alt-wal"));
        }
        QVERIFY(!HasTemporaries(to_));
    }

    // A journal goes nowhere without its database: when the plan found the database unchanged
    // and only its journal was held, the program may have written the journal into it on
    // closing; "Wiederholen" then compares the database again and copies it first.
    void inUseDatabaseComparedAgain_data() {
        QTest::addColumn<bool>("checkpoints");
        QTest::addColumn<Answer>("replace"); // the database, where it changed
        QTest::addColumn<QStringList>("after");
        QTest::newRow("closed without a checkpoint")
            << false << Answer::Cancel << QStringList{"places.sqlite=alt", "places.sqlite-wal=neu"};
        QTest::newRow("checkpointed on closing, Ja")
            << true << Answer::Yes << QStringList{"places.sqlite=neu"};
        QTest::newRow("checkpointed on closing, Nein")
            << true << Answer::No << QStringList{"places.sqlite=alt"};
    }
    void inUseDatabaseComparedAgain() {
        QFETCH(bool, checkpoints);
        QFETCH(Answer, replace);
        QFETCH(QStringList, after);
        Write(from_ / "places.sqlite", Database("alt"));
        Write(from_ / "places.sqlite-wal", "neu");
        Write(to_ / "places.sqlite", Database("alt"));
        Holder holder(from_ / "places.sqlite", Holder::PosixRead, "sperrer");
        QVERIFY(holder.Locked());
        Script script;
        script.answers = {Answer::Retry};
        if (checkpoints)
            script.answers.push_back(replace);
        script.onAsked = [&](const Script::Asked& asked) {
            if (asked.kind != "in use")
                return;
            holder.Release();
            if (checkpoints) {
                Write(from_ / "places.sqlite", Database("neu"), 1'600'000'200);
                fs::remove(from_ / "places.sqlite-wal");
            }
        };
        QCOMPARE(Copy(from_, to_, script).error, 0);
        QCOMPARE(script.asked.size(), size_t(checkpoints ? 2 : 1));
        QCOMPARE(script.asked[0].path, (from_ / "places.sqlite-wal").string());
        QCOMPARE(script.asked[0].files, uint64_t(1));
        if (checkpoints)
            QCOMPARE(script.asked[1].path, (to_ / "places.sqlite").string());
        QStringList listing;
        for (const auto& entry : fs::directory_iterator(to_))
            listing << QString::fromStdString(entry.path().filename().string() + "=" +
                                              Text(entry.path()));
        listing.sort();
        after.sort();
        QCOMPARE(listing, after);
    }

    // One question for each program, for all the files it holds; a shared BSD lock is no hold.
    void inUseOnceForEachProgram() {
        for (const char* name : {"a.sqlite", "b.sqlite", "c.sqlite", "d.txt", "e.txt"})
            Write(from_ / name, name);
        Holder first(from_ / "a.sqlite", Holder::PosixWrite, "erster");
        Holder second(from_ / "b.sqlite", Holder::OpenFileDescription, "zweiter");
        Holder third(from_ / "c.sqlite", Holder::Bsd, "zweiter");
        Holder reader(from_ / "d.txt", Holder::BsdShared, "leser");
        QVERIFY(first.Locked() && second.Locked() && third.Locked() && reader.Locked());
        Script script;
        script.answers = {Answer::Skip, Answer::Skip};
        const copy::Outcome outcome = Copy(from_, to_, script);
        QCOMPARE(script.asked.size(), size_t(2));
        QCOMPARE(script.asked[0].program, std::string("erster"));
        QCOMPARE(script.asked[0].files, uint64_t(1));
        QCOMPARE(script.asked[1].program, std::string("zweiter"));
        QCOMPARE(script.asked[1].files, uint64_t(2));
        QCOMPARE(script.asked[1].path, (from_ / "b.sqlite").string());
        QCOMPARE(outcome.error, EBUSY);
        QVERIFY(outcome.skipped);
        QCOMPARE(script.placed.size(), size_t(2));
        QCOMPARE(Read(to_ / "d.txt"), std::string("d.txt"));
    }

    // A database's journals go with it: when it is replaced, the destination's journals that
    // the source does not have are set aside, so that they are never replayed onto it.
    void staleJournals_data() {
        QTest::addColumn<QStringList>("source");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("source without journals")
            << QStringList{"x.db=neu"}
            << QStringList{"x.db=alt", "x.db-wal=W", "x.db-shm=S", "x.db-journal=J", "y-wal=Y"}
            << QStringList{"x.db=neu", "y-wal=Y"};
        QTest::newRow("source with its WAL") << QStringList{"x.db=neu", "x.db-wal=neu"}
                                             << QStringList{"x.db=alt", "x.db-wal=W", "x.db-shm=S"}
                                             << QStringList{"x.db=neu", "x.db-wal=neu"};
        QTest::newRow("database unchanged")
            << QStringList{"x.db=gleich"} << QStringList{"x.db=gleich", "x.db-wal=W"}
            << QStringList{"x.db=gleich", "x.db-wal=W"};
        QTest::newRow("a folder is no journal")
            << QStringList{"x.db=neu"} << QStringList{"x.db=alt", "x.db-wal/"}
            << QStringList{"x.db=neu", "x.db-wal/"};
        QTest::newRow("no database, no journals")
            << QStringList{"notiz=neu"} << QStringList{"notiz=alt", "notiz-journal=J"}
            << QStringList{"notiz=neu", "notiz-journal=J"};
    }
    void staleJournals() {
        QFETCH(QStringList, source);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        const auto make = [](const fs::path& root, const QStringList& entries, time_t time) {
            for (const QString& entry : entries) {
                const std::string name = entry.section('=', 0, 0).toStdString();
                if (name.back() == '/')
                    fs::create_directories(root / name);
                else
                    Write(root / name,
                          (name.ends_with(".db") ? kHeader : std::string()) +
                              entry.section('=', 1).toStdString(),
                          entry.endsWith("gleich") ? 1'600'000'000 : time);
            }
        };
        make(from_, source, 1'600'000'100);
        make(to_, before, 1'600'000'000);
        Script script;
        script.answers = {Answer::YesToAll};
        QCOMPARE(Copy(from_, to_, script).error, 0);
        QStringList listing;
        for (const auto& entry : fs::directory_iterator(to_))
            listing << QString::fromStdString(entry.path().filename().string()) +
                           (entry.is_directory()
                                ? "/"
                                : "=" + QString::fromStdString(Text(entry.path())));
        listing.sort();
        after.sort();
        QCOMPARE(listing, after);
    }

  private:
    QTemporaryDir dir_;
    fs::path root_, from_, to_, share_, trash_;
};

QTEST_APPLESS_MAIN(TestCopyEngine)
#include "test_copyengine.moc"
