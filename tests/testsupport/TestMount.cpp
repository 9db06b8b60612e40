/*
 * Builds a scratch file system for one test: a sparse image file in a per-process temporary
 * folder, formatted by its mkfs and mounted at Root through a FUSE driver or a loop device. The
 * constructor checks root rights and the device nodes it needs, and makes the image. Mount then
 * picks the tools by kind and waits until /proc/self/mountinfo shows the mount. Each mount is
 * entered in a table of sixteen slots that a signal handler unmounts on a fatal signal. Unmount,
 * which the destructor runs, frees that slot and detaches any loop device.
 */
#include "TestMount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

namespace {

QString Template() {
    // The process id in the name tells a leftover of a dead run from a live one; QTemporaryDir
    // fills in the Xs.
    return QDir::tempPath() + QString("/tzo-mount-%1-XXXXXX").arg(getpid());
}

bool IsMountPoint(const QString& path) {
    QFile mounts("/proc/self/mountinfo");
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    // In mountinfo a mount point stands between spaces, so padding with spaces keeps a longer path
    // that begins with this one from matching.
    const QByteArray wanted = " " + QFile::encodeName(path) + " ";
    for (const QByteArray& line : mounts.readAll().split('\n'))
        if (line.contains(wanted))
            return true;
    return false;
}

// Whether a process still has the file open.
bool ImageOpen(const QString& image) {
    // Scans every process's open descriptors for a link to the image; UnmountAndCheck uses it to
    // wait for the FAT driver to let go.
    for (const QFileInfo& process : QDir("/proc").entryInfoList(QDir::Dirs))
        for (const QFileInfo& fd : QDir(process.filePath() + "/fd").entryInfoList(QDir::Files))
            if (fd.symLinkTarget() == image)
                return true;
    return false;
}

// A test that ends abnormally (a fatal error, the test library's watchdog, a crash) runs no
// destructor: a signal handler detaches what it mounted, then lets the signal go on to the
// handler before it. Loop devices detach themselves once their file system is gone.
struct Mounted {
    // Atomic so that Remember can claim a slot with compare-and-swap while the handler reads it.
    std::atomic<bool> used{false};
    // A fixed buffer, so the handler needs no allocation; paths of 1024 bytes or more are not
    // remembered.
    char root[1024] = {};
};
Mounted mounted[16];
struct sigaction before[NSIG];

// MNT_DETACH unmounts lazily, so the handler does not wait on a busy file system.
void DetachAll(int signal) {
    for (Mounted& slot : mounted)
        if (slot.used)
            umount2(slot.root, MNT_DETACH);
    // Delivered again once this handler returns, to the handler before it.
    sigaction(signal, &before[signal], nullptr);
    raise(signal);
}

// The slot of root among what DetachAll unmounts, -1 when all are taken.
int Remember(const QString& root) {
    // The handlers are installed once per process, on first use, and each earlier action is saved
    // in before.
    static const bool installed = [] {
        for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT}) {
            struct sigaction action {};
            action.sa_handler = DetachAll;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, &before[signal]);
        }
        return true;
    }();
    (void)installed;
    const QByteArray path = QFile::encodeName(root);
    for (int i = 0; i < int(std::size(mounted)); ++i) {
        Mounted& slot = mounted[i];
        bool free = false;
        if (size_t(path.size()) < sizeof slot.root &&
            slot.used.compare_exchange_strong(free, true)) {
            // Copies the terminating NUL as well, which QByteArray keeps after its data.
            std::memcpy(slot.root, path.constData(), size_t(path.size()) + 1);
            return i;
        }
    }
    return -1;
}

// Autoclear makes the kernel detach the loop device once its last holder, the mounted file system,
// lets go.
void DetachWhenUnused(const QString& loop) {
    const int fd = open(QFile::encodeName(loop).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    loop_info64 info{};
    if (ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
        info.lo_flags |= LO_FLAGS_AUTOCLEAR;
        ioctl(fd, LOOP_SET_STATUS64, &info);
    }
    close(fd);
}

} // namespace

// Ext4 leaves the switch, so any value outside the enum also reads "ext4".
QString TestMount::Name(Kind kind) {
    switch (kind) {
    case Kind::Fat:
        return "FAT32";
    case Kind::Exfat:
        return "exFAT";
    case Kind::Ntfs:
        return "NTFS";
    case Kind::Btrfs:
        return "btrfs";
    case Kind::Xfs:
        return "xfs";
    case Kind::Ext4:
        break;
    }
    return "ext4";
}

