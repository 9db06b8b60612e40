#include "app/Events.h"

#include "app/Form1.h"
#include "app/LabelClick.h"
#include "app/MouseMove.h"
#include "app/Tray.h"
#include "mail/MailEvents.h"
#include "options/Options.h"
#include "planner/Planner.h"
#include "update/StatusDisplay.h"

void ConnectEvents(Form1& f) {
    // Update status display.
    QObject::connect(f.tmrInfo, &QTimer::timeout, &f, [&f] { tmrInfo_Timer(f); });

    // Planner and due notice.
    QObject::connect(f.Command11, &QPushButton::clicked, &f, [&f] { Command11_Click(f); });
    QObject::connect(f.Command13, &QPushButton::clicked, &f, [&f] { Command13_Click(f); });

    // Mail and web links. An option's Click comes when it becomes selected.
    ConnectLabelClick(f.URL, [&f] { URL_Click(f); });
    ConnectLabelClick(f.Picture1, [&f] { Picture1_Click(f); });
    ConnectLabelClick(f.Label12, [&f] { Label12_Click(f); });
    QObject::connect(f.Command7, &QPushButton::clicked, &f, [&f] { Command7_Click(f); });
    QObject::connect(f.Command27, &QPushButton::clicked, &f, [&f] { Command27_Click(f); });
    QObject::connect(f.Command5, &QPushButton::clicked, &f, [&f] { Command5_Click(f); });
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

    // Options and uninstall. A box's Click comes with every change of its state.
    QObject::connect(f.Check1, &QCheckBox::toggled, &f, [&f] { Check1_Click(f); });
    QObject::connect(f.Check5, &QCheckBox::toggled, &f, [&f] { Check5_Click(f); });
    QObject::connect(f.Check4, &QCheckBox::toggled, &f, [&f] { Check4_Click(f); });
    QObject::connect(f.Command25, &QPushButton::clicked, &f, [&f] { Command25_Click(f); });
}
