// The backup plan: the due check, "Planung merken" and "Neu planen".

#include "app/Events.h"
#include "app/Startup.h"
#include "planner/Planner.h"
#include "settings/catalogue.h"
#include "settings/reged.h"
#include "testsupport/Clock.h"
#include "testsupport/TestPrefix.h"
#include "testsupport/Typing.h"
#include "window/App.h"
#include "window/Form1.h"

#include "seams/seams.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QTest>

#include <memory>

namespace {

// Packs a date and time into a SYSTEMTIME in its member order: year, month, day of week, day,
// hour, minute, second, milliseconds. Qt counts weekdays from 1 (Monday) to 7 (Sunday), while
// SYSTEMTIME counts from 0 for Sunday, so the modulo turns Sunday's 7 into 0 and leaves Monday's 1
// as 1; 4 March 2002, a Monday, gives day of week 1.
SYSTEMTIME At(QDate date, QTime time) {
    return SYSTEMTIME{WORD(date.year()),   WORD(date.month()), WORD(date.dayOfWeek() % 7),
                      WORD(date.day()),    WORD(time.hour()),  WORD(time.minute()),
                      WORD(time.second()), WORD(time.msec())};
}

// Today is date; the time of day runs on from ten o'clock, so that waits still end.
void SetToday(QDate date) {
    // The timer is held by a shared pointer, so every copy of the clock lambda reads this one
    // timer, started when SetToday is called.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // The reported time is ten o'clock plus the real milliseconds since SetToday: 1500 ms later
    // the seam gives 10:00:01.500 on the chosen date. A fixed time would stall any wait that
    // watches the clock.
    seams::SetLocalTime([=] { return At(date, QTime(10, 0).addMSecs(int(started->elapsed()))); });
}

// Today's four texts as start-up fills them.
void FillToday(Form1& f) {
    // Each text is formatted from the seam's local time in the default locale, which init sets to
    // German; on 5 March 2002 the four texts are "Dienstag", "05", "März" and "2002", with "dd"
    // padding the day to two digits.
    f.Text18->setText(App::FormatToday("dddd"));
    f.Text14->setText(App::FormatToday("dd"));
    f.Text15->setText(App::FormatToday("MMMM"));
    f.Text16->setText(App::FormatToday("yyyy"));
}

// weekday, day, month, year: the order of the stored values "tages", "tag", "monat", "jahr".
void SetPlan(Form1& f, const QStringList& plan) {
    // The plan needs four entries; they go into the editable boxes as typed text, not as a chosen
    // list entry, so values that stand in no list are kept as well.
    f.Combo1->setEditText(plan[0]);
    f.Combo2->setEditText(plan[1]);
    f.Combo3->setEditText(plan[2]);
    f.Combo4->setEditText(plan[3]);
}

// Reads the boxes back in the order SetPlan fills them, so a plan compares directly with what was
// set or loaded.
QStringList PlanOf(Form1& f) {
    return {f.Combo1->currentText(), f.Combo2->currentText(), f.Combo3->currentText(),
            f.Combo4->currentText()};
}

// Reads the four stored values in the same order as SetPlan and PlanOf, so the lists compare as
// wholes; a value that was never stored reads back as an empty string.
QStringList StoredPlan() {
    return {ReadRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::tages),
            ReadRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::tag),
            ReadRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::monat),
            ReadRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::jahr)};
}

bool NoticeShown(Form1& f) {
    // The window shows one of the two views, never both.
    if (f.Frame8->isHidden() == f.SSTab1->isHidden())
        QTest::qFail("tabs and notice both shown or both hidden", __FILE__, __LINE__);
    // isHidden tests only the widget's own flag, so the check works on a form that was never
    // shown; true means the notice is up.
    return !f.Frame8->isHidden();
}

// Puts the form back on the tabs before each check, so a notice left up from an earlier day is not
// counted again for the next one.
void ShowTabs(Form1& f) {
    f.Frame8->setVisible(false);
    f.SSTab1->setVisible(true);
}

