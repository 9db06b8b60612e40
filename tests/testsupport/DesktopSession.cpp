/*
 * Starts the helper programs a desktop test needs as child QProcesses, and records in each class's
 * missing_ text why one could not start. Each Start finds its program with Tool, launches it, then
 * polls until the program shows it is ready: Xvfb prints its display number, dbus-daemon prints
 * its address, and dunst answers a dunstctl query. NotificationDaemon is started with the display
 * name and bus address the other two produce, and every later Control call reaches dunst through
 * that same bus. The destructors end each child with End.
 */
#include "DesktopSession.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace {

// Asks first with terminate and waits up to five seconds, then kills and waits again; a process
// that is not running is left alone.
void End(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Returns the full path, or an empty string; on empty it overwrites missing with a message naming
// the package, so the last failed lookup is the one reported.
QString Tool(const QString& name, QString& missing, const QString& package) {
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        missing = name + " is missing (Debian " + package + ")";
    return path;
}

} // namespace

VirtualDisplay::~VirtualDisplay() {
    End(server_);
}

bool VirtualDisplay::Start() {
    const QString xvfb = Tool("Xvfb", missing_, "xvfb");
    if (xvfb.isEmpty())
        return false;
    // Xvfb picks a free display itself and says its number once it takes connections.
    server_.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    // Stops on the first full line, after 20 seconds, or when Xvfb exits; an empty line read
    // afterwards means one of the last two.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && !server_.canReadLine() &&
           server_.state() != QProcess::NotRunning)
        server_.waitForReadyRead(100);
    // With -displayfd 1 the number arrives on standard output, e.g. "99", which becomes name_
    // ":99".
    const QString number = QString::fromUtf8(server_.readLine()).trimmed();
    if (number.isEmpty()) {
        missing_ = "Xvfb did not start: " + QString::fromUtf8(server_.readAllStandardError());
        return false;
    }
    name_ = ":" + number;
    return true;
}

PrivateBus::~PrivateBus() {
    End(daemon_);
}

bool PrivateBus::Start() {
    const QString dbus = Tool("dbus-daemon", missing_, "dbus-daemon");
    if (dbus.isEmpty())
        return false;
    // The configuration and the bus socket both live in dir_, so both go with the temporary
    // folder.
    const QString config = dir_.filePath("bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" +
        dir_.path().toUtf8() +
        "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    // With --print-address the daemon writes its bus address as one line on standard output, and
    // that line becomes address_.
    daemon_.start(dbus, {"--config-file=" + config, "--nofork", "--print-address"});
    if (!daemon_.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && !daemon_.canReadLine())
        daemon_.waitForReadyRead(100);
    // Empty when no line came within ten seconds; readiness is judged by this line alone.
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty())
        missing_ = "dbus-daemon did not start";
    return !address_.isEmpty();
}

NotificationDaemon::~NotificationDaemon() {
    Stop();
}

bool NotificationDaemon::Start(const QString& display, const QString& busAddress) {
    const QString dunst = Tool("dunst", missing_, "dunst");
    // Both programs are needed, since readiness and every later query go through dunstctl; when
    // only dunstctl is missing, missing_ names it.
    if (dunst.isEmpty() || Tool("dunstctl", missing_, "dunst").isEmpty())
        return false;
    // Kept for Control, whose dunstctl processes must use the same bus to reach this daemon.
    bus_ = busAddress;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    daemon_.setProcessEnvironment(env);
    // Merged channels let Printed collect dunst's error messages together with the notifications
    // it prints.
    daemon_.setProcessChannelMode(QProcess::MergedChannels);
    // Its own empty configuration: the defaults, whatever the machine's dunstrc says; what it
    // prints comes line by line, not when a buffer is full.
    daemon_.start("stdbuf", {"-oL", dunst, "-print", "-config", "/dev/null"});
    if (!daemon_.waitForStarted(10000)) {
        missing_ = "dunst did not start";
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // Ready means dunstctl is-paused exits with 0; it is polled every 100 ms until it does, ten
    // seconds pass, or dunst exits.
    while (!deadline.hasExpired() && daemon_.state() == QProcess::Running) {
        bool ok = false;
        Control({"is-paused"}, &ok);
        if (ok)
            return true;
        QThread::msleep(100);
    }
    // Printed brings dunst's own output into the skip message.
    missing_ = "dunst did not come up: " + Printed();
    return false;
}

void NotificationDaemon::Stop() {
    End(daemon_);
}

QString NotificationDaemon::Printed() {
    // readAll returns only what arrived since the last call, so the text is gathered in printed_
    // to give everything printed so far.
    printed_ += QString::fromUtf8(daemon_.readAll());
    return printed_;
}

// Each call runs a fresh dunstctl on this daemon's bus and waits up to ten seconds; ok is set only
// on a normal exit with code 0, and the trimmed standard output is returned either way.
QString NotificationDaemon::Control(const QStringList& arguments, bool* ok) {
    QProcess control;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus_);
    control.setProcessEnvironment(env);
    control.start("dunstctl", arguments);
    const bool done = control.waitForFinished(10000) &&
                      control.exitStatus() == QProcess::NormalExit && control.exitCode() == 0;
    if (ok)
        *ok = done;
    return QString::fromUtf8(control.readAllStandardOutput()).trimmed();
}

int NotificationDaemon::Displayed() {
    bool ok = false;
    const QString count = Control({"count", "displayed"}, &ok);
    // The trimmed output is the count, e.g. "2" gives 2; a failed dunstctl gives -1.
    return ok ? count.toInt() : -1;
}

bool NotificationDaemon::ClickTopmost() {
    bool ok = false;
    Control({"action", "0"}, &ok);
    return ok;
}
