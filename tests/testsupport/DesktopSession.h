#pragma once

// Parts of a desktop session for tests that need the real thing: a virtual X display (Xvfb), a
// private D-Bus bus, and Debian's notification daemon dunst on them. Each Start() says why it
// failed in Missing(), for a QSKIP.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class VirtualDisplay {
  public:
    ~VirtualDisplay();
    bool Start();
    // ":N", for DISPLAY.
    QString Name() const { return name_; }
    QString Missing() const { return missing_; }

  private:
    QProcess server_;
    QString name_, missing_;
};

// A bus of the session's kind on a socket of its own; it starts no service by itself.
class PrivateBus {
  public:
    ~PrivateBus();
    bool Start();
    QString Address() const { return address_; }
    QString Missing() const { return missing_; }

  private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_, missing_;
};

// dunst, printing each notification it shows on its standard output.
class NotificationDaemon {
  public:
    ~NotificationDaemon();
    bool Start(const QString& display, const QString& busAddress);
    void Stop();
    QString Missing() const { return missing_; }
    // What dunst printed so far.
    QString Printed();
    // The notifications on the screen now; -1 when dunstctl cannot tell.
    int Displayed();
    // The user's click on the topmost notification: its default action.
    bool ClickTopmost();

  private:
    QString Control(const QStringList& arguments, bool* ok = nullptr);
    QProcess daemon_;
    QString bus_, printed_, missing_;
};
