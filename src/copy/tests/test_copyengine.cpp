// The copy engine on its own: planned and run with scripted answers, no window and no
// application object.

#include "copy/destination.h"
#include "copy/engine.h"
#include "copy/plan.h"
#include "copy/questions.h"
#include "copy/temporary.h"
#include "copy/trash.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using copy::Answer;
using copy::Refusal;
using copy::Side;

Q_DECLARE_METATYPE(Answer)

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

// Answers from a queue and records every question; a question with no answer left fails.
struct Script : copy::Questions {
    struct Asked {
        std::string kind; // "replace" or "failed"
        std::string path;
        int error = 0;
        Side side = Side::Source;
        Refusal refusal = Refusal::None;
        std::string clash;
        bool noTrash = false;
    };
    std::deque<Answer> answers;
    std::vector<Asked> asked;
    std::vector<std::string> placed;
    int full = 0;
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
        return Next({"replace", entry.target, 0, Side::Destination, entry.refusal, entry.clash,
                     entry.noTrash});
    }
    Answer Failed(const copy::Entry& entry, int error, Side side) override {
        return Next(
            {"failed", entry.source, error, side, entry.refusal, entry.clash, entry.noTrash});
    }
    void Full(const std::string&, uint64_t, uint64_t, uint64_t, uint64_t) override { ++full; }
    void Totals(uint64_t, uint64_t) override {}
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
// what the probe found.
copy::Outcome Copy(const fs::path& source, const fs::path& target, Script& script,
                   const std::function<void(copy::Destination&)>& rules = {}) {
    fs::create_directories(target);
    copy::Destination destination = copy::ProbeDestination(target);
    if (rules)
        rules(destination);
    copy::Plan plan;
    if (!copy::PlanCopy({source.string()}, target.string(), destination, plan,
                        [](const std::string&, uint64_t, uint64_t) { return true; }))
        return {ECANCELED, false};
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

        Script second;
        QCOMPARE(Copy(from_, to_, second).error, 0);
        QVERIFY(second.placed.empty());
        QVERIFY(second.asked.empty());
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

  private:
    QTemporaryDir dir_;
    fs::path root_, from_, to_, share_, trash_;
};

QTEST_APPLESS_MAIN(TestCopyEngine)
#include "test_copyengine.moc"
