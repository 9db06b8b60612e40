#include "app/Events.h"

#include "app/Form1.h"
#include "app/LabelClick.h"
#include "mail/MailEvents.h"
#include "planner/Planner.h"
#include "update/StatusDisplay.h"
#include "update/UpdateRun.h"

void ConnectEvents(Form1& f) {
    // Update status display.
    QObject::connect(f.tmrInfo, &QTimer::timeout, &f, [&f] { tmrInfo_Timer(f); });
    QObject::connect(f.cmdUpdate, &QPushButton::clicked, &f, [&f] { cmdUpdate_Click(f); });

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
}
