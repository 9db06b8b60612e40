// The main window as it is created and started, the splash window, the waits and the message
// box after a short pause.

#include "Clock.h"
#include "TestPrefix.h"

#include "app/Events.h"
#include "app/Startup.h"
#include "platform/user32.h"
#include "seams/seams.h"
#include "window/Form1.h"
#include "window/Images.h"
#include "window/Pauses.h"
#include "window/pop.h"
#include "window/twips.h"

#include "build_config.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <cmath>
#include <map>
#include <memory>

namespace {

// Every control of the window by its designer name.
std::map<QString, QWidget*> Controls(Form1& f) {
    // Builds a fresh map on every call, so each lookup reflects the current form. Because std::map
    // orders by QString, loops over the result visit controls in name order, not in layout or tab
    // order. Each widget appears under exactly one name, which everyReachableControlIsNamed relies
    // on when it inverts the map.
    return {
        {"SSTab1", f.SSTab1},       {"Frame8", f.Frame8},
        {"Text14", f.Text14},       {"Text15", f.Text15},
        {"Text16", f.Text16},       {"Text18", f.Text18},
        {"Text4", f.Text4},         {"Text3", f.Text3},
        {"Label29", f.Label29},     {"Label22", f.Label22},
        {"Label17", f.Label17},     {"Label1", f.Label1},
        {"Label21", f.Label21},     {"Label16", f.Label16},
        {"Label6", f.Label6},       {"Line8", f.Line8},
        {"Line1", f.Line1},         {"Line7", f.Line7},
        {"Line2", f.Line2},         {"Line9", f.Line9},
        {"Line3", f.Line3},         {"Line10", f.Line10},
        {"Line4", f.Line4},         {"Line11", f.Line11},
        {"Line5", f.Line5},         {"Line12", f.Line12},
        {"Line6", f.Line6},         {"Line13", f.Line13},
        {"Line14", f.Line14},       {"Label5", f.Label5},
        {"Label7", f.Label7},       {"Label8", f.Label8},
        {"Label4", f.Label4},       {"Label9", f.Label9},
        {"Label10", f.Label10},     {"Label2", f.Label2},
        {"Text1", f.Text1},         {"Label3", f.Label3},
        {"Text2", f.Text2},         {"Command4", f.Command4},
        {"Command3", f.Command3},   {"Command2", f.Command2},
        {"Command16", f.Command16}, {"Command1", f.Command1},
        {"Command6", f.Command6},   {"Command9", f.Command9},
        {"Check1", f.Check1},       {"Check5", f.Check5},
        {"Check4", f.Check4},       {"Command25", f.Command25},
        {"Combo2", f.Combo2},       {"Combo3", f.Combo3},
        {"Combo4", f.Combo4},       {"Combo1", f.Combo1},
        {"Command15", f.Command15}, {"Command11", f.Command11},
        {"lblInfo", f.lblInfo},     {"pbMain", f.pbMain},
        {"cmdUpdate", f.cmdUpdate}, {"Label18", f.Label18},
        {"Label36", f.Label36},     {"Text11", f.Text11},
        {"Text12", f.Text12},       {"Label20", f.Label20},
        {"Text13", f.Text13},       {"Option1", f.Option1},
        {"Option2", f.Option2},     {"Check3", f.Check3},
        {"Command5", f.Command5},   {"Label37", f.Label37},
        {"Text25", f.Text25},       {"Label14", f.Label14},
        {"Text10", f.Text10},       {"Text20", f.Text20},
        {"Label13", f.Label13},     {"Text9", f.Text9},
        {"Text21", f.Text21},       {"Check2", f.Check2},
        {"Command17", f.Command17}, {"Command22", f.Command22},
        {"Command18", f.Command18}, {"Command21", f.Command21},
        {"Command10", f.Command10}, {"Command23", f.Command23},
        {"Command8", f.Command8},   {"Command24", f.Command24},
        {"Command19", f.Command19}, {"Command20", f.Command20},
        {"Picture1", f.Picture1},   {"ver", f.ver},
        {"Label23", f.Label23},     {"URL", f.URL},
        {"Label12", f.Label12},     {"Command27", f.Command27},
        {"Command7", f.Command7},   {"Picture4", f.Picture4},
        {"Label25", f.Label25},     {"Label26", f.Label26},
        {"Text17", f.Text17},       {"Command14", f.Command14},
        {"Command13", f.Command13}, {"Command12", f.Command12},
    };
}

// Looks a control up by its designer name and returns nullptr for an unknown name. It rebuilds the
// whole map each time, which is cheap enough for one lookup per test row.
QWidget* Control(Form1& f, const QString& name) {
    const auto controls = Controls(f);
    const auto it = controls.find(name);
    return it == controls.end() ? nullptr : it->second;
}

// A control's kind as the layout names it.
QString Kind(QWidget* w) {
    // The order of the casts matters. QLabel derives from QFrame, so labels are sorted out before
    // the horizontal-line test and never come out as "line". A label that holds a pixmap counts as
    // a picture box. Anything unmatched, including a vertical line, falls back to its class name,
    // so a mismatch shows up readably in the comparison.
    if (qobject_cast<SSTab*>(w))
        return "tab control";
    if (qobject_cast<QGroupBox*>(w))
        return "frame";
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->pixmap().isNull() ? "label" : "picture box";
    if (qobject_cast<QLineEdit*>(w))
        return "text box";
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->isEditable() ? "editable combo box" : "combo box";
    if (qobject_cast<QCheckBox*>(w))
        return "check box";
    if (qobject_cast<QRadioButton*>(w))
        return "option button";
    if (qobject_cast<QPushButton*>(w))
        return "button";
    if (qobject_cast<QProgressBar*>(w))
        return "progress bar";
    // Only a QFrame whose shape is HLine counts as a line. Other plain frames reach the class-name
    // fallback.
    if (auto* frame = qobject_cast<QFrame*>(w); frame && frame->frameShape() == QFrame::HLine)
        return "line";
    return w->metaObject()->className();
}

// What a control shows: its caption or its text.
QString Caption(QWidget* w) {
    // Check boxes, option buttons and push buttons all share the QAbstractButton branch. Widgets
    // with no caption, such as the progress bar or the tab control, give a null QString. Rows
    // whose caption column is null are not compared.
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* box = qobject_cast<QLineEdit*>(w))
        return box->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* frame = qobject_cast<QGroupBox*>(w))
        return frame->title();
    return QString();
}

// Where a control belongs: "form", "Frame8" or "tab0" to "tab6".
QString Parent(Form1& f, QWidget* w) {
    // Checks only the direct parent. A control nested one level deeper, for example inside a frame
    // on a tab page, yields "elsewhere", not its tab.
    if (w->parentWidget() == &f)
        return "form";
    if (w->parentWidget() == f.Frame8)
        return "Frame8";
    // Walks every page of SSTab1 in tab order. The first page whose widget is the parent gives the
    // name "tab" plus its index.
    for (int i = 0; i < f.SSTab1->Bar()->count(); ++i)
        if (w->parentWidget() == f.SSTab1->Page(i))
            return QStringLiteral("tab%1").arg(i);
    return "elsewhere";
}

// Converts pixels to twips and allows up to half a pixel's worth of twips either way, rounded down
// by integer division. For example, if TwipsPerPixel were 15, the tolerance is 7, and 8 px (120
// twips) matches any design value from 113 to 127.
bool SameInTwips(int pixels, int twips) {
    return std::abs(pixels * TwipsPerPixel - twips) <= TwipsPerPixel / 2;
}

