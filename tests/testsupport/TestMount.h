#pragma once

// A real file system for one test, on an image of its own: made by the file system's mkfs and
// mounted through FUSE or a loop device in a folder named /tmp/tzo-mount-<pid>-… (so that the
// cleanup-mounts fixture can tell leftovers of a crashed run from a running one). Unmounted,
// detached and removed again by the destructor; a test ended by a fatal signal (a failed check
// that aborts, the test library's watchdog, a crash, a kill by timeout with SIGTERM) detaches
// it in a signal handler, and its loop device goes with it. Only SIGKILL leaves it to the
// fixture.

#include <QString>
#include <QTemporaryDir>

class TestMount {
  public:
    enum class Kind { Fat, Exfat, Ntfs, Btrfs, Xfs, Ext4 };

    explicit TestMount(Kind kind, int megabytes = 64);
    ~TestMount();
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    // Empty once mounted, else why this machine cannot (the test skips with it).
    QString Unavailable() const { return unavailable_; }
    // The mounted file system's root.
    QString Root() const { return dir_.filePath("mnt"); }
    // Unmounts it and has its own checker look at the image (FAT only, so far): what the
    // checker found wrong, empty when nothing.
    QString UnmountAndCheck();

    static QString Name(Kind kind);

  private:
    bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr);
    void Mount(Kind kind, const QString& image);

    void Unmount();

    int remembered_ = -1; // its place among what a fatal signal unmounts
    Kind kind_;
    QTemporaryDir dir_;
    QString loop_;
    bool mounted_ = false;
    QString unavailable_;
};