// The four texts a form shows when no plan is stored, in box order; a plan made of them is due on
// no day.
const QStringList Placeholders = {"Tag auswählen", "Tag", "Monat", "Jahr"};

} // namespace

class TestPlanner : public QObject {
    Q_OBJECT
  private slots:
    // Runs before each row of each test function, so every row starts from German names whatever
    // an earlier row set.
    void init() { QLocale::setDefault(QLocale(QStringLiteral("de_DE"))); }
    // The empty function hands the seam back to the real clock, and the system locale comes back,
    // so a fixed date or locale does not carry into the next row.
    void cleanup() {
        seams::SetLocalTime({});
        QLocale::setDefault(QLocale::system());
    }

    void checkPlanDue_data();
    void checkPlanDue();
    void dueDaysInAYear_data();
    void dueDaysInAYear();
    void todayInTheUsersLocale_data();
    void todayInTheUsersLocale();
    void startShowsTheNoticeOnADueDay();
    void neuPlanenSelectsPlaner();
    void planungMerkenStoresThePlanAsItStands_data();
    void planungMerkenStoresThePlanAsItStands();
    void typedPlanIsStoredAndComparedAsTyped_data();
    void typedPlanIsStoredAndComparedAsTyped();
};

// The rows show the rule: due when the planned weekday equals today's weekday text, or when day,
// month and year all equal today's texts, each compared as an exact string with no case folding,
// trimming or padding.
void TestPlanner::checkPlanDue_data() {
    QTest::addColumn<QStringList>("today"); // weekday, day, month, year
    QTest::addColumn<QStringList>("plan");  // weekday, day, month, year
    QTest::addColumn<bool>("notice");

    const QStringList monday = {"Montag", "04", "März", "2002"};
    // "Tag auswählen" matches no weekday and "Tag", "Monat", "Jahr" match no date, so the
    // placeholders never bring the notice.
    QTest::newRow("all placeholders") << monday << Placeholders << false;
    QTest::newRow("keinen Tag, the planned date")
        << monday << QStringList{"keinen Tag", "04", "März", "2002"} << true;
    QTest::newRow("keinen Tag, the next day")
        << QStringList{"Dienstag", "05", "März", "2002"}
        << QStringList{"keinen Tag", "04", "März", "2002"} << false;
    QTest::newRow("keinen Tag, the same day a month later")
        << QStringList{"Donnerstag", "04", "April", "2002"}
        << QStringList{"keinen Tag", "04", "März", "2002"} << false;
    QTest::newRow("keinen Tag, the same day a year later")
        << QStringList{"Dienstag", "04", "März", "2003"}
        << QStringList{"keinen Tag", "04", "März", "2002"} << false;
    // The date placeholders do not stand in the way of a weekday plan; the weekday alone decides.
    QTest::newRow("weekday alone")
        << monday << QStringList{"Montag", "Tag", "Monat", "Jahr"} << true;
    QTest::newRow("weekday alone, another day")
        << monday << QStringList{"Dienstag", "Tag", "Monat", "Jahr"} << false;
    QTest::newRow("date and weekday at once")
        << monday << QStringList{"Montag", "04", "März", "2002"} << true;
    // Either half is enough: Monday matches although the date names the 5th.
    QTest::newRow("weekday due, date not")
        << monday << QStringList{"Montag", "05", "März", "2002"} << true;
    // "5" against today's "05" fails, because the day is compared as text, not as a number.
    QTest::newRow("single-digit day") << QStringList{"Dienstag", "05", "März", "2002"}
                                      << QStringList{"keinen Tag", "5", "März", "2002"} << false;
    QTest::newRow("lower-case month")
        << monday << QStringList{"keinen Tag", "04", "märz", "2002"} << false;
    QTest::newRow("lower-case weekday")
        << monday << QStringList{"montag", "Tag", "Monat", "Jahr"} << false;
    QTest::newRow("month with a trailing blank")
        << monday << QStringList{"keinen Tag", "04", "März ", "2002"} << false;
    QTest::newRow("two-digit year")
        << monday << QStringList{"keinen Tag", "04", "März", "02"} << false;
    // The year list sets no limit; 2003 typed against today's 2003 matches.
    QTest::newRow("a year the list does not offer")
        << QStringList{"Mittwoch", "05", "März", "2003"}
        << QStringList{"keinen Tag", "05", "März", "2003"} << true;
    // Names are never translated: a German plan does not match English texts, while English names
    // typed into the boxes do.
    QTest::newRow("English today, German plan")
        << QStringList{"Monday", "04", "March", "2002"}
        << QStringList{"Montag", "04", "März", "2002"} << false;
    QTest::newRow("English today, English names typed")
        << QStringList{"Monday", "04", "March", "2002"}
        << QStringList{"keinen Tag", "04", "March", "2002"} << true;
}