// Sends a synthetic button-less move at local point 5, 5 straight to the widget with sendEvent.
// The real cursor never moves, and the handler runs before this returns, so a test can check the
// tooltip right after.
void MoveMouseOver(QWidget* w) {
    const QPointF at(5, 5);
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// Thrown by SteppingClock once a wait has read the clock too often. sleepEndsByTheClock catches it
// and reports a failed test instead of looping forever.
struct ClockRanOut {};

// A clock that moves on by step at each reading, wrapping at midnight; it keeps its last
// reading. A wait that never ends runs it out instead of hanging the test.
struct SteppingClock {
    // Shared so the lambda handed to seams::SetLocalTime and this object see the same reading. It
    // holds milliseconds since midnight and starts one step before the start time, so the first
    // reading is exactly the start.
    std::shared_ptr<qint64> ms;
    // Counts readings across the lambda's lifetime. The hook keeps its own copies of both
    // pointers, so it keeps working after the SteppingClock goes out of scope, until cleanup()
    // clears it.
    std::shared_ptr<int> readings;

    // Replaces whatever local-time hook init() installed. From here on, every local-time read in
    // the code under test advances this clock.
    SteppingClock(QTime start, int stepMs)
        : ms(std::make_shared<qint64>(start.msecsSinceStartOfDay() - stepMs)),
          readings(std::make_shared<int>(0)) {
        // Each reading advances by stepMs and wraps modulo one day. For example, 23:59:59.900 plus
        // 100 ms gives 86 400 000, which wraps to 0, that is 00:00:00.000.
        seams::SetLocalTime([ms = ms, readings = readings, stepMs] {
            *ms = (*ms + stepMs) % (24 * 3600 * 1000);
            // The 201st reading throws, after ms has already advanced, so Last() still reports it.
            // With a 100 ms step that is about 20 s of clock time.
            if (++*readings > 200)
                throw ClockRanOut{};
            const QTime t = QTime::fromMSecsSinceStartOfDay(int(*ms));
            // The SYSTEMTIME fields run year, month, day of week, day, then the time parts. The
            // date is fixed, so only the time of day changes, even across midnight.
            return SYSTEMTIME{
                2002, 1, 1, 1, WORD(t.hour()), WORD(t.minute()), WORD(t.second()), WORD(t.msec())};
        });
    }
    // The time of the latest reading. Before any reading it is one step before the start.
    QTime Last() const { return QTime::fromMSecsSinceStartOfDay(int(*ms)); }
};

} // namespace

// Qt Test runs the private slots in declaration order, once per data row for slots that have a
// _data companion. init() and cleanup() wrap each run.
class TestWindow : public QObject {
    Q_OBJECT
  private slots:
    // Runs before every row of every test, so each test starts on the clock RunClock installs.
    // Tests that build a SteppingClock override it.
    void init() { RunClock(QDateTime::currentDateTime(), 4); }
    // Clears the local-time hook after each row, so no clock lambda, with its captured counters,
    // leaks into the next test.
    void cleanup() { seams::SetLocalTime(nullptr); }

    // First: once a test has queued an answer, every later box is answered by the script.
    void messageBoxAsShown_data();
    void messageBoxAsShown();

    void layout_data();
    void layout();
    void checkBoxesTakeClicksAcrossTheirExtent_data();
    void checkBoxesTakeClicksAcrossTheirExtent();
    void texts_data();
    void texts();
    void lists();
    void looks();
    void statusLineFitsItsText();
    void tabStrip();
    void windowFrame();
    void tooltips_data();
    void tooltips();
    void splashDuringStart();
    void firstTimerTickEmptiesStatus();
    void sleepEndsByTheClock_data();
    void sleepEndsByTheClock();
    void sleepOfNothingRunsNoEvent_data();
    void sleepOfNothingRunsNoEvent();
    void showMessage_data();
    void showMessage();
    void tickInShortPauseComesBeforeTheBox();
    void accessibleNames_data();
    void accessibleNames();
    void everyReachableControlIsNamed();
};

// Each row gives a style made of MB_ flags and the button captions the box must show. It also
// gives the QMessageBox icon expected, which caption to press, and the MB result ShowMessage must
// return.
void TestWindow::messageBoxAsShown_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("press");
    QTest::addColumn<int>("result");
    const QStringList yesNo = {"Ja", "Nein"};
    QTest::newRow("Ja") << int(MB_YESNO | MB_ICONQUESTION) << yesNo << int(QMessageBox::Question)
                        << "Ja" << IDYES;
    QTest::newRow("Nein") << int(MB_YESNO | MB_ICONQUESTION) << yesNo << int(QMessageBox::Question)
                          << "Nein" << IDNO;
    QTest::newRow("OK, warning") << int(MB_OK | MB_ICONEXCLAMATION) << QStringList{"OK"}
                                 << int(QMessageBox::Warning) << "OK" << IDOK;
    // A plain MB_OK, without an icon flag, must map to a box without an icon.
    QTest::newRow("OK, no icon") << int(MB_OK) << QStringList{"OK"} << int(QMessageBox::NoIcon)
                                 << "OK" << IDOK;
}

// Drives a real, modal QMessageBox. ShowMessage blocks in the box's event loop, and the polling
// timer below plays the user from inside that loop.
void TestWindow::messageBoxAsShown() {
    QFETCH(int, style);
    QFETCH(QStringList, buttons);
    QFETCH(int, icon);
    QFETCH(QString, press);
    QFETCH(int, result);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    QString title, text;
    QStringList shownButtons;
    int shownIcon = -1;
    // Answers the box like a user, once it is open.
    QTimer user;
    // Polls every 20 ms until the active modal widget is a QMessageBox. It then stops itself, so
    // it answers only one box. It records what the box shows and clicks the button whose text
    // matches press, falling back to the first button.
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        user.stop();
        title = box->windowTitle();
        text = box->text();
        shownIcon = int(box->icon());
        QAbstractButton* toPress = box->buttons().value(0);
        for (QAbstractButton* button : box->buttons()) {
            shownButtons << button->text();
            if (button->text() == press)
                toPress = button;
        }
        toPress->click();
    });
    // Started before ShowMessage because ShowMessage does not return until a button has been
    // clicked.
    user.start(20);
    QString message = QStringLiteral("Soll das Update jetzt geladen werden?");
    QString caption = QStringLiteral("kelvarinth - Tresolino");
    QCOMPARE(int(ShowMessage(f, message, style, caption)), result);
    QCOMPARE(title, caption);
    QCOMPARE(text, message);
    // Both lists are sorted because the platform style decides the order of a box's buttons. Only
    // the set of captions is compared.
    shownButtons.sort();
    buttons.sort();
    QCOMPARE(shownButtons, buttons);
    QCOMPARE(shownIcon, icon);
}

