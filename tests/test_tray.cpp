// The notification-area icon: the tray record, the icon's states and clicks, the window with no
// notification area, and leaving with "Beenden".

#include "ExitTrap.h"
#include "TestPrefix.h"

#include "app/Events.h"
#include "app/Startup.h"
#include "kernel32/single_copy.h"
#include "platform/kernel32.h"
#include "platform/shell32.h"
#include "platform/user32.h"
#include "seams/seams.h"
#include "seams/seams_tray.h"
#include "settings/catalogue.h"
#include "settings/reged.h"
#include "tray/Tray.h"
#include "window/App.h"
#include "window/Form1.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QScreen>
#include <QTest>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Turns the window handle into the 32-bit number that the tray record's hWnd field holds, so the
// two can be compared directly.
DWORD WindowOf(Form1& f) {
    return DWORD(HandleToULong(f.hWnd()));
}

// The values of a key in the order they were first written, data without any NUL.
std::vector<std::pair<QString, QString>> Values(HKEY root, const char* path) {
    // Stays empty when the key cannot be opened, so a missing key compares equal to an empty list.
    std::vector<std::pair<QString, QString>> values;
    HKEY key = nullptr;
    if (RegOpenKeyA(root, path, &key) != ERROR_SUCCESS)
        return values;
    // Enumerates by index until RegEnumValueA fails; that happens after the last value, and also
    // for a name or data too large for the buffers below, which ends the list early.
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Both lengths are reset on every pass because RegEnumValueA overwrites them with the
        // sizes it actually wrote.
        DWORD nameLength = sizeof name;
        BYTE data[1024];
        DWORD dataLength = sizeof data;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, nullptr, data, &dataLength) !=
            ERROR_SUCCESS)
            break;
        values.emplace_back(QString::fromUtf8(name),
                            QString::fromUtf8(reinterpret_cast<char*>(data), dataLength));
    }
    // The key is closed only on the path where it was opened.
    RegCloseKey(key);
    return values;
}

} // namespace

// Each private slot is a test case run by QTEST_MAIN; a slot ending in _data supplies the rows for
// the slot of the same name.
class TestTray : public QObject {
    Q_OBJECT
  private slots:
    void recordLayout();
    void recordIsZeroUntilFirstPutAway();
    void recordFilledByMinimizeToTray_data();
    void recordFilledByMinimizeToTray();
    void iconStates_data();
    void iconStates();
    void noNotificationAreaKeepsWindowReachable();
    void startPutAway_data();
    void startPutAway();
    void beendenWritesSevenValuesRemovesIconAndEnds();
    void showRequestBringsTheWindowForward_data();
    void showRequestBringsTheWindowForward();
    void otherProgramsReachOnlyRegisteredMessages();
};

// Pins the 32-bit record: a 4-byte cbSize at 0, then one 4-byte field each up to hIcon at 20, then
// szTip at 24; 24 + 64 tip bytes gives the 88 checked here.
void TestTray::recordLayout() {
    QCOMPARE(sizeof(NOTIFYICONDATAA), size_t(88));
    QCOMPARE(offsetof(NOTIFYICONDATAA, hWnd), size_t(4));
    QCOMPARE(offsetof(NOTIFYICONDATAA, uID), size_t(8));
    QCOMPARE(offsetof(NOTIFYICONDATAA, uFlags), size_t(12));
    QCOMPARE(offsetof(NOTIFYICONDATAA, uCallbackMessage), size_t(16));
    QCOMPARE(offsetof(NOTIFYICONDATAA, hIcon), size_t(20));
    QCOMPARE(offsetof(NOTIFYICONDATAA, szTip), size_t(24));
}

void TestTray::recordIsZeroUntilFirstPutAway() {
    TestPrefix prefix;
    seams::SetTrayAvailable(true);
    Form1 f;
    ConnectEvents(f);
    const NOTIFYICONDATAA zero{};
    // Byte-wise comparison with a value-initialised record proves that creating and connecting the
    // form writes nothing into the record.
    QCOMPARE(std::memcmp(&f.TrayRecord, &zero, sizeof zero), 0);
    // Deleting with it names no icon and changes nothing.
    f.show();
    // Removing with the zero record still reaches the shell once as a delete, which reports FALSE,
    // and the shown window is left alone.
    RemoveTrayIcon(f);
    QCOMPARE(seams::TrayCalls().size(), size_t(1));
    QCOMPARE(seams::TrayCalls().back().message, DWORD(NIM_DELETE));
    QCOMPARE(seams::TrayCalls().back().result, FALSE);
    QVERIFY(f.isVisible());
}

