// The update run of the "SoftwareUpdate" tab against a scripted component, and the status
// display that polls it.

#include "app/Events.h"
#include "testsupport/ExitTrap.h"
#include "testsupport/TestPrefix.h"
#include "update/StatusDisplay.h"
#include "update/UpdateAgent.h"
#include "update/UpdateRun.h"
#include "update/UpdateStatus.h"
#include "window/Form1.h"

#include "platform/user32.h"
#include "seams/seams.h"

#include "build_config.h"

#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

// What the scripted component answers, and what was asked of it.
struct Script {
    // The defaults script a run that finds version 1.1.0, downloads without error and reports
    // status code 0. Each case changes only the fields its own path needs, and init resets the
    // whole struct between cases, so nothing set by one row reaches the next.
    bool found = true;
    // When empty, CheckForUpdate leaves the caller's version as it came, so the question box names
    // the version the run passed in rather than an offered one.
    std::optional<QString> offered = QStringLiteral("1.1.0");
    bool downloaded = true;
    int32_t code = 0;
    // The code StartUpdate leaves; unchanged when unset.
    std::optional<int32_t> codeAfterStart;
    // Returned by ProgressMax and ProgressValue, which a timer tick copies into the progress bar.
    double max = 100;
    int16_t value = 0;

    // Each ScriptedAgent method appends its name, and its arguments where it has any, in call
    // order; RunCalls drops the polling entries before sequence comparisons.
    QStringList calls;
    // Counts StatusCode calls only, so it tells how many timer polls have run at a given moment.
    int ticks = 0;
    bool hiddenAtDownload = false;
    // Must point at the running form before DownloadUpdate is reached, since DownloadUpdate reads
    // the update button through it.
    Form1* form = nullptr;
    // Runs inside DownloadUpdate, as events do while the component works.
    std::function<void()> duringDownload;
};

// Holds its Script by reference, so the Script must outlive every agent made over it, and the test
// reads calls and counters back after the run.
class ScriptedAgent : public UpdateAgent {
  public:
    explicit ScriptedAgent(Script& script) : s_(script) {}

    void SetProduct(QString& product) override { s_.calls << "SetProduct " + product; }
    int16_t ProgressValue() override {
        s_.calls << "ProgressValue";
        return s_.value;
    }
    int32_t StatusCode() override {
        ++s_.ticks;
        s_.calls << "StatusCode";
        return s_.code;
    }
    double ProgressMax() override {
        s_.calls << "ProgressMax";
        return s_.max;
    }
    void SetServer(QString& server) override { s_.calls << "SetServer " + server; }
    void SetVersionFile(QString& path) override { s_.calls << "SetVersionFile " + path; }
    // The logged arguments let a test check what the run passed, e.g. "CheckForUpdate
    // C:\Programme\TZO\tzo.exe 1.0.2"; the logged version is the one before any overwrite.
    bool CheckForUpdate(QString programFile, QString& version) override {
        s_.calls << "CheckForUpdate " + programFile + " " + version;
        if (s_.offered)
            version = *s_.offered;
        return s_.found;
    }
    bool DownloadUpdate() override {
        s_.calls << "DownloadUpdate";
        // Sampled before duringDownload runs, so a nested run started from there cannot change
        // what is recorded for this download.
        s_.hiddenAtDownload = s_.form->cmdUpdate->isHidden();
        if (s_.duringDownload)
            s_.duringDownload();
        return s_.downloaded;
    }
    // The angle brackets mark text that went through FormatStatus, so a label reading "<...>"
    // proves the tick formatted it instead of setting it directly.
    QString FormatStatus(QString& text) override {
        s_.calls << "FormatStatus " + text;
        return "<" + text + ">";
    }
    // Lets a case make the status read after the hand-over differ from the one read before it.
    void StartUpdate() override {
        s_.calls << "StartUpdate";
        if (s_.codeAfterStart)
            s_.code = *s_.codeAfterStart;
    }

  private:
    Script& s_;
};