// Positions and sizes are in twips, as the designer gives them. layout() converts the widget's
// pixel geometry back to twips for the comparison.
void TestWindow::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips"); // left, top, width, height
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("sizedToText");

    // A compact table row. A nullptr caption becomes a null QString, which layout() takes as
    // "don't check the caption".
    struct Row {
        const char* name;
        const char* kind;
        const char* parent;
        int left, top, width, height;
        const char* caption; // nullptr: not checked here
        bool shown;
        bool sizedToText;
    };
    // Lines are one pixel high.
    const Row rows[] = {
        {"SSTab1", "tab control", "form", 120, 120, 8010, 5055, nullptr, true, false},
        {"Frame8", "frame", "form", 120, 120, 7935, 5055, "Automatische Benachrichtigung", false,
         false},
        {"Text14", "text box", "form", 8280, 10800, 615, 285, "", true, false},
        {"Text15", "text box", "form", 9120, 10680, 495, 285, "", true, false},
        {"Text16", "text box", "form", 9840, 10800, 615, 285, "", true, false},
        {"Text18", "text box", "form", 10800, 10800, 1695, 285, "", true, false},
        {"Text4", "text box", "form", 8760, 10800, 1335, 285, "", true, false},
        {"Text3", "text box", "form", 8760, 11160, 1335, 285, "", true, false},
        // Headings, lines and descriptions.
        {"Label29", "label", "tab0", 120, 600, 4215, 195, "Tresolino Kopier Optionen", true, true},
        {"Label22", "label", "tab1", 120, 600, 4560, 195, "Tresolino Grundeinstellungen", true,
         true},
        {"Label17", "label", "tab2", 120, 600, 3285, 195, "Tresolino Planer", true, true},
        {"Label1", "label", "tab3", 120, 600, 4215, 195, "Tresolino SoftwareUpdate", true, true},
        {"Label21", "label", "tab4", 120, 600, 4410, 195, "Tresolino E-Mail Funktionen", true,
         true},
        {"Label16", "label", "tab5", 120, 600, 5220, 195, "Tresolino Internet Explorer® Extras",
         true, true},
        {"Label6", "label", "tab6", 120, 600, 4065, 195, "Tresolino Informationen", true, true},
        {"Line8", "line", "tab0", 120, 840, 7800, 15, nullptr, true, false},
        {"Line1", "line", "tab0", 120, 2160, 7800, 15, nullptr, true, false},
        {"Line7", "line", "tab1", 120, 840, 7800, 15, nullptr, true, false},
        {"Line2", "line", "tab1", 120, 2160, 7800, 15, nullptr, true, false},
        {"Line9", "line", "tab2", 120, 840, 7800, 15, nullptr, true, false},
        {"Line3", "line", "tab2", 120, 2160, 7800, 15, nullptr, true, false},
        {"Line10", "line", "tab3", 120, 840, 7800, 15, nullptr, true, false},
        {"Line4", "line", "tab3", 120, 2160, 7800, 15, nullptr, true, false},
        {"Line11", "line", "tab4", 120, 840, 7800, 15, nullptr, true, false},
        {"Line5", "line", "tab4", 120, 2160, 7800, 15, nullptr, true, false},
        {"Line12", "line", "tab5", 120, 840, 7800, 15, nullptr, true, false},
        {"Line6", "line", "tab5", 120, 2160, 7800, 15, nullptr, true, false},
        {"Line13", "line", "tab6", 120, 840, 7800, 15, nullptr, true, false},
        {"Line14", "line", "tab6", 120, 2160, 7800, 15, nullptr, true, false},
        {"Label5", "label", "tab0", 240, 960, 7695, 1095, nullptr, true, false},
        {"Label7", "label", "tab1", 240, 960, 7695, 1095, nullptr, true, false},
        {"Label8", "label", "tab2", 240, 960, 7695, 1095, nullptr, true, false},
        {"Label4", "label", "tab3", 240, 960, 7695, 1095, nullptr, true, false},
        {"Label9", "label", "tab4", 240, 960, 7695, 1095, nullptr, true, false},
        {"Label10", "label", "tab5", 240, 960, 7695, 1095, nullptr, true, false},
        // Tab 0, "Favoriten".
        {"Label2", "label", "tab0", 120, 2280, 810, 195, "Quellordner", true, true},
        {"Text1", "text box", "tab0", 120, 2520, 7815, 285, "", true, false},
        {"Label3", "label", "tab0", 120, 2880, 705, 195, "Zielordner", true, true},
        {"Text2", "text box", "tab0", 120, 3120, 7815, 285, "", true, false},
        {"Command4", "button", "tab0", 120, 3600, 1215, 375, "Rücksichern", true, false},
        {"Command3", "button", "tab0", 1440, 3600, 1215, 375, "AutoPfad", true, false},
        {"Command2", "button", "tab0", 2760, 3600, 1215, 375, "Quellordner", true, false},
        {"Command16", "button", "tab0", 4080, 3600, 1335, 375, "Zielordner", true, false},
        {"Command1", "button", "tab0", 5520, 3600, 2415, 375, "Kopieren", true, false},
        {"Command6", "button", "tab0", 120, 4080, 7815, 375, "Minimieren", true, false},
        {"Command9", "button", "tab0", 120, 4560, 7815, 375, "Beenden", true, false},
        // Tab 1, "Optionen".
        {"Check1", "check box", "tab1", 120, 2280, 3255, 195, "Programm nach Kopieren beenden.",
         true, false},
        {"Check5", "check box", "tab1", 120, 2520, 2775, 195, "Programm immer minimiert starten",
         true, false},
        {"Check4", "check box", "tab1", 120, 2760, 3255, 195, "Programm immer mit Windows® starten",
         true, false},
        {"Command25", "button", "tab1", 120, 4560, 7815, 375, "Deinstallieren", true, false},
        // Tab 2, "Planer".
        {"Combo2", "editable combo box", "tab2", 120, 2280, 1695, 315, "Tag", true, false},
        {"Combo3", "editable combo box", "tab2", 1920, 2280, 1695, 315, "Monat", true, false},
        {"Combo4", "editable combo box", "tab2", 3720, 2280, 1695, 315, "Jahr", true, false},
        {"Combo1", "editable combo box", "tab2", 5520, 2280, 2415, 315, "Tag auswählen", true,
         false},
        {"Command15", "button", "tab2", 120, 4080, 7815, 375, "Minimieren", true, false},
        {"Command11", "button", "tab2", 120, 4560, 7815, 375, "Planung merken", true, false},
        // Tab 3, "SoftwareUpdate".
        {"lblInfo", "label", "tab3", 3270, 3240, 1395, 195, "Aktueller Status", true, true},
        {"pbMain", "progress bar", "tab3", 120, 4200, 7815, 255, nullptr, true, false},
        {"cmdUpdate", "button", "tab3", 120, 4560, 7815, 375, "Auf Update prüfen", true, false},
        // Tab 4, "E-Mail Funktion".
        {"Label18", "label", "tab4", 120, 2280, 1860, 195, "Empfänger E-Mail Adresse", true, true},
        {"Label36", "label", "tab4", 4080, 2280, 465, 195, "Betreff", true, true},
        {"Text11", "text box", "tab4", 120, 2520, 3855, 285, "", true, false},
        {"Text12", "text box", "tab4", 4080, 2520, 3855, 285, "Interessanter Internet Link...",
         true, false},
        {"Label20", "label", "tab4", 120, 2880, 1095, 195, "Internetadresse", true, true},
        {"Text13", "text box", "tab4", 120, 3120, 3855, 285, "http://www.", true, false},
        {"Option1", "option button", "tab4", 4080, 3120, 735, 255, "HTTP", true, false},
        {"Option2", "option button", "tab4", 4920, 3120, 615, 255, "FTP", true, false},
        {"Check3", "check box", "tab4", 120, 3600, 1935, 195, "kelvarinth empfehlen.", true, false},
        {"Command5", "button", "tab4", 120, 4560, 7815, 375, "Jetzt senden", true, false},
        // Tab 5, "InternetExplorer": the cache set shown, the cookie set hidden in its place.
        {"Label37", "label", "tab5", 120, 2280, 3495, 195,
         "Die aktuelle Startseite kann hier geändert werden", true, true},
        {"Text25", "text box", "tab5", 120, 2520, 7815, 285, "", true, false},
        {"Label14", "label", "tab5", 120, 2880, 810, 195, "Quellordner", true, true},
        {"Text10", "text box", "tab5", 120, 3120, 7815, 285, "", true, false},
        {"Text20", "text box", "tab5", 120, 3120, 7815, 285, "", false, false},
        {"Label13", "label", "tab5", 120, 3480, 705, 195, "Zielordner", true, true},
        {"Text9", "text box", "tab5", 120, 3720, 7815, 285, "", true, false},
        {"Text21", "text box", "tab5", 120, 3720, 7815, 285, "", false, false},
        {"Check2", "check box", "tab5", 120, 4080, 1575, 195, "Cookies sichern", true, false},
        {"Command17", "button", "tab5", 120, 4440, 1215, 375, "Rücksichern", true, false},
        {"Command22", "button", "tab5", 120, 4440, 1215, 375, "Rücksichern", false, false},
        {"Command18", "button", "tab5", 1440, 4440, 1215, 375, "AutoPfad", true, false},
        {"Command21", "button", "tab5", 1440, 4440, 1215, 375, "AutoPfad", false, false},
        {"Command10", "button", "tab5", 2760, 4440, 1215, 375, "Quellordner", true, false},
        {"Command23", "button", "tab5", 2760, 4440, 1215, 375, "Quellordner", false, false},
        {"Command8", "button", "tab5", 4080, 4440, 1215, 375, "Zielordner", true, false},
        {"Command24", "button", "tab5", 4080, 4440, 1215, 375, "Zielordner", false, false},
        {"Command19", "button", "tab5", 5400, 4440, 1335, 375, "Kopieren", true, false},
        {"Command20", "button", "tab5", 5400, 4440, 1335, 375, "Kopieren", false, false},
        // Tab 6, "Information".
        {"Picture1", "picture box", "tab6", 3120, 1200, 1830, 630, "", true, false},
        {"ver", "label", "tab6", 120, 2400, 7815, 195, "version", true, false},
        {"Label23", "label", "tab6", 120, 2880, 7800, 195, TZO_COPYRIGHT_LINE, true, false},
        {"URL", "label", "tab6", 120, 3240, 7785, 195, TZO_MAKER_WEB_ADDRESS, true, false},
        {"Label12", "label", "tab6", 120, 3600, 7815, 195, TZO_MAKER_MAIL_ADDRESS, true, false},
        {"Command27", "button", "tab6", 120, 4080, 7815, 375, "Fehlerbericht senden", true, false},
        {"Command7", "button", "tab6", 120, 4560, 7815, 375, "E-Mail", true, false},
        // The due notice.
        {"Picture4", "picture box", "Frame8", 6000, 240, 1830, 630, "", true, false},
        {"Label25", "label", "Frame8", 120, 1320, 7095, 615, nullptr, true, false},
        {"Label26", "label", "Frame8", 120, 2760, 705, 195, "Zielordner", true, true},
        {"Text17", "text box", "Frame8", 120, 3000, 7695, 285, "", true, false},
        {"Command14", "button", "Frame8", 2160, 3480, 1815, 375, "Zielordner", true, false},
        {"Command13", "button", "Frame8", 4080, 3480, 1815, 375, "Neu planen", true, false},
        {"Command12", "button", "Frame8", 6000, 3480, 1815, 375, "Kopieren", true, false},
    };
    // The control name doubles as the row tag. Each control appears once in the table, so each row
    // is easy to find in test output.
    for (const Row& r : rows)
        QTest::newRow(r.name) << QString::fromUtf8(r.name) << QString::fromUtf8(r.kind)
                              << QString::fromUtf8(r.parent)
                              << QRect(r.left, r.top, r.width, r.height)
                              << (r.caption ? QString::fromUtf8(r.caption) : QString()) << r.shown
                              << r.sizedToText;
}