TestMount::TestMount(Kind kind, int megabytes) : kind_(kind), dir_(Template()) {
    if (!dir_.isValid()) {
        unavailable_ = "no temporary folder";
        return;
    }
    // Each early return leaves unavailable_ set and nothing mounted, and Unavailable reports it
    // for a skip.
    if (geteuid() != 0) {
        unavailable_ = "mounting needs root";
        return;
    }
    // These three kinds are mounted by FUSE drivers, which need /dev/fuse.
    const bool fuse = kind == Kind::Fat || kind == Kind::Exfat || kind == Kind::Ntfs;
    if (fuse && access("/dev/fuse", R_OK | W_OK) != 0) {
        unavailable_ = "no /dev/fuse on this machine";
        return;
    }
    // The FAT and NTFS drivers open the image itself; exFAT and the kernel file systems go through
    // a loop device.
    if (kind != Kind::Fat && kind != Kind::Ntfs && access("/dev/loop-control", R_OK | W_OK) != 0) {
        unavailable_ = "no loop devices on this machine";
        return;
    }
    // xfs needs 300 MB at least; the images are sparse, so size costs nothing.
    megabytes = std::max(megabytes, kind == Kind::Btrfs || kind == Kind::Xfs ? 320 : 64);
    const QString image = dir_.filePath("image");
    QDir().mkpath(Root());
    QFile file(image);
    // Resizing an empty file sets its length without writing data; megabytes is widened to 64 bits
    // before the shift so the byte count cannot overflow an int.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(megabytes) << 20)) {
        unavailable_ = "cannot make an image";
        return;
    }
    file.close();
    Mount(kind, image);
}

void TestMount::Mount(Kind kind, const QString& image) {
    const QString root = Root();
    const QString name = Name(kind);
    // Searches the system binary folders, so tools kept in sbin are found even when PATH leaves
    // those folders out.
    auto need = [&](const QString& program) {
        if (QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
                .isEmpty()) {
            unavailable_ = program + " is not installed (tools/setup installs it)";
            return false;
        }
        return true;
    };
    switch (kind) {
    case Kind::Fat:
        if (!need("mkfs.vfat") || !need("fusefat") || !Run("mkfs.vfat", {"-F", "32", image}) ||
            !Run("fusefat", {"-o", "rw+", image, root}))
            break;
        mounted_ = true;
        break;
    case Kind::Exfat:
        if (!need("mkfs.exfat") || !need("mount.exfat-fuse") || !Run("mkfs.exfat", {image}) ||
            !Run("losetup", {"--find", "--show", image}, &loop_) || loop_.isEmpty())
            break;
        mounted_ = Run("mount.exfat-fuse", {loop_, root});
        break;
    case Kind::Ntfs:
        if (!need("mkfs.ntfs") || !need("ntfs-3g") || !Run("mkfs.ntfs", {"-F", "-Q", image}) ||
            !Run("ntfs-3g", {image, root}))
            break;
        mounted_ = true;
        break;
    case Kind::Btrfs:
    case Kind::Xfs:
    case Kind::Ext4: {
        const QString type = kind == Kind::Btrfs ? "btrfs" : kind == Kind::Xfs ? "xfs" : "ext4";
        if (!need("mkfs." + type) || !Run("mkfs." + type, {"-q", image}) ||
            !Run("losetup", {"--find", "--show", image}, &loop_) || loop_.isEmpty())
            break;
        // The kernel file systems are mounted directly with mount(2) from the loop device.
        mounted_ = mount(QFile::encodeName(loop_).constData(), QFile::encodeName(root).constData(),
                         type.toLatin1().constData(), 0, nullptr) == 0;
        break;
    }
    }
    // FUSE daemons return before the mount is in place on some versions.
    for (int i = 0; mounted_ && i < 50 && !IsMountPoint(root); ++i)
        QThread::msleep(20);
    if (mounted_ && !IsMountPoint(root))
        mounted_ = false;
    if (mounted_)
        remembered_ = Remember(root);
    // Set once the file system holds the device: a device nobody holds would go at once.
    if (mounted_ && !loop_.isEmpty())
        DetachWhenUnused(loop_);
    // A reason set earlier, such as a missing tool, is kept; only a failure without one gets this
    // text.
    if (!mounted_ && unavailable_.isEmpty())
        unavailable_ = "cannot mount " + name + " here";
}

bool TestMount::Run(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    process.start(program, arguments);
    // A tool still running after a minute is killed and counts as failed, and output is left
    // unchanged.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString TestMount::UnmountAndCheck() {
    Unmount();
    if (kind_ != Kind::Fat)
        return {};
    // The driver writes its last sectors after the unmount returns: its end is awaited.
    const QString image = dir_.filePath("image");
    // Waits up to ten seconds, in 50 ms steps, until no process holds the image; fsck.fat -n then
    // checks it without repairing.
    for (int i = 0; i < 200 && ImageOpen(image); ++i)
        QThread::msleep(50);
    QString found;
    // The checker's output is returned only when it exits with failure; a clean check gives an
    // empty string.
    return Run("fsck.fat", {"-n", image}, &found) ? QString() : found;
}

TestMount::~TestMount() {
    Unmount();
}

void TestMount::Unmount() {
    const QByteArray root = QFile::encodeName(Root());
    // A FUSE daemon may still hold the mount for a moment after the last write.
    for (int i = 0; i < 100 && IsMountPoint(Root()); ++i) {
        if (umount(root.constData()) != 0 && i > 20)
            umount2(root.constData(), MNT_DETACH);
        if (IsMountPoint(Root()))
            QThread::msleep(50);
    }
    // The slot is freed only once the folder is no longer a mount point, so the handler still
    // covers a mount that would not go.
    if (remembered_ >= 0 && !IsMountPoint(Root()))
        mounted[remembered_].used = false;
    remembered_ = -1;
    // Detaching here also covers a loop device attached for a mount that then failed, since
    // autoclear is set only after a mount succeeds.
    if (!loop_.isEmpty())
        Run("losetup", {"--detach", loop_});
    loop_.clear();
}