// Keeps the run's own sequence by dropping StatusCode, FormatStatus and every Progress call, whose
// count depends on how often the timer fired.
QStringList RunCalls(const QStringList& calls) {
    QStringList run;
    for (const QString& call : calls)
        if (!call.startsWith("StatusCode") && !call.startsWith("FormatStatus") &&
            !call.startsWith("Progress"))
            run << call;
    return run;
}

// Expected question texts are built as "Update auf Version " plus the version plus this tail.
const QString kQuestionTail =
    QStringLiteral(" gefunden. Möchten Sie das Update nun herunterladen und installieren?");

} // namespace

// Needed so std::optional<QString> can be a QTest data column.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestUpdate : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        // A fresh prefix per case, a module file inside it, and script_ reset before the factory
        // captures it, so no answers or calls carry over between rows.
        prefix_ = std::make_unique<TestPrefix>();
        // The product "tzo" and the program argument C:\Programme\TZO\tzo.exe that updateRun
        // expects are what the run makes of this host path.
        seams::SetModuleFileName(prefix_->HostPath("drive_c/Programme/TZO/tzo").toStdString());
        script_ = Script();
        SetUpdateAgentFactory([this] { return std::make_shared<ScriptedAgent>(script_); });
    }
    void cleanup() {
        // Undoes what init set, the factory and the module name, plus the exit trap a case may
        // have armed, before the prefix goes.
        SetUpdateAgentFactory({});
        seams::TrapExitProcess(false);
        seams::SetModuleFileName({});
        prefix_.reset();
    }

    void updateRun_data() {
        // Per row: whether an update is found, the answers queued in box order, whether the
        // download succeeds, the expected box texts and style numbers, and whether the update
        // button ends hidden.
        QTest::addColumn<bool>("found");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("styles");
        QTest::addColumn<bool>("buttonHidden");

        const QString question = "Update auf Version 1.1.0" + kQuestionTail;
        QTest::newRow("no update")
            << false << QList<int>{IDOK} << true
            << QStringList{"Es wurde kein Update gefunden. Sie besitzen die aktuelle Version."}
            << QList<int>{48} << false;
        QTest::newRow("declined") << true << QList<int>{IDNO, IDOK} << true
                                  << QStringList{question,
                                                 "Sie haben das SoftwareUpdate abgebrochen."}
                                  << QList<int>{36, 0} << false;
        // Only a Yes reaches DownloadUpdate, so only this row hides the button, both during the
        // download and after the failure.
        QTest::newRow("download fails") << true << QList<int>{IDYES, IDOK} << false
                                        << QStringList{question, "Das Update ist fehlgeschlagen."}
                                        << QList<int>{36, 16} << true;
    }

    // Every path that returns ends the same way: timer off, no component, the bar full.
    void updateRun() {
        QFETCH(bool, found);
        QFETCH(QList<int>, answers);
        QFETCH(bool, downloaded);
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, styles);
        QFETCH(bool, buttonHidden);
        script_.found = found;
        script_.downloaded = downloaded;
        // Below the default maximum, so the closing check that the bar is full shows that the
        // run's end filled it, not a poll.
        script_.value = 30;
        Form1 f;
        ConnectEvents(f);
        script_.form = &f;
        // The version in the title, 1.0.2, is what CheckForUpdate receives, and the whole title is
        // the caption of every box.
        f.setWindowTitle("Tresolino 1.0.2");
        for (int answer : answers)
            seams::QueueAnswer(answer);

        cmdUpdate_Click(f);

        const auto& boxes = seams::MessageBoxCalls();
        QCOMPARE(int(boxes.size()), texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QCOMPARE(QString::fromStdString(boxes[size_t(i)].text), texts[i]);
            QCOMPARE(int(boxes[size_t(i)].type), styles[i]);
            QCOMPARE(QString::fromStdString(boxes[size_t(i)].caption), "Tresolino 1.0.2");
        }
        QStringList expected{"SetProduct tzo", "SetServer " TZO_UPDATE_SERVER,
                             "SetVersionFile /software/version.txt",
                             "CheckForUpdate C:\\Programme\\TZO\\tzo.exe 1.0.2"};
        // The no-update row's first answer is OK and the declined row's is No, so DownloadUpdate
        // is expected only after a Yes.
        if (answers.first() == IDYES)
            expected << "DownloadUpdate";
        QCOMPARE(RunCalls(script_.calls), expected);
        QCOMPARE(f.cmdUpdate->isHidden(), buttonHidden);
        // Rows that never download leave hiddenAtDownload at its false default, which matches
        // their visible button.
        QCOMPARE(script_.hiddenAtDownload, buttonHidden);
        QVERIFY(!f.tmrInfo->isActive());
        QVERIFY(!f.ActiveAgent);
        QCOMPARE(f.pbMain->value(), f.pbMain->maximum());
    }

    // The plain box of the No answer comes without the pause, so no tick runs before it; the
    // other boxes come after a pause in which the timer polls.
    void declineHasNoPause() {
        Form1 f;
        ConnectEvents(f);
        script_.form = &f;
        // One entry per box: the first must be above zero and the second equal to it, since the
        // decline box follows with no tick between the two.
        std::vector<int> ticksAtBox;
        seams::OnMessageBox(
            [&](const seams::MessageBoxCall&) { ticksAtBox.push_back(script_.ticks); });
        seams::QueueAnswer(IDNO);
        seams::QueueAnswer(IDOK);
        cmdUpdate_Click(f);
        QCOMPARE(int(ticksAtBox.size()), 2);
        QVERIFY(ticksAtBox[0] > 0);
        QCOMPARE(ticksAtBox[1], ticksAtBox[0]);
    }

    void offersWhatTheComponentLeft_data() {
        QTest::addColumn<std::optional<QString>>("offered");
        QTest::addColumn<QString>("shown");
        // With nothing offered, the question names 1.0.2, the version the run passed in.
        QTest::newRow("left alone") << std::optional<QString>() << "1.0.2";
        QTest::newRow("newer") << std::optional<QString>("2.3.4") << "2.3.4";
    }
    void offersWhatTheComponentLeft() {
        QFETCH(std::optional<QString>, offered);
        QFETCH(QString, shown);
        script_.offered = offered;
        Form1 f;
        ConnectEvents(f);
        script_.form = &f;
        seams::QueueAnswer(IDNO);
        seams::QueueAnswer(IDOK);
        cmdUpdate_Click(f);
        QCOMPARE(QString::fromStdString(seams::MessageBoxCalls().at(0).text),
                 "Update auf Version " + shown + kQuestionTail);
    }

    // After the information box: StartUpdate, then the end at once, nothing saved.
    void successEndsWithoutSaving() {
        Form1 f;
        ConnectEvents(f);
        script_.form = &f;
        // A changed setting in the form; the prefix export must not contain it afterwards, showing
        // that the end after StartUpdate does not save.
        f.Text1->setText(QStringLiteral("c:\\geändert"));
        seams::QueueAnswer(IDYES);
        seams::QueueAnswer(IDOK);
        // RunTrappingExit yields a value when the run ends the process, which the success path
        // must do.
        QVERIFY(RunTrappingExit([&] { cmdUpdate_Click(f); }).has_value());
        QCOMPARE(QString::fromStdString(seams::MessageBoxCalls().back().text),
                 "Das Programm wird nun beendet und anschließend neu gestartet.");
        QCOMPARE(int(seams::MessageBoxCalls().back().type), 64);
        // The first four entries, product, server, version file and check, are compared in
        // updateRun; only the tail matters here.
        QCOMPARE(RunCalls(script_.calls).mid(4), (QStringList{"DownloadUpdate", "StartUpdate"}));
        QVERIFY(f.cmdUpdate->isHidden());
        QVERIFY(!QString::fromStdString(prefix_->Export()).contains(QStringLiteral("geändert")));
    }

    // When nothing can start the new version (the changer is gone while the box was open), the
    // program does not end silently: the failed-update message, and it runs on.
    void handOverFails() {
        Form1 f;
        ConnectEvents(f);
        script_.form = &f;
        // After the hand-over the run reads this code and must take it as the new version not
        // starting.
        script_.codeAfterStart = Code(UpdateStatus::ChangerNotLoaded);
        f.Text1->setText(QStringLiteral("c:\\geändert"));
        seams::QueueAnswer(IDYES);
        seams::QueueAnswer(IDOK);
        // Yes to the question, OK to the restart notice, OK to the failure box that follows it.
        seams::QueueAnswer(IDOK);
        QVERIFY(!RunTrappingExit([&] { cmdUpdate_Click(f); }).has_value());
        QStringList texts;
        for (const auto& box : seams::MessageBoxCalls())
            texts << QString::fromStdString(box.text);
        QCOMPARE(texts.mid(1),
                 (QStringList{"Das Programm wird nun beendet und anschließend neu gestartet.",
                              "Das Update ist fehlgeschlagen."}));
        QCOMPARE(int(seams::MessageBoxCalls().back().type), 16);
        QCOMPARE(RunCalls(script_.calls).mid(4), (QStringList{"DownloadUpdate", "StartUpdate"}));
        QVERIFY(f.cmdUpdate->isHidden());
        QVERIFY(!f.tmrInfo->isActive());
        QVERIFY(!f.ActiveAgent);
        QCOMPARE(f.pbMain->value(), f.pbMain->maximum());
        // The program runs on, so the edited field keeps its text.
        QCOMPARE(f.Text1->text(), QStringLiteral("c:\\geändert"));
    }

    // A second run started by a click while the first one downloads (in its events) ends with
    // the status line back with the first run: the timer goes on polling its component, and
    // only the first run's end stops it and fills the bar.
    void nestedRunLeavesTheOuterStatusLine() {
        Form1 f;
        ConnectEvents(f);
        script_.form = &f;
        // The outer run reports progress while downloading, so its text is the one the status line
        // must hold at the end.
        script_.code = Code(UpdateStatus::Progress);
        script_.downloaded = false;
        // The inner run finds nothing: it shows its no-update box and ends, all inside the outer
        // download.
        Script inner;
        inner.form = &f;
        inner.found = false;
        inner.code = Code(UpdateStatus::NoNewUpdate);
        std::shared_ptr<UpdateAgent> outerAgent;
        bool polledOuter = false;
        int made = 0;
        SetUpdateAgentFactory([&]() -> std::shared_ptr<UpdateAgent> {
            // made counts agents: the first serves the outer run over script_, every later one the
            // inner run over inner.
            return std::make_shared<ScriptedAgent>(made++ == 0 ? script_ : inner);
        });
        script_.duringDownload = [&] {
            outerAgent = f.ActiveAgent;
            cmdUpdate_Click(f);
            // Checked inside the download, after the nested run has ended: that end must neither
            // replace nor clear the outer agent, nor stop the timer.
            QCOMPARE(f.ActiveAgent, outerAgent);
            QVERIFY(f.tmrInfo->isActive());
            const int ticks = script_.ticks;
            tmrInfo_Timer(f);
            // A manual tick must reach the outer agent's StatusCode, raising script_.ticks by
            // exactly one.
            polledOuter = script_.ticks == ticks + 1;
        };
        seams::QueueAnswer(IDYES);
        seams::QueueAnswer(IDOK);
        // Yes to the outer question, OK to the inner no-update box, OK to the outer failure box.
        seams::QueueAnswer(IDOK);
        cmdUpdate_Click(f);
        QVERIFY(polledOuter);
        // The outer agent's brackets around the progress text show that the last tick polled the
        // outer component.
        QCOMPARE(f.lblInfo->text(), "<Download läuft, |1 kB OK \\n (Datei |2 von |3)>");
        QStringList texts;
        for (const auto& box : seams::MessageBoxCalls())
            texts << QString::fromStdString(box.text);
        QCOMPARE(texts.mid(1), (QStringList{"Es wurde kein Update gefunden. Sie besitzen die "
                                            "aktuelle Version.",
                                            "Das Update ist fehlgeschlagen."}));
        QVERIFY(!f.tmrInfo->isActive());
        QVERIFY(!f.ActiveAgent);
        QCOMPARE(f.pbMain->value(), f.pbMain->maximum());
    }

    void statusText_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        // Zero, an unknown code and a negative one all map to an empty text.
        QTest::newRow("0") << 0 << "";
        QTest::newRow("unknown") << 3009 << "";
        QTest::newRow("negative") << -1 << "";
        using S = UpdateStatus;
        QTest::newRow("101") << Code(S::NoVersionFile) << "Es wurde keine Prüfdatei angegeben ";
        QTest::newRow("104") << Code(S::ChangerNotLoaded)
                             << "Die Changer Anwendung kann nicht geladen werden ";
        QTest::newRow("502") << Code(S::FileNotFound) << "Die Datei |4 wurde nicht gefunden ";
        QTest::newRow("503") << Code(S::DownloadAborted) << "Download abgebrochen";
        QTest::newRow("2001")
            << Code(S::StartedTooEarly)
            << "Das Update wurde versucht zu starten,\\n bevor das Programm spezifiert wurde ";
        QTest::newRow("3003")
            << Code(S::NoNewUpdate)
            << "Es wurde kein neues Update gefunden.\\n Sie besitzen die aktuelle Version ";
        QTest::newRow("3006") << Code(S::AwaitingUser) << "Benutzerückmeldung abwarten ";
        QTest::newRow("3007")
            << Code(S::Installing)
            << "Das SoftwareUpdate wird ausgeführt.\\n Bitte warten Sie einen Moment... ";
        QTest::newRow("4000") << Code(S::Progress)
                              << "Download läuft, |1 kB OK \\n (Datei |2 von |3)";
    }
    void statusText() {
        QFETCH(int, code);
        QFETCH(QString, text);
        // The fetched int is copied into an int32_t, the type StatusText takes.
        int32_t value = code;
        QCOMPARE(StatusText(value), text);
    }

    // One tick: the four calls in order, the text through FormatStatus unchanged, the maximum
    // before the value (a value above the old maximum of 100 survives).
    void tick_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("passed");
        QTest::newRow("0") << 0 << "";
        QTest::newRow("unknown") << 77 << "";
        QTest::newRow("4000") << Code(UpdateStatus::Progress)
                              << "Download läuft, |1 kB OK \\n (Datei |2 von |3)";
    }
    void tick() {
        QFETCH(int, code);
        QFETCH(QString, passed);
        Form1 f;
        ConnectEvents(f);
        // Stopped so only the direct tmrInfo_Timer call polls, leaving exactly one tick's four
        // calls in the list.
        f.tmrInfo->stop();
        script_.code = code;
        // A maximum of 400 and a value of 300: setting the value before the maximum would meet a
        // range that does not take 300.
        script_.max = 400.0;
        script_.value = 300;
        // Installed directly as the active agent, without a run.
        f.ActiveAgent = std::make_shared<ScriptedAgent>(script_);
        tmrInfo_Timer(f);
        QCOMPARE(script_.calls, (QStringList{"StatusCode", "FormatStatus " + passed, "ProgressMax",
                                             "ProgressValue"}));
        QCOMPARE(f.lblInfo->text(), "<" + passed + ">");
        QCOMPARE(f.pbMain->maximum(), 400);
        QCOMPARE(f.pbMain->value(), 300);
    }

    void tickWithoutComponentStopsTimer() {
        Form1 f;
        ConnectEvents(f);
        // ConnectEvents leaves the timer running; a tick with no ActiveAgent must stop it and
        // leave the label empty.
        QVERIFY(f.tmrInfo->isActive());
        tmrInfo_Timer(f);
        QVERIFY(!f.tmrInfo->isActive());
        QCOMPARE(f.lblInfo->text(), QString());
    }

  private:
    // Made fresh in init and dropped in cleanup.
    std::unique_ptr<TestPrefix> prefix_;
    Script script_;
};

QTEST_MAIN(TestUpdate)
#include "test_update.moc"