// Builds a new, never-shown form for each row. It checks kind, parent, position, and either the
// design size or, for labels sized to their text, the size hint.
void TestWindow::layout() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    QFETCH(bool, shown);
    QFETCH(bool, sizedToText);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    QWidget* w = Control(f, name);
    QVERIFY(w);
    // A name missing from Controls fails at the QVERIFY above, before Kind would dereference a
    // null pointer.
    QCOMPARE(Kind(w), kind);
    QCOMPARE(Parent(f, w), parent);
    const QRect at = w->geometry();
    // The position always follows the design, whatever the font. Only the size is allowed to
    // follow the text.
    QVERIFY2(SameInTwips(at.x(), twips.x()) && SameInTwips(at.y(), twips.y()),
             qPrintable(QStringLiteral("placed at %1, %2 px").arg(at.x()).arg(at.y())));
    if (sizedToText) {
        // The design size is that of the designed face; the box fits its text in any face.
        QCOMPARE(at.size(), w->sizeHint());
    } else {
        QVERIFY2(SameInTwips(at.width(), twips.width()) && SameInTwips(at.height(), twips.height()),
                 qPrintable(QStringLiteral("sized %1 x %2 px").arg(at.width()).arg(at.height())));
    }
    if (!caption.isNull())
        QCOMPARE(Caption(w), caption);
    // isHidden reports an explicit hide. isVisible would be false for every control here, because
    // the form is never shown.
    QCOMPARE(!w->isHidden(), shown);
}

// Each row gives the tab that holds the check box and its design width in twips, to be converted
// with Pixels.
void TestWindow::checkBoxesTakeClicksAcrossTheirExtent_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("widthTwips");
    QTest::newRow("Check1") << "Check1" << 1 << 3255;
    QTest::newRow("Check5") << "Check5" << 1 << 2775;
    QTest::newRow("Check4") << "Check4" << 1 << 3255;
    QTest::newRow("Check3") << "Check3" << 4 << 1935;
    QTest::newRow("Check2") << "Check2" << 5 << 1575;
}

// A check box takes a click anywhere in its box, as wide as the layout makes it, not only on
// its mark and caption.
void TestWindow::checkBoxesTakeClicksAcrossTheirExtent() {
    // The form must be shown and the right tab selected. Otherwise the box is not visible and
    // mouseClick would not reach it with real geometry.
    QFETCH(QString, name);
    QFETCH(int, tab);
    QFETCH(int, widthTwips);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.SSTab1->SetTab(tab);
    auto* box = static_cast<QCheckBox*>(Control(f, name));
    QVERIFY(box->isVisible());
    // The box must span its full design width and height, so the probe points below lie inside the
    // widget, also where its caption does not reach.
    QCOMPARE(box->width(), Pixels(widthTwips));
    QCOMPARE(box->height(), Pixels(195));
    const int right = box->width() - 1, bottom = box->height() - 1;
    // Probes near the middle of the right edge, the top-right and bottom-right corners, three
    // quarters across, and the bottom-left corner. Each click must flip the state it finds, so the
    // checks alternate between checking and unchecking.
    for (const QPoint at : {QPoint(right - 1, bottom / 2), QPoint(right, 0), QPoint(right, bottom),
                            QPoint(box->width() * 3 / 4, bottom / 2), QPoint(0, bottom)}) {
        const bool before = box->isChecked();
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY2(box->isChecked() != before,
                 qPrintable(QStringLiteral("a click at %1, %2 px").arg(at.x()).arg(at.y())));
    }
}