void TestTray::recordFilledByMinimizeToTray_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QByteArray>("tip");
    QTest::newRow("version caption") << "kelvarinth - Tresolino 2002 Version: 1.0.2"
                                     << QByteArray("kelvarinth - Tresolino 2002 Version: 1.0.2");
    QTest::newRow("empty caption") << "" << QByteArray();
    QTest::newRow("63 characters") << QString(63, 'x') << QByteArray(63, 'x');
    // Seventy characters are cut to 63 so that the NUL still fits inside the 64-byte field.
    QTest::newRow("longer than the field") << QString(70, 'y') << QByteArray(63, 'y');
    // "ä" is two bytes; the one that would end at byte 64 does not fit before the NUL.
    QTest::newRow("cut before a whole character")
        << QString(62, 'z') + QStringLiteral("äb") << QByteArray(62, 'z');
}

void TestTray::recordFilledByMinimizeToTray() {
    QFETCH(QString, caption);
    QFETCH(QByteArray, tip);
    TestPrefix prefix;
    seams::SetTrayAvailable(true);
    Form1 f;
    ConnectEvents(f);
    f.setWindowTitle(caption);
    MinimizeToTray(f);
    const NOTIFYICONDATAA& r = f.TrayRecord;
    // The size matches the 88 bytes fixed in recordLayout.
    QCOMPARE(r.cbSize, DWORD(88));
    QCOMPARE(r.hWnd, WindowOf(f));
    QVERIFY(r.uID != 0);
    // The icon handle must equal the identifier, and the window class's icon as well.
    QCOMPARE(r.hIcon, DWORD(r.uID));
    QCOMPARE(r.hIcon, GetClassLongA(f.hWnd(), GCL_HICON));
    QCOMPARE(r.uFlags, UINT(7));
    QCOMPARE(r.uCallbackMessage, UINT(512));
    // The expected field is the tip, one NUL, then spaces up to 64 bytes; an empty caption gives a
    // NUL and 63 spaces, and 63 characters give the characters and a NUL with no padding.
    QByteArray expectedTip = tip + '\0';
    expectedTip += QByteArray(64 - expectedTip.size(), ' ');
    QCOMPARE(QByteArray(r.szTip, 64), expectedTip);
    // The add got exactly this record.
    QCOMPARE(seams::TrayCalls().size(), size_t(1));
    QCOMPARE(seams::TrayCalls()[0].message, DWORD(NIM_ADD));
    // The add call must have received these exact bytes, not just a record with equal fields.
    QCOMPARE(std::memcmp(&seams::TrayCalls()[0].data, &r, sizeof r), 0);
    QCOMPARE(seams::TrayIcons().size(), size_t(1));
    // The shell side keeps the tip without the NUL or the padding.
    QCOMPARE(QByteArray::fromStdString(seams::TrayIcons()[0].tip), tip);
}

// Steps: "put away" (Minimieren), "remove" (RemoveTrayIcon), a click kind, or a raw mouse
// message number over the icon.
void TestTray::iconStates_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("icons");
    QTest::addColumn<bool>("visible");
    QTest::newRow("put away") << QStringList{"put away"} << 1 << false;
    QTest::newRow("left click brings back") << QStringList{"put away", "left"} << 1 << true;
    QTest::newRow("put away again") << QStringList{"put away", "left", "put away"} << 1 << false;
    QTest::newRow("right click") << QStringList{"put away", "right"} << 1 << false;
    QTest::newRow("double click") << QStringList{"put away", "double"} << 1 << false;
    QTest::newRow("middle click") << QStringList{"put away", "middle"} << 1 << false;
    QTest::newRow("pointer move") << QStringList{"put away", "512"} << 1 << false;
    QTest::newRow("left button down") << QStringList{"put away", "513"} << 1 << false;
    // Only the button-up message, 514, brings the window back; the button-down message, 513,
    // leaves it hidden.
    QTest::newRow("left button up") << QStringList{"put away", "514"} << 1 << true;
    QTest::newRow("right button up") << QStringList{"put away", "517"} << 1 << false;
    // A second left click on a shown window keeps it shown and adds no second icon.
    QTest::newRow("left click while shown") << QStringList{"put away", "left", "left"} << 1 << true;
    QTest::newRow("removed after coming back")
        << QStringList{"put away", "left", "remove"} << 0 << true;
    // Removing when nothing was ever put away leaves no icon and the window shown.
    QTest::newRow("remove with no icon") << QStringList{"remove"} << 0 << true;
}