// Today's texts are set directly instead of through the clock, so only the comparison in
// CheckPlanDue is tested, not the formatting.
void TestPlanner::checkPlanDue() {
    QFETCH(QStringList, today);
    QFETCH(QStringList, plan);
    QFETCH(bool, notice);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    f.Text18->setText(today[0]);
    f.Text14->setText(today[1]);
    f.Text15->setText(today[2]);
    f.Text16->setText(today[3]);
    SetPlan(f, plan);

    // The checks after this call show that CheckPlanDue only switches the view: the boxes keep the
    // plan and nothing reaches the registry.
    CheckPlanDue(f);
    QCOMPARE(NoticeShown(f), notice);
    // Nothing of the plan changes, and nothing is stored.
    QCOMPARE(PlanOf(f), plan);
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::tages), QString());
}

// Every day of a year, today's texts as the user's locale writes them, against one plan.
void TestPlanner::dueDaysInAYear_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("year");
    QTest::addColumn<QStringList>("plan");
    QTest::addColumn<int>("dueDays");

    // 2002 has 52 Mondays; the 4th of March is one of them, the 5th is a Tuesday.
    QTest::newRow("placeholders") << "de_DE" << 2002 << Placeholders << 0;
    // Only 5 March 2002 gives these four texts, so one day is due.
    QTest::newRow("a date") << "de_DE" << 2002 << QStringList{"keinen Tag", "05", "März", "2002"}
                            << 1;
    QTest::newRow("a weekday") << "de_DE" << 2002 << QStringList{"Montag", "Tag", "Monat", "Jahr"}
                               << 52;
    // The 52 Mondays plus Tuesday 5 March make 53 due days.
    QTest::newRow("a weekday and a date on another day")
        << "de_DE" << 2002 << QStringList{"Montag", "05", "März", "2002"} << 53;
    // 4 March is itself one of the Mondays and is counted once, so the total stays 52.
    QTest::newRow("a weekday and a date on that weekday")
        << "de_DE" << 2002 << QStringList{"Montag", "04", "März", "2002"} << 52;
    // No day of 2002 has the texts "31" and "April" together, so nothing is due.
    QTest::newRow("31 in a month of 30 days")
        << "de_DE" << 2002 << QStringList{"keinen Tag", "31", "April", "2002"} << 0;
    QTest::newRow("29 February, no leap year")
        << "de_DE" << 2002 << QStringList{"keinen Tag", "29", "Februar", "2002"} << 0;
    // 2004 is a leap year, so 29 February occurs once.
    QTest::newRow("29 February, leap year")
        << "de_DE" << 2004 << QStringList{"keinen Tag", "29", "Februar", "2004"} << 1;
    QTest::newRow("single-digit day")
        << "de_DE" << 2002 << QStringList{"keinen Tag", "5", "März", "2002"} << 0;
    QTest::newRow("lower-case month")
        << "de_DE" << 2002 << QStringList{"keinen Tag", "05", "märz", "2002"} << 0;
    QTest::newRow("a year the list does not offer")
        << "de_DE" << 2003 << QStringList{"keinen Tag", "05", "März", "2003"} << 1;
    QTest::newRow("English locale, German plan")
        << "en_US" << 2002 << QStringList{"Montag", "04", "März", "2002"} << 0;
    // Under en_US the English names match: 52 Mondays plus Tuesday 5 March give 53.
    QTest::newRow("English locale, English names")
        << "en_US" << 2002 << QStringList{"Monday", "05", "March", "2002"} << 53;
}