// Each row is a word-wrapped description label with its full text.
void TestWindow::texts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("Label5")
        << "Label5"
        << QStringLiteral(
               "Hallo und Willkommen zum Tresolino 2002. Schön, daß Sie sich auch diesmal die "
               "neueste Version heruntergeladen haben. Diese Version ist eine Basisversion, "
               "die Sie kostenlos über das SoftwareUpdate aktuell halten können.Wie schon aus "
               "der Vorgängerversion bekannt gibt es auch jetzt wieder den AutoPfad und die "
               "Möglichkeit manuelle Sicherungen einzustellen. Neu ist aber die Möglichkeit, "
               "das TZO zu minimieren und im Hintergrund auszuführen.");
    QTest::newRow("Label8")
        << "Label8"
        << QStringLiteral(
               "Wie der Name schon sagt planen Sie hier Ihre Sicherungen. Diese können Sie an "
               "einem bestimmten Datum, und/oder Tag automatisch ausführen lassen. Sie "
               "bekommen dann, nach dem Programmstart automatisch einen Hinweis und können "
               "dann entscheiden, ob Sie sichern möchten oder Neu planen möchten. Tipp: "
               "Sichern Sie Ihre Favoriten auf einen Wechseldatenträger, auf eine zweite "
               "Partition oder ein Netzlaufwerk. Tipp: Es lassen sich nicht nur die Favoriten "
               "sichern. Nutzen Sie das TZO z.B. für eine Datensicherung.");
    QTest::newRow("Label4")
        << "Label4"
        << QStringLiteral(
               "Jetzt auch im Tresolino integriert. Das SoftwareUpdate. Wenn Sie das "
               "SoftwareUpdate einsetzen, bleibt die Programmversion immer auf dem neuesten "
               "Stand. Sie sparen dabei ausserdem noch Online Gebühren, weil Sie im Gegensatz "
               "zu Setup-Versionen sehr viel weniger an Daten übertragen müssen. Sie bekommen "
               "zu jedem Update ausserdem noch eine Informationsbox angezeigt, die Ihnen "
               "aufzählt, welche Neuerungen hinzugekommen sind.");
    QTest::newRow("Label9")
        << "Label9"
        << QStringLiteral(
               "Die E-Mail Funktion ist immer noch gleich geblieben. Noch geht alles manuell. "
               "Bald aber, wird das TZO im Internet Explorer® integriert sein. Dann können "
               "Sie die URL aus der Titelleiste direkt an eine E-Mail Adresse aus Ihrem "
               "Microsoft® Outlook® Adressbuch senden. Es wird sogar möglich sein, Ihre "
               "kompletten Favoriten zu packen und zu versenden.");
    QTest::newRow("Label10")
        << "Label10"
        << QStringLiteral(
               "Nun ja, hier können Sie die Internet Explorer® Startseite ändern. Auch können "
               "Sie den Internet Explorer® Cache und alle Internet Explorer® Cookies sichern. "
               "Viele Firmen speichern wichtige Informationen zur Profilierung in ein Cookie. "
               "Wenn Sie die Cookies löschen, gehen diese Informationen verloren. Und damit "
               "Sie diese Informationen nicht erneut eingeben müssen, können Sie an dieser "
               "Stelle Ihre Cookies sichern. Am besten auf Diskette.");
    QTest::newRow("Label25")
        << "Label25"
        << QStringLiteral(
               "Das Programm hat erkannt, daß heute eine Sicherung stattfinden sollte. "
               "Klicken Sie auf Kopieren um mit dem Sichern der Favoriten zu beginnen oder "
               "auf Neu planen, um einen anderen Termin festzulegen.");
    QTest::newRow("Label7")
        << "Label7"
        << QStringLiteral(
               "Zu den Grundeinstellungen gehören endlich auch der automatische Start mit "
               "Windows® und das minimierte Starten. In Zukunft wird es noch andere "
               "Einstellungen geben, diese bekommen Sie automatisch mit dem LiveUpdate. Tipp: "
               "Benutzen Sie die Option \"Programm nach Kopieren beenden\" um Systemspeicher zu "
               "sparen. Wenn Sie dann noch \"Programm immer mit Windows® starten\" angeklickt "
               "haben, verpassen Sie keine Sicherung.");
}

// The static_cast assumes a QLabel, which holds for every row of texts_data. No window is shown,
// since text and word wrap are fixed when the form is built.
void TestWindow::texts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    QCOMPARE(Caption(Control(f, name)), text);
    QVERIFY(static_cast<QLabel*>(Control(f, name))->wordWrap());
}

// Checks the fixed item lists and the progress bar's range as the form sets them up at creation.
void TestWindow::lists() {
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    // Collects every item text in index order, including placeholder entries that act as captions.
    auto items = [](QComboBox* combo) {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i)
            list << combo->itemText(i);
        return list;
    };
    QStringList days;
    // Pads the day to two digits with a zero, so day 7 becomes "07". The placeholder item is
    // appended after "31".
    for (int day = 1; day <= 31; ++day)
        days << QStringLiteral("%1").arg(day, 2, 10, QChar('0'));
    // operator<< appends to days in place and returns it, so the expected list is the 31 days
    // followed by the placeholder.
    QCOMPARE(items(f.Combo2), days << "Tag");
    QCOMPARE(items(f.Combo3),
             QStringList({"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
                          "September", "Oktober", "November", "Dezember", "Monat"}));
    QCOMPARE(items(f.Combo4), QStringList({"2001", "2002"}));
    QCOMPARE(items(f.Combo1), QStringList({"Montag", "Dienstag", "Mittwoch", "Donnerstag",
                                           "Freitag", "Samstag", "Sonntag", "keinen Tag"}));
    // The progress bar covers 0 to 100 and starts empty.
    QCOMPARE(f.pbMain->minimum(), 0);
    QCOMPARE(f.pbMain->maximum(), 100);
    QCOMPARE(f.pbMain->value(), 0);
}