void TestTray::iconStates() {
    QFETCH(QStringList, steps);
    QFETCH(int, icons);
    QFETCH(bool, visible);
    TestPrefix prefix;
    seams::SetTrayAvailable(true);
    Form1 f;
    ConnectEvents(f);
    f.show();
    // Maps each click name used in the rows to the Qt activation reason that the seam delivers to
    // the icon.
    const std::pair<QString, QSystemTrayIcon::ActivationReason> clicks[] = {
        {"left", QSystemTrayIcon::Trigger},
        {"right", QSystemTrayIcon::Context},
        {"double", QSystemTrayIcon::DoubleClick},
        {"middle", QSystemTrayIcon::MiddleClick}};
    for (const QString& step : steps) {
        if (step == "put away") {
            // Uses the button rather than calling MinimizeToTray, so the path through the
            // connected events is tested.
            f.Command6->click();
            continue;
        }
        if (step == "remove") {
            RemoveTrayIcon(f);
            continue;
        }
        // Every click or message step must reach an icon; if none is listening, the failure names
        // the step.
        bool delivered = false;
        for (const auto& [name, reason] : clicks)
            if (step == name)
                delivered = seams::ClickTrayIcon(WindowOf(f), f.TrayRecord.uID, reason);
        // toUInt returns 0 for any non-number, so only numeric steps are sent as raw mouse
        // messages.
        if (step.toUInt())
            delivered = seams::TrayMouseMessage(WindowOf(f), f.TrayRecord.uID, step.toUInt());
        QVERIFY2(delivered, qPrintable(step));
    }
    QCOMPARE(int(seams::TrayIcons().size()), icons);
    QCOMPARE(f.isVisible(), visible);
    // In no row may the window be left minimized; it is either hidden or normal.
    QVERIFY(!f.isMinimized());
}

void TestTray::noNotificationAreaKeepsWindowReachable() {
    TestPrefix prefix;
    seams::SetTrayAvailable(false);
    Form1 f;
    ConnectEvents(f);
    f.show();
    // With no notification area the click still attempts one call, which fails, so no icon exists.
    f.Command15->click();
    QCOMPARE(seams::TrayCalls().size(), size_t(1));
    QCOMPARE(seams::TrayCalls()[0].result, FALSE);
    QVERIFY(seams::TrayIcons().empty());
    // On the task bar instead of nowhere.
    QVERIFY(f.isVisible());
    // The window counts as visible but minimized, so it can still be reached from the task bar.
    QVERIFY(f.isMinimized());
}

void TestTray::startPutAway_data() {
    QTest::addColumn<bool>("tray");
    QTest::newRow("notification area") << true;
    QTest::newRow("no notification area") << false;
}

void TestTray::startPutAway() {
    QFETCH(bool, tray);
    TestPrefix prefix;
    // Imports mini = ja before loading, so Form1_Load sees the put-away-at-start setting.
    QVERIFY(prefix.Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n"
                          "\"mini\"=\"ja\"\n"));
    seams::SetTrayAvailable(tray);
    Form1 f;
    ConnectEvents(f);
    QVERIFY(Form1_Load(f));
    QVERIFY(f.Check5->isChecked());
    QCOMPARE(f.Text3->text(), QStringLiteral("ja"));
    // Loading must leave the stored value unchanged.
    QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, ProgramKey, "mini"), QStringLiteral("ja"));
    QCOMPARE(int(seams::TrayIcons().size()), tray ? 1 : 0);
    if (tray) {
        QVERIFY(!f.isVisible());
        // The icon's tip is the window caption.
        QCOMPARE(QString::fromStdString(seams::TrayIcons()[0].tip), f.Caption());
        QVERIFY(seams::ClickTrayIcon(WindowOf(f), f.TrayRecord.uID, QSystemTrayIcon::Trigger));
        QVERIFY(f.isVisible());
    } else {
        QVERIFY(f.isVisible());
        QVERIFY(f.isMinimized());
    }
    // First shown, the window stands in the middle of the screen.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // A tolerance of 2 in Manhattan distance allows for rounding when a frame is centred.
    QVERIFY2((f.frameGeometry().center() - centre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("at %1, %2").arg(f.x()).arg(f.y())));
    if (!tray)
        return;
    // Later it comes back where the user left it.
    f.move(30, 40);
    f.Command6->click();
    QVERIFY(!f.isVisible());
    QVERIFY(seams::ClickTrayIcon(WindowOf(f), f.TrayRecord.uID, QSystemTrayIcon::Trigger));
    QVERIFY(f.isVisible());
    QCOMPARE(f.pos(), QPoint(30, 40));
}