void TestPlanner::dueDaysInAYear() {
    QFETCH(QString, locale);
    QFETCH(int, year);
    QFETCH(QStringList, plan);
    QFETCH(int, dueDays);
    TestPrefix prefix;
    // Set after init's German, so FillToday formats in the row's locale.
    QLocale::setDefault(QLocale(locale));
    Form1 f;
    ConnectEvents(f);
    SetPlan(f, plan);

    int due = 0;
    // Steps through every date of the row's year, 365 passes for 2002 and 366 for 2004; the loop
    // ends when addDays crosses into January of the next year.
    for (QDate day(year, 1, 1); day.year() == year; day = day.addDays(1)) {
        // The clock is fixed at nine o'clock of that date, captured by value, so each pass sees
        // only its own day.
        seams::SetLocalTime([day] { return At(day, QTime(9, 0)); });
        FillToday(f);
        ShowTabs(f);
        CheckPlanDue(f);
        // A day counts once however many parts of the plan matched, which is why a date that falls
        // on the planned weekday adds nothing.
        due += NoticeShown(f) ? 1 : 0;
    }
    QCOMPARE(due, dueDays);
}

// Rows for formatting: the day is padded to two digits and the names follow the locale.
void TestPlanner::todayInTheUsersLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QStringList>("texts"); // Text18, Text14, Text15, Text16

    QTest::newRow("German") << "de_DE" << QDate(2002, 3, 4)
                            << QStringList{"Montag", "04", "März", "2002"};
    QTest::newRow("German, single-digit day")
        << "de_DE" << QDate(2002, 3, 5) << QStringList{"Dienstag", "05", "März", "2002"};
    QTest::newRow("German, December")
        << "de_DE" << QDate(2001, 12, 16) << QStringList{"Sonntag", "16", "Dezember", "2001"};
    QTest::newRow("English") << "en_US" << QDate(2002, 3, 4)
                             << QStringList{"Monday", "04", "March", "2002"};
}

void TestPlanner::todayInTheUsersLocale() {
    QFETCH(QString, locale);
    QFETCH(QDate, date);
    QFETCH(QStringList, texts);
    TestPrefix prefix;
    QLocale::setDefault(QLocale(locale));
    // Locale and clock are both in place before Form1_Load runs, which fills the four texts from
    // them.
    SetToday(date);
    Form1 f;
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    QCOMPARE((QStringList{f.Text18->text(), f.Text14->text(), f.Text15->text(), f.Text16->text()}),
             texts);
    // A fresh prefix holds no plan: the placeholders, and no notice.
    QCOMPARE(PlanOf(f), Placeholders);
    QVERIFY(!NoticeShown(f));
}

void TestPlanner::startShowsTheNoticeOnADueDay() {
    TestPrefix prefix;
    // Import loads REGEDIT4 text into the prefix's registry: a Monday plan with the date
    // placeholders. 4 March 2002 is a Monday, so the load shows the notice.
    QVERIFY(prefix.Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n"
                          "\"tages\"=\"Montag\"\n\"tag\"=\"Tag\"\n\"monat\"=\"Monat\"\n"
                          "\"jahr\"=\"Jahr\"\n"));
    SetToday(QDate(2002, 3, 4));
    Form1 f;
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    QVERIFY(NoticeShown(f));
    // isVisible, unlike the isHidden test in NoticeShown, also needs every parent shown, so this
    // checks that the notice is on screen after Form1_Load.
    QVERIFY(f.Frame8->isVisible());
    // The notice's Text17 is expected to carry the same text as Text2.
    QCOMPARE(f.Text17->text(), f.Text2->text());

    // The next day, a Tuesday, starts on the tabs.
    SetToday(QDate(2002, 3, 5));
    // A second form on the same prefix, now on a Tuesday: the stored Monday plan is not due.
    Form1 next;
    ConnectEvents(next);
    QVERIFY(Form1_Load(next));
    QVERIFY(!NoticeShown(next));
    QVERIFY(next.SSTab1->isVisible());
}

