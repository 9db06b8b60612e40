// The due check while the program runs: a plan that falls due when the date changes (the clock
// past midnight, a clock that was set, a resume from suspend) is announced once that day by a
// desktop notification whose click brings the due notice; without a notification service the
// window comes forward with the notice itself.

#include "Clock.h"
#include "DesktopSession.h"
#include "TestPrefix.h"

#include "app/Events.h"
#include "app/Startup.h"
#include "platform/shell32.h"
#include "seams/seams.h"
#include "seams/seams_tray.h"
#include "window/Form1.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

const QString Caption = QStringLiteral("kelvarinth - Tresolino 2002 Version: 1.0.2");
const QString DueText = QStringLiteral("Eine geplante Sicherung ist fällig.");

// Monday, 4 March 2002, a few seconds before midnight; the plan names the Tuesday.
const QDateTime BeforeMidnight(QDate(2002, 3, 4), QTime(23, 59, 57));
const QDateTime Tuesday(QDate(2002, 3, 5), QTime(0, 0, 1));
const QDateTime Wednesday(QDate(2002, 3, 6), QTime(9, 0));

// How the window stands when the date changes.
enum class Window { PutAway, Minimized, Tabs };

std::string Plan(const QString& weekday, bool mini) {
    return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n\"tages\"=\"" +
           weekday.toStdString() + "\"\n\"mini\"=\"" + (mini ? "ja" : "nein") + "\"\n";
}

// The balloons the program asked for.
std::vector<seams::TrayCall> Balloons() {
    std::vector<seams::TrayCall> balloons;
    for (const seams::TrayCall& call : seams::TrayCalls())
        if (call.message == NIM_MODIFY)
            balloons.push_back(call);
    return balloons;
}

bool NoticeShown(Form1& f) {
    return f.isVisible() && !f.isMinimized() && f.Frame8->isVisible() && !f.SSTab1->isVisible();
}

// Moves the clock to `at`, as the user or time synchronisation sets the system's clock.
void SetClock(const QDateTime& at) {
    seams::SetLocalTime(seams::RunningClock(at));
}

} // namespace

class TestDueWatch : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void cleanup() { seams::SetLocalTime(nullptr); }
    void midnightAnnouncesThePlanOnceAndItsClickBringsTheNotice();
    void withoutNotificationServiceTheWindowComesForward_data();
    void withoutNotificationServiceTheWindowComesForward();
    void announcedOncePerDueDay();
    void nothingWhenTheNoticeIsOnTheScreen();
    void resumeFromSuspendChecksTheDate();
    void runningProgramAnnouncesThePlanAtMidnight();

  private:
    // Starts the program at `at` with the plan, the window as `window` leaves it.
    void Start(Form1& f, TestPrefix& prefix, const QString& weekday, Window window,
               const QDateTime& at = BeforeMidnight.addSecs(-600));

    PrivateBus bus_;
    bool busStarted_ = false;
};

void TestDueWatch::initTestCase() {
    // The program's session and system bus are a private one of the test's, before the layer
    // first connects to either.
    busStarted_ = bus_.Start();
    if (busStarted_) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address().toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().toUtf8());
    } else {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent");
    }
}

void TestDueWatch::Start(Form1& f, TestPrefix& prefix, const QString& weekday, Window window,
                         const QDateTime& at) {
    QVERIFY(prefix.Import(Plan(weekday, window == Window::PutAway)));
    seams::SetTrayAvailable(window != Window::Minimized);
    RunClock(at, 40); // the splash wait passes quickly
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    if (window == Window::Minimized)
        f.Command6->click(); // no notification area: down to the task bar
    QCOMPARE(f.isVisible(), window != Window::PutAway);
    QCOMPARE(f.isMinimized(), window == Window::Minimized);
    QVERIFY(!f.Frame8->isVisible());
}