void TestTray::beendenWritesSevenValuesRemovesIconAndEnds() {
    TestPrefix prefix;
    seams::SetTrayAvailable(true);
    Form1 f;
    ConnectEvents(f);
    f.Text1->setText("C:\\Quelle");
    f.Text2->setText(""); // an empty box writes an empty value
    f.Text10->setText("C:\\Speicher");
    f.Text9->setText("D:\\Speicher ziel");
    f.Text20->setText("C:\\Kekse");
    f.Text21->setText("D:\\Kekse");
    // The start page box is left as it was created.
    MinimizeToTray(f);
    QVERIFY(seams::ClickTrayIcon(WindowOf(f), f.TrayRecord.uID, QSystemTrayIcon::Trigger));
    // Command9_Click ends the program; RunTrappingExit catches that and yields exit code 0 instead
    // of letting the test process end.
    QCOMPARE(RunTrappingExit([&] { Command9_Click(f); }), std::optional<UINT>(0));
    const std::vector<std::pair<QString, QString>> program = {
        {"quelle", "C:\\Quelle"},     {"ziel", ""},
        {"speicher", "C:\\Speicher"}, {"sziel", "D:\\Speicher ziel"},
        {"cookies", "C:\\Kekse"},     {"cziel", "D:\\Kekse"}};
    // The program key must hold exactly these six values in this order, with the empty box stored
    // as an empty value.
    QCOMPARE(Values(HKEY_LOCAL_MACHINE, ProgramKey), program);
    const std::vector<std::pair<QString, QString>> browser = {{"start page", ""}};
    // Together with the start page value under the browser key, this makes the seven values in the
    // test's name.
    QCOMPARE(Values(HKEY_LOCAL_MACHINE, BrowserMainKey), browser);
    QVERIFY(seams::TrayIcons().empty());
    // The last shell call is the delete that removed the icon.
    QCOMPARE(seams::TrayCalls().back().message, DWORD(NIM_DELETE));
}

void TestTray::showRequestBringsTheWindowForward_data() {
    QTest::addColumn<bool>("tray");
    QTest::newRow("put away in the notification area") << true;
    QTest::newRow("minimized, no notification area") << false;
}

// What a second start asks of the running copy: the window back, raised and active, the icon
// left as a click on it leaves it.
void TestTray::showRequestBringsTheWindowForward() {
    QFETCH(bool, tray);
    TestPrefix prefix;
    seams::SetTrayAvailable(tray);
    Form1 f;
    ConnectEvents(f);
    f.show();
    f.Command6->click();
    // Without a notification area the same button minimizes the window instead of hiding it.
    QCOMPARE(f.isVisible(), !tray);
    QCOMPARE(f.isMinimized(), !tray);
    // A broadcast of the registered message stands in for a second start; the QTRY checks let the
    // event loop deliver it.
    QVERIFY(PostMessageA(HWND_BROADCAST, App::ShowRequestMessage(), 0, 0));
    QTRY_VERIFY(f.isVisible() && !f.isMinimized());
    QTRY_COMPARE(QApplication::activeWindow(), &f);
    // Showing the window does not change the icon count; an icon put away stays in place.
    QCOMPARE(int(seams::TrayIcons().size()), tray ? 1 : 0);
}

// The holder of a named mutex listens beside its lock file; what it takes from there is a
// registered message, never one of the system's own, such as a click on the icon.
void TestTray::otherProgramsReachOnlyRegisteredMessages() {
    TestPrefix prefix;
    seams::SetTrayAvailable(true);
    Form1 f;
    ConnectEvents(f);
    f.show();
    f.Command6->click();
    // ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS shows this process created the mutex and so
    // is its holder.
    QVERIFY(CreateMutexA(nullptr, FALSE, "Tresolino.Test") != nullptr);
    QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
    // The listening socket sits beside the mutex's lock file and has the extension .sock.
    std::filesystem::path socket = posix::MutexLockFile("Tresolino.Test");
    socket.replace_extension(".sock");
    auto send = [&](UINT message) {
        QLocalSocket peer;
        peer.connectToServer(QString::fromStdString(socket.string()));
        QVERIFY(peer.waitForConnected(5000));
        // Wire frame: a 4-byte magic, a 32-bit message, then 64-bit wParam and lParam, 4 + 4 + 8 +
        // 8 = 24 bytes with no padding.
        struct {
            char magic[4] = {'T', 'Z', 'O', 'M'};
            uint32_t message;
            uint64_t wParam = 0;
            int64_t lParam = 0;
        } wire;
        wire.message = message;
        peer.write(reinterpret_cast<const char*>(&wire), sizeof wire);
        QVERIFY(peer.waitForBytesWritten(5000));
        peer.disconnectFromServer();
    };
    // System mouse messages, the same ones a click on the icon produces, are sent first and must
    // be ignored.
    send(WM_LBUTTONUP);
    send(WM_MOUSEMOVE);
    // A fixed wait gives any wrongly accepted message time to show the window before it is
    // checked.
    QTest::qWait(300);
    QVERIFY(!f.isVisible());
    // Only the registered show request brings the window back.
    send(App::ShowRequestMessage());
    QTRY_VERIFY(f.isVisible());
}

QTEST_MAIN(TestTray)
#include "test_tray.moc"