// Checks fonts, colours, alignment, cursors, pictures and the state at creation, on a form that is
// never shown.
void TestWindow::looks() {
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    // Headings bold; the status line and the version bold; the two links underlined, dark blue.
    for (QLabel* heading :
         {f.Label29, f.Label22, f.Label17, f.Label1, f.Label21, f.Label16, f.Label6})
        QVERIFY(heading->font().bold());
    // Only the first heading fills its background. The second is checked to show the headings
    // differ in this.
    QVERIFY(f.Label29->autoFillBackground());
    QVERIFY(!f.Label22->autoFillBackground());
    QVERIFY(f.lblInfo->font().bold());
    QCOMPARE(f.lblInfo->palette().color(QPalette::WindowText), QColor(Qt::black));
    QCOMPARE(f.lblInfo->alignment(), Qt::AlignCenter);
    QVERIFY(f.ver->font().bold());
    QCOMPARE(f.ver->alignment(), Qt::AlignCenter);
    QCOMPARE(f.Label23->alignment(), Qt::AlignCenter);
    for (QLabel* link : {f.URL, f.Label12}) {
        QVERIFY(link->font().underline());
        // Both links use the same dark blue, RGB 0, 0, 192, as their text colour.
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 192));
        QCOMPARE(link->alignment(), Qt::AlignCenter);
    }
    QVERIFY(f.Label25->wordWrap());

    // The hand over exactly five controls, pointing at 9, 5.
    const QList<QWidget*> hand = {f.Picture1, f.Picture4, f.URL, f.Label12, f.Command11};
    // Iterating the name map gives each failure message the designer name of the control that has
    // the wrong cursor.
    for (const auto& [name, w] : Controls(f)) {
        const bool bitmap = w->cursor().shape() == Qt::BitmapCursor;
        QVERIFY2(bitmap == hand.contains(w), qPrintable(name));
        if (bitmap) {
            // The custom cursor is a 32 by 32 pixmap with its hot spot at 9, 5.
            QCOMPARE(w->cursor().hotSpot(), QPoint(9, 5));
            QCOMPARE(w->cursor().pixmap().size(), QSize(32, 32));
        }
    }

    // The logo, unscaled on the window colour; the window's icon.
    for (QLabel* picture : {f.Picture1, f.Picture4}) {
        // Both logos show a 120 by 40 pixmap at its own size, on the Base role as background.
        QCOMPARE(picture->pixmap().size(), QSize(120, 40));
        QVERIFY(!picture->hasScaledContents());
        QCOMPARE(picture->backgroundRole(), QPalette::Base);
    }
    QVERIFY(f.windowIcon().availableSizes().contains(QSize(32, 32)));

    // At creation: all boxes unchecked, HTTP chosen, the status timer running every 50 ms.
    for (QCheckBox* box : {f.Check1, f.Check2, f.Check3, f.Check4, f.Check5})
        QVERIFY(!box->isChecked());
    QVERIFY(f.Option1->isChecked());
    QVERIFY(!f.Option2->isChecked());
    QCOMPARE(f.tmrInfo->interval(), 50);
    QVERIFY(f.tmrInfo->isActive());
    QCOMPARE(f.lblInfo->text(), QStringLiteral("Aktueller Status"));
}

// Once the status text changes, the label must take its size hint while keeping its top-left
// corner.
void TestWindow::statusLineFitsItsText() {
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    f.show();
    f.SSTab1->SetTab(3);
    const QPoint place = f.lblInfo->pos();
    const int before = f.lblInfo->width();
    f.lblInfo->setText(QStringLiteral("Download läuft, 120 kB OK (Datei 1 von 3)"));
    // QTRY_COMPARE keeps processing events until the sizes match or the default timeout passes,
    // since the resize may follow the text change only after events run.
    QTRY_COMPARE(f.lblInfo->size(), f.lblInfo->sizeHint());
    QVERIFY(f.lblInfo->width() > before);
    QCOMPARE(f.lblInfo->pos(), place);
}

// The form is shown, so tab geometry and isVisible reflect real layout.
void TestWindow::tabStrip() {
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    f.show();
    QTabBar* bar = f.SSTab1->Bar();
    // The expected captions, in tab order, and the count of tabs.
    const QStringList captions = {"Favoriten",      "Optionen",        "Planer",
                                  "SoftwareUpdate", "E-Mail Funktion", "InternetExplorer",
                                  "Information"};
    QCOMPARE(bar->count(), captions.size());
    QCOMPARE(f.SSTab1->Tab(), 0);
    for (int i = 0; i < bar->count(); ++i) {
        QCOMPARE(bar->tabText(i), captions[i]);
        // One row of tabs 520 twips high, each caption whole.
        const QRect tab = bar->tabRect(i);
        // A tab height of 520 twips and a top of 0 mean a single row of tabs. The right edge
        // inside the control and a width of at least the caption's advance mean no tab is cut off
        // or elided.
        QVERIFY(SameInTwips(tab.height(), 520));
        QCOMPARE(tab.top(), 0);
        QVERIFY2(tab.right() < f.SSTab1->width(), qPrintable(captions[i]));
        QVERIFY(tab.width() >= bar->fontMetrics().horizontalAdvance(captions[i]));
    }
    // Only the selected tab's controls show.
    QVERIFY(f.Text1->isVisible());
    QVERIFY(!f.Text10->isVisible());
    f.SSTab1->SetTab(5);
    QVERIFY(!f.Text1->isVisible());
    QVERIFY(f.Text10->isVisible());
    // Text20 stays invisible on its own tab because it is hidden explicitly, as the layout table's
    // shown column requires.
    QVERIFY(!f.Text20->isVisible());
}

// Checks the frame flags and the fixed size before the form is loaded, then the frame size and
// centring after Form1_Load.
void TestWindow::windowFrame() {
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    // No frame button, and a border that cannot be dragged.
    const Qt::WindowFlags flags = f.windowFlags();
    // CustomizeWindowHint takes over the frame's buttons, so with none of the button hints set,
    // the frame shows none.
    QVERIFY(flags & Qt::CustomizeWindowHint);
    for (Qt::WindowType button :
         {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
          Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        QVERIFY(!(flags & button));
    // Equal minimum and maximum sizes mean the border cannot be dragged.
    QCOMPARE(f.minimumSize(), f.maximumSize());
    QCOMPARE(f.size(), QSize(Pixels(8160), Pixels(5250)));

    // The hidden fields lie beyond the client area.
    for (QLineEdit* field : {f.Text14, f.Text15, f.Text16, f.Text18, f.Text4, f.Text3})
        QVERIFY(!f.rect().intersects(field->geometry()));

    QVERIFY(Form1_Load(f));
    QVERIFY(f.isVisible());
    // After loading, the outer frame is 30 twips larger than the client area in each direction.
    QCOMPARE(f.frameGeometry().size(), QSize(Pixels(8190), Pixels(5280)));
    QCOMPARE(f.minimumSize(), f.maximumSize());
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Centring may be off by rounding for odd sizes, so up to 2 px of Manhattan distance from the
    // centre of the screen's available area is accepted.
    QVERIFY((f.frameGeometry().center() - centre).manhattanLength() <= 2);
}

// The six path boxes whose full text appears as a tooltip.
void TestWindow::tooltips_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"Text1", "Text2", "Text9", "Text10", "Text20", "Text21"})
        QTest::newRow(name) << name;
}