// The clock runs past midnight into the planned day: one notification, the notice waits in the
// hidden window, and the notification's click brings the window with it, active.
void TestDueWatch::midnightAnnouncesThePlanOnceAndItsClickBringsTheNotice() {
    VirtualDisplay display;
    if (!busStarted_)
        QSKIP(qPrintable(bus_.Missing()));
    if (!display.Start())
        QSKIP(qPrintable(display.Missing()));
    NotificationDaemon dunst;
    if (!dunst.Start(display.Name(), bus_.Address()))
        QSKIP(qPrintable(dunst.Missing()));

    TestPrefix prefix;
    Form1 f;
    Start(f, prefix, "Dienstag", Window::PutAway, BeforeMidnight.addSecs(-2));
    // Started at 23:59:55 with the clock at 40 times; now on at real speed, past midnight.
    SetClock(BeforeMidnight);
    QTRY_COMPARE_WITH_TIMEOUT(dunst.Displayed(), 1, 10000);
    QCOMPARE(f.Text18->text(), QStringLiteral("Dienstag"));
    QCOMPARE(f.Text14->text(), QStringLiteral("05"));
    QTRY_VERIFY2(dunst.Printed().contains("body: '" + DueText + "'"), qPrintable(dunst.Printed()));
    QVERIFY(dunst.Printed().contains("summary: 'Tresolino'"));
    QVERIFY(dunst.Printed().contains("\"default\": \"Anzeigen\""));
    QCOMPARE(Balloons().size(), size_t(1));
    QCOMPARE(Balloons()[0].info, DueText.toStdString());
    QCOMPARE(Balloons()[0].result, TRUE);
    QVERIFY(!f.isVisible());
    QVERIFY(f.Frame8->isVisibleTo(&f));
    QVERIFY(!f.SSTab1->isVisibleTo(&f));

    // Later the same day, the clock set again: nothing new.
    SetClock(Tuesday.addSecs(3600));
    QTest::qWait(300);
    QCOMPARE(Balloons().size(), size_t(1));
    QCOMPARE(dunst.Displayed(), 1);

    QVERIFY(dunst.ClickTopmost());
    QTRY_VERIFY(NoticeShown(f));
    QTRY_COMPARE(QApplication::activeWindow(), &f);
    QCOMPARE(seams::TrayIcons().size(), size_t(1)); // as after a click on the icon
}

void TestDueWatch::withoutNotificationServiceTheWindowComesForward_data() {
    QTest::addColumn<Window>("window");
    QTest::newRow("put away in the notification area") << Window::PutAway;
    QTest::newRow("minimized, no notification area") << Window::Minimized;
    QTest::newRow("shown with the tabs") << Window::Tabs;
}

void TestDueWatch::withoutNotificationServiceTheWindowComesForward() {
    QFETCH(Window, window);
    TestPrefix prefix;
    Form1 f;
    Start(f, prefix, "Dienstag", window);
    SetClock(Tuesday);
    QTRY_VERIFY(NoticeShown(f));
    QTRY_COMPARE(QApplication::activeWindow(), &f);
    QCOMPARE(Balloons().size(), size_t(1));
    QCOMPARE(Balloons()[0].result, FALSE);
    QCOMPARE(Balloons()[0].infoTitle, std::string("Tresolino"));
}

// A day is announced once, also when the clock goes back to it; a day the plan does not name
// is not announced at all.
void TestDueWatch::announcedOncePerDueDay() {
    TestPrefix prefix;
    Form1 f;
    Start(f, prefix, "Dienstag", Window::PutAway);
    SetClock(Tuesday);
    QTRY_VERIFY(NoticeShown(f));
    // The user goes back to the tabs and puts the window away again.
    f.Command13->click();
    f.Command6->click();
    QVERIFY(!f.isVisible());
    for (const QDateTime& at : {Wednesday, Tuesday.addSecs(7200), Wednesday.addDays(1)}) {
        SetClock(at);
        QTest::qWait(200);
        QVERIFY2(!f.isVisible(), qPrintable(at.toString()));
    }
    QCOMPARE(Balloons().size(), size_t(1));
    // The next Tuesday is a day of its own.
    SetClock(Tuesday.addDays(7));
    QTRY_VERIFY(NoticeShown(f));
    QCOMPARE(Balloons().size(), size_t(2));
}

