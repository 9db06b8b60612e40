/*
 * Wires the window's controls, timers and window messages to handler functions that each take the
 * form. Every lambda captures the form by reference, and the connections that name the form as
 * their context end when the form does. Radio buttons pass on only being switched on, check boxes
 * pass on every toggle, and window messages are sent by number to the clock, power and
 * show-request handlers. ConnectEvents runs once, before the load sequence, so that boxes set
 * while loading already reach their handlers; a second call would connect each handler twice.
 */
#include "app/Events.h"

#include "backup/CopyJob.h"
#include "backup/FolderChoice.h"
#include "mail/MailEvents.h"
#include "options/Options.h"
#include "planner/DueWatch.h"
#include "planner/Planner.h"
#include "tray/Tray.h"
#include "update/StatusDisplay.h"
#include "update/UpdateRun.h"
#include "window/App.h"
#include "window/Form1.h"
#include "window/LabelClick.h"
#include "window/MouseMove.h"
#include "window/Tooltips.h"
#include "window/WindowMessages.h"

#include "platform/user32.h"

void ConnectEvents(Form1& f) {
    // Tooltips of the path boxes.
    ConnectMouseMove(f.Text1, [&f](short, short, float, float) { Text1_MouseMove(f); });
    ConnectMouseMove(f.Text2, [&f](short, short, float, float) { Text2_MouseMove(f); });
    ConnectMouseMove(f.Text9, [&f](short, short, float, float) { Text9_MouseMove(f); });
    ConnectMouseMove(f.Text10, [&f](short, short, float, float) { Text10_MouseMove(f); });
    ConnectMouseMove(f.Text20, [&f](short, short, float, float) { Text20_MouseMove(f); });
    ConnectMouseMove(f.Text21, [&f](short, short, float, float) { Text21_MouseMove(f); });

    // Update status display.
    QObject::connect(f.tmrInfo, &QTimer::timeout, &f, [&f] { tmrInfo_Timer(f); });
    QObject::connect(f.cmdUpdate, &QPushButton::clicked, &f, [&f] { cmdUpdate_Click(f); });

    // Planner and due notice.
    QObject::connect(f.Command11, &QPushButton::clicked, &f, [&f] { Command11_Click(f); });
    QObject::connect(f.Command13, &QPushButton::clicked, &f, [&f] { Command13_Click(f); });
    QObject::connect(f.tmrDue, &QTimer::timeout, &f, [&f] { tmrDue_Timer(f); });

    // The copy job, folder choice and path presets, and the notice's "Kopieren" and "Zielordner".
    QObject::connect(f.Command1, &QPushButton::clicked, &f, [&f] { Command1_Click(f); });
    QObject::connect(f.Command19, &QPushButton::clicked, &f, [&f] { Command19_Click(f); });
    QObject::connect(f.Command20, &QPushButton::clicked, &f, [&f] { Command20_Click(f); });
    QObject::connect(f.Command12, &QPushButton::clicked, &f, [&f] { Command12_Click(f); });
    QObject::connect(f.Command2, &QPushButton::clicked, &f, [&f] { Command2_Click(f); });
    QObject::connect(f.Command16, &QPushButton::clicked, &f, [&f] { Command16_Click(f); });
    QObject::connect(f.Command3, &QPushButton::clicked, &f, [&f] { Command3_Click(f); });
    QObject::connect(f.Command4, &QPushButton::clicked, &f, [&f] { Command4_Click(f); });
    QObject::connect(f.Command10, &QPushButton::clicked, &f, [&f] { Command10_Click(f); });
    QObject::connect(f.Command8, &QPushButton::clicked, &f, [&f] { Command8_Click(f); });
    QObject::connect(f.Command18, &QPushButton::clicked, &f, [&f] { Command18_Click(f); });
    QObject::connect(f.Command17, &QPushButton::clicked, &f, [&f] { Command17_Click(f); });
    QObject::connect(f.Command23, &QPushButton::clicked, &f, [&f] { Command23_Click(f); });
    QObject::connect(f.Command24, &QPushButton::clicked, &f, [&f] { Command24_Click(f); });
    QObject::connect(f.Command21, &QPushButton::clicked, &f, [&f] { Command21_Click(f); });
    QObject::connect(f.Command22, &QPushButton::clicked, &f, [&f] { Command22_Click(f); });
    QObject::connect(f.Command14, &QPushButton::clicked, &f, [&f] { Command14_Click(f); });
    // toggled fires both on checking and on unchecking, so the handler runs on every change and
    // reads the box's state itself.
    QObject::connect(f.Check2, &QCheckBox::toggled, &f, [&f] { Check2_Click(f); });

    // Mail and web links. An option's Click comes when it becomes selected.
    ConnectLabelClick(f.URL, [&f] { URL_Click(f); });
    ConnectLabelClick(f.Picture1, [&f] { Picture1_Click(f); });
    ConnectLabelClick(f.Label12, [&f] { Label12_Click(f); });
    QObject::connect(f.Command7, &QPushButton::clicked, &f, [&f] { Command7_Click(f); });
    QObject::connect(f.Command27, &QPushButton::clicked, &f, [&f] { Command27_Click(f); });
    QObject::connect(f.Command5, &QPushButton::clicked, &f, [&f] { Command5_Click(f); });
    // toggled also fires when an option is left; only the true case is passed on, so switching
    // from Option1 to Option2 runs Option2_Click once and does not run Option1_Click.
    QObject::connect(f.Option1, &QRadioButton::toggled, &f, [&f](bool on) {
        if (on)
            Option1_Click(f);
    });
    QObject::connect(f.Option2, &QRadioButton::toggled, &f, [&f](bool on) {
        if (on)
            Option2_Click(f);
    });
    QObject::connect(f.Check3, &QCheckBox::toggled, &f, [&f] { Check3_Click(f); });

    // Tray icon and leaving. The icon's clicks come as the window's MouseMove.
    ConnectMouseMove(&f, [&f](short button, short shift, float x, float y) {
        Form1_MouseMove(f, button, shift, x, y);
    });
    QObject::connect(f.Command6, &QPushButton::clicked, &f, [&f] { Command6_Click(f); });
    QObject::connect(f.Command15, &QPushButton::clicked, &f, [&f] { Command15_Click(f); });
    QObject::connect(f.Command9, &QPushButton::clicked, &f, [&f] { Command9_Click(f); });

    // Window messages: the clock set, the machine suspended or resumed, and a second start's
    // request to show the window.
    ConnectWindowMessages(&f, [&f](UINT Msg, WPARAM wParam, LPARAM) {
        // Only the message number and wParam are used; for a power broadcast, wParam tells whether
        // the machine is suspending or resuming.
        if (Msg == WM_TIMECHANGE)
            Form1_TimeChange(f);
        if (Msg == WM_POWERBROADCAST)
            Form1_PowerBroadcast(f, wParam);
        // Compared on each message, since the number comes from a call and is not a constant.
        if (Msg == App::ShowRequestMessage())
            Form1_ShowRequest(f);
    });

    // Options and uninstall. A box's Click comes with every change of its state.
    QObject::connect(f.Check1, &QCheckBox::toggled, &f, [&f] { Check1_Click(f); });
    QObject::connect(f.Check5, &QCheckBox::toggled, &f, [&f] { Check5_Click(f); });
    QObject::connect(f.Check4, &QCheckBox::toggled, &f, [&f] { Check4_Click(f); });
    QObject::connect(f.Command25, &QPushButton::clicked, &f, [&f] { Command25_Click(f); });
}