// A path box's tooltip is set only when the mouse moves over it, and it then holds the box's full
// text. A tooltip help event shows that text.
void TestWindow::tooltips() {
    QFETCH(QString, name);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    auto* box = static_cast<QLineEdit*>(Control(f, name));
    const QString path = "C:\\Dokumente und Einstellungen\\Benutzer\\Favoriten\\Reisen\\Sommer "
                         "2002\\Italien\\Unterkünfte und Anreise";
    box->setText(path);
    // Setting the text alone must not set the tooltip.
    QVERIFY(box->toolTip().isEmpty()); // not before the mouse moves
    MoveMouseOver(box);
    QCOMPARE(box->toolTip(), path);
    f.show();
    // The help event is sent directly, as the platform would on hover. The form must be shown for
    // QToolTip to display anything.
    QHelpEvent ask(QEvent::ToolTip, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(box, &ask);
    QCOMPARE(QToolTip::text(), path);
    QToolTip::hideText();
    // Hiding can take effect only after events are processed, so this waits until the tooltip is
    // gone.
    QTRY_VERIFY(!QToolTip::isVisible());

    // A changed text shows from the next movement on.
    box->setText("D:\\kurz");
    // The tooltip still shows the old path until the next mouse move.
    QCOMPARE(box->toolTip(), path);
    MoveMouseOver(box);
    QCOMPARE(box->toolTip(), QStringLiteral("D:\\kurz"));

    // An empty box shows none.
    box->clear();
    MoveMouseOver(box);
    QVERIFY(box->toolTip().isEmpty());
    // Reuses the same help event. With an empty tooltip, nothing may appear.
    QApplication::sendEvent(box, &ask);
    QVERIFY(!QToolTip::isVisible());

    // No other control has a tooltip, also when the mouse moves over it.
    for (const auto& [other, w] : Controls(f)) {
        if (w == box)
            continue;
        if (auto* text = qobject_cast<QLineEdit*>(w))
            text->setText("X:\\etwas");
        MoveMouseOver(w);
        QVERIFY2(w->toolTip().isEmpty() || qobject_cast<QLineEdit*>(w), qPrintable(other));
    }
    // Text25 is a line edit that received text in the loop above, yet it is not a path box and
    // must still have no tooltip.
    MoveMouseOver(f.Text25);
    QVERIFY(f.Text25->toolTip().isEmpty());
}

// The stepping clock starts at 10:00 and advances 100 ms per reading, so the splash's lifetime is
// measured in readings, not in real time.
void TestWindow::splashDuringStart() {
    TestPrefix prefix;
    SteppingClock clock(QTime(10, 0), 100);
    Form1 f;
    ConnectEvents(f);
    bool seen = false;
    QTime shownAt, goneAt;
    // Runs at the first pending events of the start-up wait.
    QTimer::singleShot(0, [&] {
        pop* splash = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<pop*>(window))
                splash = found;
        // If no splash is found, QVERIFY only leaves the lambda. seen then stays false, and the
        // check after Form1_Load fails the test.
        QVERIFY(splash);
        seen = true;
        shownAt = clock.Last();
        // Records the clock's last reading when the splash is destroyed, so its lifetime can be
        // measured.
        QObject::connect(splash, &QObject::destroyed, [&] { goneAt = clock.Last(); });
        QVERIFY(splash->isVisible());
        QVERIFY(!f.isVisible());
        // The splash must be a frameless splash-screen window, 6000 by 2980 twips, centred on the
        // available screen area. Its 400 by 200 picture sits unscaled at the top-left of a picture
        // box 3000 twips high.
        QCOMPARE(splash->windowFlags() & Qt::WindowType_Mask, Qt::SplashScreen);
        QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(splash->windowTitle(), QStringLiteral("Form2"));
        QCOMPARE(splash->size(), QSize(Pixels(6000), Pixels(2980)));
        const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY((splash->frameGeometry().center() - centre).manhattanLength() <= 2);
        QCOMPARE(splash->Picture1->geometry(), QRect(0, 0, Pixels(6000), Pixels(3000)));
        QCOMPARE(splash->Picture1->pixmap().size(), QSize(400, 200));
        QCOMPARE(splash->Picture1->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QVERIFY(!splash->Picture1->hasScaledContents());
    });
    QVERIFY(Form1_Load(f));
    QVERIFY(seen);
    // It stood for two seconds by the clock, then was destroyed.
    QVERIFY(goneAt.isValid());
    const int stood = shownAt.msecsTo(goneAt);
    // Two seconds by the clock, give or take two 100 ms steps.
    QVERIFY2(stood >= 1800 && stood <= 2200, qPrintable(QString::number(stood)));
    // Runs any pending deleteLater deletions, so top-level windows scheduled for deletion no
    // longer appear in the list below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* window : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<pop*>(window));
    QVERIFY(f.isVisible());
}

// On a freshly built form the status timer runs and the status line has text.
void TestWindow::firstTimerTickEmptiesStatus() {
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    QVERIFY(f.tmrInfo->isActive());
    QVERIFY(!f.lblInfo->text().isEmpty());
    // Form1_Load here runs on the clock installed by init().
    QVERIFY(Form1_Load(f));
    // The tick came during the splash wait: no update runs, so the timer is off.
    QVERIFY(!f.tmrInfo->isActive());
    QCOMPARE(f.lblInfo->text(), QString());
}

// Each row gives the clock's start, the wait length in seconds, and the time the wait must end by.
// The midnight rows check the wrap. For example, 23:59:59.500 plus 2 s is 00:00:01.500.
void TestWindow::sleepEndsByTheClock_data() {
    QTest::addColumn<QTime>("start");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QTime>("end");
    QTest::newRow("two seconds") << QTime(10, 0) << 2.0 << QTime(10, 0, 2);
    QTest::newRow("across midnight") << QTime(23, 59, 59, 500) << 2.0 << QTime(0, 0, 1, 500);
    QTest::newRow("from just before midnight")
        << QTime(23, 59, 59, 900) << 2.0 << QTime(0, 0, 1, 900);
    QTest::newRow("a fraction") << QTime(8, 30) << 0.5 << QTime(8, 30, 0, 500);
}

// Sleep reads time only through the hook SteppingClock installs, so a wait that never ended would
// throw ClockRanOut after 200 readings instead of hanging.
void TestWindow::sleepEndsByTheClock() {
    QFETCH(QTime, start);
    QFETCH(double, seconds);
    QFETCH(QTime, end);
    SteppingClock clock(start, 100);
    bool ran = false;
    // Queued before the wait, to show that Sleep processes events while it waits.
    QTimer::singleShot(0, [&] { ran = true; });
    // Sleep takes the variable itself, and the last check confirms it is left unchanged.
    double Sekunden = seconds;
    try {
        Sleep(Sekunden);
    } catch (ClockRanOut) {
        QFAIL("the wait did not end");
    }
    // It returned at one of the first readings its length after the start (it reads the clock
    // twice a pass).
    const int late = end.msecsTo(clock.Last());
    QVERIFY2(late >= 0 && late < 2 * 100, qPrintable(clock.Last().toString("HH:mm:ss.zzz")));
    QVERIFY(ran); // events ran meanwhile
    QCOMPARE(Sekunden, seconds);
}

// Zero and negative lengths.
void TestWindow::sleepOfNothingRunsNoEvent_data() {
    QTest::addColumn<double>("seconds");
    QTest::newRow("0") << 0.0;
    QTest::newRow("-1") << -1.0;
    QTest::newRow("-0.5") << -0.5;
}

// For these lengths Sleep returns without processing events, so the queued single shot is still
// pending. The explicit processEvents then proves it was queued.
void TestWindow::sleepOfNothingRunsNoEvent() {
    QFETCH(double, seconds);
    SteppingClock clock(QTime(12, 0), 100);
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    double Sekunden = seconds;
    Sleep(Sekunden);
    QVERIFY(!ran);
    QCoreApplication::processEvents();
    QVERIFY(ran);
}

// The answer column is queued as the box's result. An empty title is replaced by a default
// caption, while a title of one space is kept as it is.
void TestWindow::showMessage_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownTitle");
    QTest::newRow("yes") << int(MB_YESNO | MB_ICONQUESTION) << IDYES << "Titel"
                         << "Titel";
    QTest::newRow("no") << int(MB_YESNO | MB_ICONQUESTION) << IDNO << "Titel"
                        << "Titel";
    QTest::newRow("ok") << int(MB_OK | MB_ICONINFORMATION) << IDOK << "Titel"
                        << "Titel";
    QTest::newRow("empty title") << int(MB_OK) << IDOK << ""
                                 << "Tresolino";
    QTest::newRow("blank title kept") << int(MB_OK) << IDOK << " "
                                      << " ";
}

