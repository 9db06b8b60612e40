#include "app/Events.h"

#include "app/Form1.h"
#include "update/StatusDisplay.h"

void ConnectEvents(Form1& f) {
    // Update status display.
    QObject::connect(f.tmrInfo, &QTimer::timeout, &f, [&f] { tmrInfo_Timer(f); });
}