// The notice the start showed is still on the screen: the next due day asks for nothing, nor
// later that day once the user went back to the tabs.
void TestDueWatch::nothingWhenTheNoticeIsOnTheScreen() {
    TestPrefix prefix;
    QVERIFY(prefix.Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n"
                          "\"tages\"=\"Montag\"\n\"tag\"=\"05\"\n\"monat\"=\"März\"\n"
                          "\"jahr\"=\"2002\"\n"));
    seams::SetTrayAvailable(true);
    RunClock(BeforeMidnight.addSecs(-600), 40);
    Form1 f;
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    QVERIFY(NoticeShown(f));
    SetClock(Tuesday);
    QTest::qWait(300);
    QCOMPARE(f.Text14->text(), QStringLiteral("05")); // the check ran
    f.Command13->click();
    SetClock(Tuesday.addSecs(3600));
    QTest::qWait(300);
    QVERIFY(Balloons().empty());
    QVERIFY(f.SSTab1->isVisible());
}

// The machine slept over midnight: its clock moved on while no timer ran, and logind's
// PrepareForSleep(false) on the system bus says it is back.
void TestDueWatch::resumeFromSuspendChecksTheDate() {
    if (!busStarted_)
        QSKIP(qPrintable(bus_.Missing()));
    TestPrefix prefix;
    Form1 f;
    Start(f, prefix, "Dienstag", Window::PutAway);
    // A clock that jumps without being set, as the wall clock does across a suspend.
    auto asleep = std::make_shared<bool>(true);
    const auto monday = seams::RunningClock(BeforeMidnight.addSecs(-3600));
    const auto tuesday = seams::RunningClock(Tuesday.addSecs(6 * 3600));
    seams::SetLocalTime([=] { return *asleep ? monday() : tuesday(); });
    QTest::qWait(100);
    *asleep = false;

    QDBusConnection logind = QDBusConnection::connectToBus(bus_.Address(), "logind");
    QVERIFY(logind.isConnected());
    QVERIFY(logind.registerService("org.freedesktop.login1"));
    for (bool start : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal << start;
        QVERIFY(logind.send(signal));
    }
    QTRY_VERIFY(NoticeShown(f));
    QCOMPARE(Balloons().size(), size_t(1));
    QDBusConnection::disconnectFromBus("logind");
}

// The program as a user has it, under X with dunst: started on Monday night put away in the
// notification area, it announces the Tuesday plan after midnight, and the notification's
// click shows its window.
void TestDueWatch::runningProgramAnnouncesThePlanAtMidnight() {
    VirtualDisplay display;
    if (!busStarted_)
        QSKIP(qPrintable(bus_.Missing()));
    if (!display.Start())
        QSKIP(qPrintable(display.Missing()));
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("xdotool is missing (Debian xdotool)");
    NotificationDaemon dunst;
    if (!dunst.Start(display.Name(), bus_.Address()))
        QSKIP(qPrintable(dunst.Missing()));

    TestPrefix prefix;
    QVERIFY(prefix.Import(Plan("Dienstag", true)));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZO_PREFIX", prefix.Path());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display.Name());
    env.insert("LC_ALL", "de_DE.UTF-8");
    env.insert("TZO_TEST_CLOCK", BeforeMidnight.addSecs(-3).toString(Qt::ISODate));
    env.insert("TZO_TEST_TRAY", "1");
    env.insert("TZO_TEST_ANSWERS", ""); // any message box would abort it
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TZO_BINARY_DIR "/tests/tzo-scripted"));
    QVERIFY(program.waitForStarted());
    auto visibleWindow = [&] {
        QProcess search;
        QProcessEnvironment xenv = QProcessEnvironment::systemEnvironment();
        xenv.insert("DISPLAY", display.Name());
        search.setProcessEnvironment(xenv);
        search.start("xdotool", {"search", "--onlyvisible", "--name", "^" + Caption + "$"});
        search.waitForFinished(10000);
        return QString::fromUtf8(search.readAllStandardOutput()).trimmed();
    };
    QTRY_COMPARE_WITH_TIMEOUT(dunst.Displayed(), 1, 20000);
    QTRY_VERIFY2(dunst.Printed().contains("body: '" + DueText + "'"), qPrintable(dunst.Printed()));
    QCOMPARE(visibleWindow(), QString());
    QVERIFY(dunst.ClickTopmost());
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow().isEmpty(), 10000);
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    program.waitForFinished(10000);
}

QTEST_MAIN(TestDueWatch)
#include "test_duewatch.moc"