void TestPlanner::neuPlanenSelectsPlaner() {
    TestPrefix prefix;
    // Only "tages" is stored; the missing date values read as empty and match no date, so the
    // Monday alone makes the plan due.
    QVERIFY(prefix.Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n"
                          "\"tages\"=\"Montag\"\n"));
    SetToday(QDate(2002, 3, 4));
    Form1 f;
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    QVERIFY(NoticeShown(f));
    // Tab() is 0 before the click; index 2 afterwards is the page holding the plan boxes.
    QCOMPARE(f.SSTab1->Tab(), 0);

    // Command13 leaves the notice for the tabs and selects page 2, where Combo1 shows.
    QTest::mouseClick(f.Command13, Qt::LeftButton);
    QVERIFY(!NoticeShown(f));
    QVERIFY(f.SSTab1->isVisible());
    QCOMPARE(f.SSTab1->Tab(), 2);
    QVERIFY(f.Combo1->isVisible());

    // The plan is unchanged, so the next start on a Monday brings the notice again.
    Form1 next;
    // The clock set by SetToday still reports 4 March, so this start falls on the same Monday.
    ConnectEvents(next);
    QVERIFY(Form1_Load(next));
    QVERIFY(NoticeShown(next));
}

// Each row must be stored verbatim: placeholders, listed entries, and typed texts with a
// single-digit day and a lower-case month with a trailing blank.
void TestPlanner::planungMerkenStoresThePlanAsItStands_data() {
    QTest::addColumn<QStringList>("plan");
    QTest::newRow("placeholders") << Placeholders;
    QTest::newRow("listed entries") << QStringList{"Freitag", "13", "Dezember", "2002"};
    QTest::newRow("typed texts") << QStringList{"keinen Tag", "5", "märz ", "2010"};
}

void TestPlanner::planungMerkenStoresThePlanAsItStands() {
    QFETCH(QStringList, plan);
    TestPrefix prefix;
    // The clock gives Form1_Load a date to fill today's texts with.
    SetToday(QDate(2002, 3, 4));
    QStringList shownAfterRestart;
    {
        // The form lives only in this block, so the stored values are read, and the restart runs,
        // with the first form gone.
        Form1 f;
        ConnectEvents(f);
        QVERIFY(Form1_Load(f));
        SetPlan(f, plan);
        // Command11 is the "Planung merken" button; it writes the four box texts to the registry.
        QTest::mouseClick(f.Command11, Qt::LeftButton);
        // Storing raises no message box; the seam records each call that would have shown one.
        QVERIFY(seams::MessageBoxCalls().empty());
    }
    QCOMPARE(StoredPlan(), plan);

    Form1 next;
    ConnectEvents(next);
    QVERIFY(Form1_Load(next));
    // The restart loads the stored texts back into the boxes unchanged.
    QCOMPARE(PlanOf(next), plan);
}