// seams::QueueAnswer makes the box return the queued answer without any real box appearing. That
// is why messageBoxAsShown must be the first slot declared, before any answer is queued.
void TestWindow::showMessage() {
    QFETCH(int, style);
    QFETCH(int, answer);
    QFETCH(QString, title);
    QFETCH(QString, shownTitle);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    seams::QueueAnswer(answer);
    QString text = QStringLiteral("Update gefunden. Möchten Sie es jetzt laden?");
    // ShowMessage takes the title by reference. When it substitutes the default caption, the
    // caller's variable changes too.
    const short pressed = ShowMessage(f, text, style, title);
    QCOMPARE(int(pressed), answer);
    QCOMPARE(title, shownTitle); // the caller's variable too
    // Exactly one box is recorded, with the final caption, the text, and the style passed
    // unchanged as the type.
    QCOMPARE(int(seams::MessageBoxCalls().size()), 1);
    const seams::MessageBoxCall& call = seams::MessageBoxCalls().front();
    QCOMPARE(QString::fromStdString(call.caption), shownTitle);
    QCOMPARE(QString::fromStdString(call.text), text);
    QCOMPARE(int(call.type), style);
}

// A timer tick due during the short pause before the box must run before the box is shown.
void TestWindow::tickInShortPauseComesBeforeTheBox() {
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    QStringList order;
    // Records "box" at the moment the box call happens, so the order list shows which came first.
    seams::OnMessageBox([&](const seams::MessageBoxCall&) { order << "box"; });
    seams::QueueAnswer(IDOK);
    // Due 100 ms after the call starts. That falls inside the pause, which lasts at least 150 ms.
    QTimer::singleShot(100, [&] { order << "tick"; });
    QString text = QStringLiteral("Fertig"), title = QStringLiteral("T");
    int style = MB_OK;
    QElapsedTimer pause;
    pause.start();
    ShowMessage(f, text, style, title);
    QCOMPARE(order, QStringList({"tick", "box"}));
    // Measured in real time with QElapsedTimer, since the pause must last at least three 50 ms
    // intervals of tmrInfo.
    QVERIFY(pause.elapsed() >= 3 * 50); // three intervals of tmrInfo
}

// What a screen reader says a control is: its name; for a combo box, whose name is its text on
// this desktop, the label that names it.
QString Announced(QWidget* w) {
    // Returns an empty string when Qt has no accessible interface for the widget.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    if (!face)
        return {};
    if (!qobject_cast<QComboBox*>(w))
        return face->text(QAccessible::Name);
    // For a combo box, the first Label relation supplies the name. With no labelling relation the
    // result is empty, which the tests treat as unnamed.
    const auto labels = face->relations(QAccessible::Label);
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
}

// What a screen reader announces: boxes after their label (and tab), combo boxes after what
// they hold, buttons and check boxes after their caption.
void TestWindow::accessibleNames_data() {
    // Expected announcements: text boxes give their label and tab, combo boxes their labelling
    // text, buttons and check boxes their caption.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("Text1") << "Text1"
                           << "Quellordner (Favoriten)";
    QTest::newRow("Text2") << "Text2"
                           << "Zielordner (Favoriten)";
    QTest::newRow("Text10") << "Text10"
                            << "Quellordner des Cache (InternetExplorer)";
    QTest::newRow("Text9") << "Text9"
                           << "Zielordner des Cache (InternetExplorer)";
    QTest::newRow("Text20") << "Text20"
                            << "Quellordner der Cookies (InternetExplorer)";
    QTest::newRow("Text21") << "Text21"
                            << "Zielordner der Cookies (InternetExplorer)";
    QTest::newRow("Text17") << "Text17"
                            << "Zielordner (Automatische Benachrichtigung)";
    QTest::newRow("Text25") << "Text25"
                            << "Startseite";
    QTest::newRow("Text11") << "Text11"
                            << "Empfänger E-Mail Adresse";
    QTest::newRow("Text12") << "Text12"
                            << "Betreff";
    QTest::newRow("Text13") << "Text13"
                            << "Internetadresse";
    QTest::newRow("Combo2") << "Combo2"
                            << "Geplanter Tag";
    QTest::newRow("Combo3") << "Combo3"
                            << "Geplanter Monat";
    QTest::newRow("Combo4") << "Combo4"
                            << "Geplantes Jahr";
    QTest::newRow("Combo1") << "Combo1"
                            << "Geplanter Wochentag";
    QTest::newRow("Check1") << "Check1"
                            << "Programm nach Kopieren beenden.";
    QTest::newRow("Check4") << "Check4"
                            << "Programm immer mit Windows® starten";
    QTest::newRow("Check2") << "Check2"
                            << "Cookies sichern";
    QTest::newRow("Option2") << "Option2"
                             << "FTP";
    QTest::newRow("Command16") << "Command16"
                               << "Zielordner";
    QTest::newRow("cmdUpdate") << "cmdUpdate"
                               << "Auf Update prüfen";
    QTest::newRow("pbMain") << "pbMain"
                            << "Fortschritt des Updates";
    QTest::newRow("Picture1") << "Picture1"
                              << "Logo";
}

// Accessible names are fixed at construction, so neither ConnectEvents nor show is needed.
void TestWindow::accessibleNames() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    TestPrefix prefix;
    Form1 f;
    QCOMPARE(Announced(Control(f, control)), name);
}

// On every tab, each control the tab key reaches has a name, and the hidden fields are never
// reached; each tab's page is named after its tab.
void TestWindow::everyReachableControlIsNamed() {
    TestPrefix prefix;
    Form1 f;
    // The form must be shown and active for keyboard focus, and so the Tab key, to move between
    // controls.
    f.show();
    QApplication::setActiveWindow(&f);
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // Inverts the name map, so the widget that receives focus can be named in messages.
    const std::map<QString, QWidget*> controls = Controls(f);
    std::map<QWidget*, QString> names;
    for (const auto& [name, w] : controls)
        names[w] = name;
    QSet<QString> reached;
    // Starts each tab's walk from the tab bar, with that tab's page showing.
    for (int tab = 0; tab < f.SSTab1->Bar()->count(); ++tab) {
        f.SSTab1->SetTab(tab);
        f.SSTab1->Bar()->setFocus();
        // Forty presses is more than any tab holds, so focus goes round its page. Controls reached
        // more than once are harmless because reached is a set.
        for (int press = 0; press < 40; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* w = QApplication::focusWidget();
            // Focus may land on an inner child, such as a combo box's line edit, so the walk
            // climbs parents until it finds a named control or the tab bar.
            while (w && !names.count(w) && w != f.SSTab1->Bar())
                w = w->parentWidget();
            // Focus on the tab bar, or outside any named control, is skipped.
            if (!w || w == f.SSTab1->Bar())
                continue;
            reached << names[w];
            QVERIFY2(!Announced(w).isEmpty(), qPrintable(names[w]));
        }
    }
    // The walk must have reached one named control from each of three different tabs, which shows
    // it did not stay on one page.
    QVERIFY2(reached.contains("Text1") && reached.contains("Combo1") && reached.contains("Check4"),
             qPrintable(QStringList(reached.values()).join(' ')));
    // Hidden fields must never take focus.
    for (const char* hidden : {"Text14", "Text15", "Text16", "Text18", "Text4", "Text3"})
        QVERIFY2(!reached.contains(hidden), hidden);
    // Each page's accessible name must equal its tab's caption.
    for (int i = 0; i < f.SSTab1->Bar()->count(); ++i)
        QCOMPARE(QAccessible::queryAccessibleInterface(f.SSTab1->Page(i))->text(QAccessible::Name),
                 f.SSTab1->Bar()->tabText(i));
}

// Creates the QApplication, then runs the slots of TestWindow in declaration order.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