// Each row types into one box only; the other boxes hold values that cannot make the plan due by
// themselves.
void TestPlanner::typedPlanIsStoredAndComparedAsTyped_data() {
    QTest::addColumn<int>("box"); // 0 to 3: Combo1 (weekday), Combo2, Combo3, Combo4
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("due");
    // Each would be due if the box completed what was typed into a listed entry.
    QTest::newRow("day 1 on the 10th") << 1 << "1" << QDate(2002, 3, 10) << false;
    QTest::newRow("day 3 on the 30th") << 1 << "3" << QDate(2002, 3, 30) << false;
    QTest::newRow("day 0 on the 1st") << 1 << "0" << QDate(2002, 3, 1) << false;
    QTest::newRow("day 1 on the 1st") << 1 << "1" << QDate(2002, 3, 1) << false;
    QTest::newRow("day 01 on the 1st") << 1 << "01" << QDate(2002, 3, 1) << true;
    QTest::newRow("month m in March") << 2 << "m" << QDate(2002, 3, 4) << false;
    QTest::newRow("month märz in March") << 2 << "märz" << QDate(2002, 3, 4) << false;
    QTest::newRow("month März in March") << 2 << "März" << QDate(2002, 3, 4) << true;
    QTest::newRow("year 2 in 2001") << 3 << "2" << QDate(2001, 3, 5) << false;
    QTest::newRow("year 2002 in 2002") << 3 << "2002" << QDate(2002, 3, 4) << true;
    QTest::newRow("weekday montag on a Monday") << 0 << "montag" << QDate(2002, 3, 4) << false;
    QTest::newRow("weekday Mon on a Monday") << 0 << "Mon" << QDate(2002, 3, 4) << false;
    QTest::newRow("weekday Montag on a Monday") << 0 << "Montag" << QDate(2002, 3, 4) << true;
}

// Typed with key presses, a plan text is stored and compared exactly as typed: the boxes
// complete nothing.
void TestPlanner::typedPlanIsStoredAndComparedAsTyped() {
    QFETCH(int, box);
    QFETCH(QString, typed);
    QFETCH(QDate, today);
    QFETCH(bool, due);
    TestPrefix prefix;
    RunClock(QDateTime(today, QTime(10, 0)), 40); // the splash wait passes quickly
    // The other boxes: the weekday off, the date parts today's.
    const QLocale german;
    // A default-constructed QLocale takes the default that init set, de_DE, so the month name is
    // German. The weekday is off and the date parts are today's, so with one part replaced the
    // plan is due only when the typed text equals today's text for that part: "märz" on 4 March
    // 2002 gives {"Tag auswählen", "04", "märz", "2002"} and no notice.
    QStringList plan = {"Tag auswählen", today.toString("dd"), german.toString(today, "MMMM"),
                        today.toString("yyyy")};
    // For the weekday rows the date parts are placeholders too, so only the typed weekday can make
    // the plan due.
    if (box == 0)
        plan = Placeholders;
    plan[box] = typed;
    {
        Form1 f;
        ConnectEvents(f);
        QVERIFY(Form1_Load(f));
        SetPlan(f, plan);
        // Page 2 holds the boxes; they must be on screen to take focus and keys.
        f.SSTab1->SetTab(2);
        f.activateWindow();
        // Key events go to the focus widget of the active window, so the window has to be active
        // first.
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QComboBox* const boxes[] = {f.Combo1, f.Combo2, f.Combo3, f.Combo4};
        QLineEdit* edit = boxes[box]->lineEdit();
        edit->setFocus();
        // Focus can arrive later through the event loop; QTRY_VERIFY polls until it does or the
        // timeout ends.
        QTRY_VERIFY(edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier); // over the text that stands
        // The characters arrive as key presses, so a box that completed input would act on them.
        TypeText(edit, typed);
        // Leaving the box is the point where completion would replace the text; the next line
        // shows that the text stands as typed.
        QTest::keyClick(edit, Qt::Key_Tab); // on to the next box
        QCOMPARE(boxes[box]->currentText(), typed);
        // Stores the plan as the boxes now hold it.
        QTest::mouseClick(f.Command11, Qt::LeftButton);
    }
    QCOMPARE(StoredPlan(), plan);

    // The next start compares what was typed with today's texts.
    Form1 next;
    ConnectEvents(next);
    QVERIFY(Form1_Load(next));
    QCOMPARE(PlanOf(next), plan);
    // Due only in the rows whose typed text equals today's text for that box exactly.
    QCOMPARE(NoticeShown(next), due);
}

// QTEST_MAIN creates a QApplication, which the Form1 widgets need.
QTEST_MAIN(TestPlanner)
#include "test_planner.moc"
