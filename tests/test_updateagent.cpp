// Our update component against a loopback web server: signed version file and package, the
// refusals, the transfer limits, safe unpacking, and the changer's swap and roll-back.

#include "app/Events.h"
#include "testsupport/ExitTrap.h"
#include "testsupport/TestPrefix.h"
#include "testsupport/TestWebServer.h"
#include "update/UpdateRun.h"
#include "update/agent/Minisign.h"
#include "update/agent/Swap.h"
#include "update/agent/Unpack.h"
#include "update/agent/UpdateClient.h"
#include "window/Form1.h"

#include "kernel32/prefix.h"
#include "kernel32/single_copy.h"
#include "platform/kernel32.h"
#include "platform/user32.h"
#include "seams/seams.h"
#include "settings/catalogue.h"
#include "settings/reged.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One signing identity: a random 8-byte key id and an Ed25519 key pair from libsodium, new for
// each instance. A copy keeps the same bytes, which signatureChecks uses to give another key pair
// our id.
struct Keys {
    unsigned char id[8];
    unsigned char pk[32];
    unsigned char sk[64];

    Keys() {
        // sodium_init returns 1 when the library is already set up, as it is for every Keys after
        // the first, so only the library being ready matters here, not the result.
        [[maybe_unused]] const int ready = sodium_init();
        randombytes_buf(id, sizeof id);
        crypto_sign_keypair(pk, sk);
    }
    // Only the id and the public half go into the key the client trusts; the secret half never
    // leaves this struct.
    minisign::PublicKey Public() const {
        minisign::PublicKey key;
        std::copy(std::begin(id), std::end(id), key.id.begin());
        std::copy(std::begin(pk), std::end(pk), key.key.begin());
        return key;
    }
    // A .minisig of the prehashed kind, as the minisign tool writes it.
    // legacy signs the file itself ("Ed"), as old minisign versions did.
    QByteArray Sign(const QByteArray& data, const QByteArray& comment, bool legacy = false) const {
        // The prehash over the data is what the ED kind signs; the legacy kind signs the raw bytes
        // instead, while the verifier is always handed a prehash.
        minisign::Prehash hash;
        hash.Add(data.constData(), size_t(data.size()));
        const QByteArray signedData = legacy ? data : hash.Final();
        unsigned char sig[64], global[64];
        crypto_sign_detached(sig, nullptr,
                             reinterpret_cast<const unsigned char*>(signedData.data()),
                             size_t(signedData.size()), sk);
        // The global signature covers the file signature followed by the trusted comment, which
        // binds the comment to that signature; editing the comment afterwards breaks this one.
        const QByteArray bound = QByteArray(reinterpret_cast<char*>(sig), 64) + comment;
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(bound.data()),
                             size_t(bound.size()), sk);
        // The signature line is the two-byte kind, the 8-byte key id and the 64-byte signature, 74
        // bytes before base64.
        const QByteArray line = (legacy ? "Ed" : "ED") +
                                QByteArray(reinterpret_cast<const char*>(id), 8) +
                                QByteArray(reinterpret_cast<char*>(sig), 64);
        // Four lines, indexed 0 to 3: untrusted comment, signature line, trusted comment, global
        // signature; signatureChecks edits them by these indexes.
        return "untrusted comment: test signature\n" + line.toBase64() +
               "\ntrusted comment: " + comment + "\n" +
               QByteArray(reinterpret_cast<char*>(global), 64).toBase64() + "\n";
    }
};

// One member of an archive built by Tar. A regular file by default; link is a symlink target for
// AE_IFLNK and a hard-link target for any other type when not empty. The mode defaults to 0644, so
// a program meant to run needs 0755.
struct Entry {
    QByteArray name;
    mode_t type = AE_IFREG;
    QByteArray content = {};
    QByteArray link = {};
    int mode = 0644;
};

// Our component with the test server in place of the built-in one.
class AtTestServer : public UpdateAgent {
  public:
    // Forwards every call to the UpdateClient it owns except SetServer, which it drops so the
    // server that Client() already set stays in effect.
    AtTestServer(std::unique_ptr<UpdateClient> client) : c_(std::move(client)) {}
    void SetProduct(QString& product) override { c_->SetProduct(product); }
    int16_t ProgressValue() override { return c_->ProgressValue(); }
    int32_t StatusCode() override { return c_->StatusCode(); }
    double ProgressMax() override { return c_->ProgressMax(); }
    void SetServer(QString&) override {}
    void SetVersionFile(QString& path) override { c_->SetVersionFile(path); }
    bool CheckForUpdate(QString programFile, QString& version) override {
        return c_->CheckForUpdate(programFile, version);
    }
    bool DownloadUpdate() override { return c_->DownloadUpdate(); }
    QString FormatStatus(QString& text) override { return c_->FormatStatus(text); }
    void StartUpdate() override { c_->StartUpdate(); }

  private:
    std::unique_ptr<UpdateClient> c_;
};

} // namespace

// Registered so these types can be QTest data columns.
Q_DECLARE_METATYPE(QList<Entry>)
Q_DECLARE_METATYPE(UpdateStatus)
Q_DECLARE_METATYPE(UpdateFailure)

namespace {

// Writes the entries as a pax-restricted tar into a buffer of 1 MiB and cuts the result to the
// bytes libarchive reports used, so every archive built here must fit in 1 MiB.
QByteArray Tar(const QList<Entry>& entries) {
    QByteArray out(1 << 20, '\0');
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), size_t(out.size()), &used);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        // A symlink takes link as its target text; any other type with a link becomes a hard link
        // to the named member.
        if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.link.constData());
        else if (!e.link.isEmpty())
            archive_entry_set_hardlink(entry, e.link.constData());
        // Only regular files carry data; folders, links and special files get size 0 and no data
        // write.
        archive_entry_set_size(entry, e.type == AE_IFREG ? e.content.size() : 0);
        archive_write_header(writer, entry);
        if (e.type == AE_IFREG)
            archive_write_data(writer, e.content.constData(), size_t(e.content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(qsizetype(used));
    return out;
}

bool Write(const QString& path, const QByteArray& data) {
    // The parent folders are made first; the result is true only when the whole of data was
    // written.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray Read(const QString& path) {
    QFile file(path);
    // A missing or unreadable file reads as empty, which callers treat as no pid yet or no log.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below folder, relative, with its content.
QMap<QString, QByteArray> Tree(const QString& folder) {
    QMap<QString, QByteArray> tree;
    // Hidden files are included, so dot files such as .tzo-install take part in every comparison.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Keys are relative to folder, e.g. "bin/tzo", so trees under different roots compare
        // equal.
        tree[QDir(folder).relativeFilePath(file)] = Read(file);
    }
    return tree;
}

// The process id of a running copy of the program file, as text; empty when none runs.
// prefix: only a process of the test that uses that prefix, not one an earlier case left.
QString RunningProgram(const QString& file, const QString& prefix = {}) {
    // The environment entry must match whole, e.g. TZO_PREFIX=/tmp/p, among the NUL-separated
    // entries of /proc/<pid>/environ.
    const QByteArray own = "TZO_PREFIX=" + prefix.toUtf8();
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        // Names in /proc that are not numbers give 0 and are skipped; the exe link must resolve to
        // exactly this file.
        if (pid.toInt() <= 0 || QFileInfo("/proc/" + pid + "/exe").symLinkTarget() != file)
            continue;
        QFile environment("/proc/" + pid + "/environ");
        // When the environ file cannot be read, the process counts only if no prefix was asked
        // for.
        if (prefix.isEmpty() || (environment.open(QIODevice::ReadOnly) &&
                                 environment.readAll().split('\0').contains(own)))
            return pid;
    }
    return {};
}

// No copy of the changer runs for the prefix, on three looks 100 ms apart: one look at /proc
// can come out empty while the changer is still to come (under load a look found none, and
// 50 ms later the changer again), and the case would go on while it works.
bool ChangerGone(const QString& changer, const QString& prefix) {
    for (int look = 0; look < 3; ++look) {
        if (!RunningProgram(changer, prefix).isEmpty())
            return false;
        QTest::qWait(100);
    }
    // Reached only after three empty looks, some 300 ms in all.
    return true;
}

// The resident memory of this process.
qint64 ResidentBytes() {
    QFile status("/proc/self/statm");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm counts resident pages, so e.g. 5000 pages of 4096 bytes give
    // 20480000 bytes; 0 when the file cannot be read.
    return status.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The program a default release carries; happyPath compares the staged file with it.
const QByteArray kNewProgram = "#!/bin/sh\necho new\n";

// The other local user of the machine, by number: no account is needed to be someone else.
constexpr uint kOtherUser = 4242;

// Runs a command as the other user; true when it succeeded.
bool AsOtherUser(const QStringList& command) {
    QProcess process;
    // setpriv sets real and effective user and group to 4242, the value of kOtherUser, and drops
    // the supplementary groups before running the command.
    process.start("setpriv",
                  QStringList{"--reuid=4242", "--regid=4242", "--clear-groups"} + command);
    // A crash, a run longer than 20 s or a nonzero exit all count as failure.
    return process.waitForFinished(20'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// What the server publishes; each test changes one thing.
struct Release {
    // The product named in the version file; refused sets another to reach the other-product
    // refusal.
    QByteArray product = "tzo";
    // Compared with the highest serial the client has kept in its state folder; a release with a
    // lower one is refused.
    quint64 serial = 7;
    QByteArray version = "1.1.0";
    // Thirty days ahead, so a default release has not expired; refused moves it a minute into the
    // past.
    QDateTime expires = QDateTime::currentDateTimeUtc().addDays(30);
    // Null means key_, the key every Client trusts; otherKey_ here gives a signature the client
    // cannot check.
    const Keys* versionKey = nullptr;
    const Keys* packageKey = nullptr;
    QByteArray packageVersionSigned; // the version named in the package signature
    // A default package holds the install marker and a program with mode 0755.
    QByteArray package =
        Tar({{".tzo-install", AE_IFREG, ""}, {"tzo", AE_IFREG, kNewProgram, {}, 0755}});
    // The tamper flags change a file after its signature was made, so the published signature
    // stays that of the original bytes.
    bool tamperVersionFile = false;
    bool tamperPackage = false;
    // When false, the signature file is not written at all, so the client finds it missing rather
    // than wrong.
    bool versionSignature = true;
    bool packageSignature = true;
    // Where the version file says the package is; empty: beside it.
    QByteArray packageUrl;
    // The trusted comment of the version file's signature; empty: the one a release has.
    QByteArray versionComment;
    // The format the version file declares; refused publishes 2 to reach the unparsable refusal.
    QByteArray format = "1";
    // Added to the package's size in the version file.
    qint64 announcedSizeDelta = 0;
};

} // namespace

class TestUpdateAgent : public QObject {
    Q_OBJECT
  private:
    // Each of these is made in init and dropped in cleanup, so every case starts from an empty
    // prefix, folder and server.
    std::unique_ptr<TestPrefix> prefix_;
    // The folder the test server serves; Publish writes into its software subfolder.
    std::unique_ptr<QTemporaryDir> web_;
    std::unique_ptr<TestWebServer> server_;
    // key_ is the one key every Client trusts; otherKey_ is never trusted.
    Keys key_, otherKey_;
    // The program folder inside the prefix, holding the old program and the install marker.
    QString program_;
    // Empty: the changer.sh script that init writes; RunChanger sets the scripted changer build
    // here.
    QString changerPath_;
    QString trusted_;            // the certificates HTTPS trusts; empty: the system's
    bool hangWithClaim_ = false; // RunChanger's broken version takes the claim and hangs

    // The name follows the platform, e.g. tzo-1.1.0-linux-x86_64.tar on an x86_64 machine, and
    // stays at 1.1.0 whatever version a release names.
    QString PackageName() const { return "tzo-1.1.0-" + ThisPlatform() + ".tar"; }

    // Writes version.txt, the package and their .minisig files into the served folder. Both
    // signatures are made before any tampering, and a signature flag left false means its file is
    // never written.
    void Publish(Release r) {
        const QString folder = web_->path() + "/software/";
        const Keys& versionKey = r.versionKey ? *r.versionKey : key_;
        const Keys& packageKey = r.packageKey ? *r.packageKey : key_;
        // The version the package signature's trusted comment names; packageVersionSigned lets a
        // package be signed as another release than the one the version file offers.
        const QByteArray signedVersion =
            r.packageVersionSigned.isEmpty() ? r.version : r.packageVersionSigned;
        const QByteArray platform = ThisPlatform().toUtf8();
        const QByteArray name = PackageName().toUtf8();
        // One key=value per line: format, product, serial, expiry, version, notes, and for this
        // platform the package's url, size and sha256, each of those three keys suffixed with the
        // platform name.
        QByteArray text =
            "format=" + r.format + "\nproduct=" + r.product +
            "\nserial=" + QByteArray::number(r.serial) +
            "\nexpires=" + r.expires.toString(Qt::ISODate).toUtf8() + "\nversion=" + r.version +
            "\nnotes=Neu: alles\nurl." + platform + "=" +
            (r.packageUrl.isEmpty() ? name : r.packageUrl) + "\nsize." + platform + "=" +
            QByteArray::number(r.package.size() + r.announcedSizeDelta) + "\nsha256." + platform +
            "=" + QCryptographicHash::hash(r.package, QCryptographicHash::Sha256).toHex() + "\n";
        // The default trusted comment ties the file to product, serial and name, e.g. "product=tzo
        // serial=7 file=version.txt".
        const QByteArray versionSig = versionKey.Sign(
            text, r.versionComment.isEmpty()
                      ? "product=" + r.product + " serial=" + QByteArray::number(r.serial) +
                            " file=version.txt"
                      : r.versionComment);
        QByteArray package = r.package;
        // The package's trusted comment, e.g. "product=tzo version=1.1.0 platform=linux-x86_64
        // file=tzo-1.1.0-linux-x86_64.tar".
        const QByteArray packageSig =
            packageKey.Sign(package, "product=tzo version=" + signedVersion +
                                         " platform=" + platform + " file=" + name);
        // One letter changed: same length, but no longer the bytes that were signed.
        if (r.tamperVersionFile)
            text.replace("Neu: alles", "Neu: alleS");
        // Flipping the lowest bit of the last byte keeps the size but changes the content, so the
        // announced size still matches and the sha256 does not.
        if (r.tamperPackage)
            package[package.size() - 1] = char(package[package.size() - 1] ^ 1);
        QVERIFY(Write(folder + "version.txt", text));
        QVERIFY(Write(folder + name, package));
        if (r.versionSignature)
            QVERIFY(Write(folder + "version.txt.minisig", versionSig));
        if (r.packageSignature)
            QVERIFY(Write(folder + name + ".minisig", packageSig));
    }

    // The package's transfer ends early only through the stall guard unless a test says otherwise.
    std::unique_ptr<UpdateClient> Client(TransferLimits package = {0, 60'000, 1000, 1024},
                                         QString server = {}) {
        // Each client trusts key_ alone, keeps cache and state inside the prefix, and is told the
        // product, server and version file as a run of the window would tell it.
        UpdateClientSettings settings;
        settings.keys = {key_.Public()};
        settings.cacheFolder = prefix_->HostPath("cache");
        settings.stateFolder = prefix_->HostPath("state");
        settings.changerPath =
            changerPath_.isEmpty() ? prefix_->HostPath("changer.sh") : changerPath_;
        // The start limit the changer gets; the hanging-release case waits 1700 ms to be past it.
        settings.changerStartLimitMs = 1500;
        settings.smallFile = {16 * 1024, 5000, 1000, 1};
        // Empty unless the case set a certificate file; the HTTPS case sets one between its
        // checks.
        settings.trustedCertificates = trusted_;
        settings.package = package;
        auto client = std::make_unique<UpdateClient>(settings);
        QString product = "tzo", file = "/software/version.txt";
        // An empty server means the loopback test server; other cases pass the endless, hostile or
        // HTTPS server.
        if (server.isEmpty())
            server = server_->Url();
        client->SetProduct(product);
        client->SetServer(server);
        client->SetVersionFile(file);
        return client;
    }

    // Stages a release whose new version is good (confirms itself) or broken (hangs at start)
    // through our component and the changer's test build, stopped at a step when asked, hands
    // over as the program does and waits until the changer and the new version have settled.
    void RunChanger(bool good, const QString& stop, QMap<QString, QByteArray>& update,
                    const std::function<void(const QString& staged)>& beforeGo = {}) {
        // Every new version writes its pid here as its first step, so the test can find and end
        // it.
        const QByteArray pidFile = QFile::encodeName(prefix_->HostPath("trial.pid"));
        // Three versions: the good one execs this test binary in the new-version role with the
        // folder and the confirmation file; with hangWithClaim_ set, one that execs the
        // claim-and-hang role; otherwise a script that sleeps 30 s and never confirms.
        const QByteArray newProgram =
            good ? "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec env TZO_TEST_ROLE=new-version '" +
                       QFile::encodeName(QCoreApplication::applicationFilePath()) +
                       "' \"$(dirname \"$0\")\" '" +
                       QFile::encodeName(prefix_->HostPath("trial.confirmed")) + "'\n"
            : hangWithClaim_
                ? "#!/bin/sh\necho $$ > '" + pidFile +
                      "'\nexec env TZO_TEST_ROLE=claim-and-hang '" +
                      QFile::encodeName(QCoreApplication::applicationFilePath()) + "'\n"
                : "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 30\n";
        // The tree the package unpacks to, which cases compare the program folder with after a
        // kept update.
        update = {{".tzo-install", ""}, {"tzo", newProgram}};
        Release r;
        r.package = Tar({{".tzo-install", AE_IFREG, ""}, {"tzo", AE_IFREG, newProgram, {}, 0755}});
        Publish(r);
        const QString changer = TZO_BINARY_DIR "/tests/tzo-changer-scripted";
        // From here on Client() hands the scripted changer build to the client.
        changerPath_ = changer;
        // The changer inherits this environment, so RunningProgram and ChangerGone can tell its
        // process from those of other cases.
        qputenv("TZO_PREFIX", prefix_->Path().toUtf8());
        // The scripted changer stops at the named step by the named signal, given as the step, a
        // colon and the signal's number.
        if (!stop.isEmpty())
            qputenv("TZO_TEST_CHANGER_STOP", stop.toUtf8());
        auto client = Client();
        QString version = "1.0.2";
        const bool found = Check(*client, version);
        // StartUpdate only follows a successful download; beforeGo may alter the staged folder in
        // between, after the checks and before the changer is told to go.
        if (found && client->DownloadUpdate()) {
            if (beforeGo)
                beforeGo(StagedFolder());
            client->StartUpdate();
        }
        // The client goes as the program would end after StartUpdate; the environment is then
        // cleared so later cases start no changer with it.
        client.reset();
        qunsetenv("TZO_TEST_CHANGER_STOP");
        qunsetenv("TZO_PREFIX");
        // Checked only after the environment is cleared, so a failed check here does not leave the
        // stop variable set for the next case.
        QVERIFY(found);
        // On a busy machine (a sanitizer build, two tests at once) its end can take a while.
        QTRY_VERIFY_WITH_TIMEOUT(ChangerGone(changer, prefix_->Path()), 60'000);
        // A killed changer lets go of the update lock a moment after its program file.
        auto lockFree = [&] {
            // A negative value means another holds the lock; a lock taken here is released at
            // once.
            const int lock = folderswap::TryLockUpdate(program_.toStdString());
            folderswap::Unlock(lock);
            return lock >= 0;
        };
        QTRY_VERIFY(lockFree());
        // A new version the changer started (it recorded itself in the journal before it ran)
        // has noted its process by now or is about to.
        if (const auto journal = folderswap::ReadJournal(program_.toStdString());
            journal && journal->trialPid > 0)
            QTRY_VERIFY(!Read(QString::fromUtf8(pidFile)).trimmed().isEmpty());
        // A good new version that outlived its killed changer confirms itself.
        if (good && stop == "started:" + QString::number(SIGKILL))
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(prefix_->HostPath("trial.confirmed")),
                                     10'000);
        // Read after the waits above: the pid of the version the changer started on trial, or
        // empty when none ran.
        const QString pid = QString::fromUtf8(Read(QString::fromUtf8(pidFile)).trimmed());
        auto alive = [&] {
            // A zombie shows ") Z" after its command name in /proc/<pid>/stat, so it counts as
            // ended.
            return !pid.isEmpty() && QFileInfo::exists("/proc/" + pid) &&
                   !Read("/proc/" + pid + "/stat").contains(") Z");
        };
        // The claim-and-hang version is left running, so the case can see its claim and check that
        // the next start ends it.
        if (hangWithClaim_)
            return;
        if (alive())
            kill(pid.toInt(), SIGKILL);
        QTRY_VERIFY(!alive());
    }

    // The process of the new version on trial, while it runs.
    QString RunningTrial() const {
        // The same pid file RunChanger's versions write; a zombie counts as not running.
        const QString pid = QString::fromUtf8(Read(prefix_->HostPath("trial.pid")).trimmed());
        return !pid.isEmpty() && QFileInfo::exists("/proc/" + pid) &&
                       !Read("/proc/" + pid + "/stat").contains(") Z")
                   ? pid
                   : QString();
    }

    // A server of endless chunks in a process of its own, so that it sends as fast as the
    // network takes it; gives its address.
    QString StartEndlessServer(QProcess& process) {
        // -u keeps python's output unbuffered, so the port the script prints as its first line
        // arrives at once.
        process.start("python3", {"-u", TZO_FIXTURES "/endless-chunks.py"});
        if (!process.waitForReadyRead(20'000))
            return {};
        return "http://127.0.0.1:" + QString::fromUtf8(process.readLine().trimmed());
    }

    bool Check(UpdateClient& client, QString& version) {
        // Every check names the same Windows-style program file; the version passed in is what the
        // release is compared with, and it is overwritten with the offered one.
        return client.CheckForUpdate("C:\\Programme\\TZO\\tzo.exe", version);
    }

    // Nothing left behind: no partial or kept package, no staged folder, the program as it was.
    void VerifyNothingInstalled() {
        // Every file in the cache but the two logs must be gone; the negative look-ahead keeps
        // exactly tzo-changer.log and tzo-update.log out of the list.
        QCOMPARE(QDir(prefix_->HostPath("cache"))
                     .entryList(QDir::Files | QDir::Hidden)
                     .filter(QRegularExpression("^(?!tzo-changer\\.log$|tzo-update\\.log$)")),
                 QStringList());
        QCOMPARE(Leftovers(), QStringList());
        // The program folder must still hold exactly what init wrote.
        QCOMPARE(Tree(program_), (QMap<QString, QByteArray>{{".tzo-install", ""},
                                                            {"tzo", "#!/bin/sh\necho old\n"}}));
    }

    // What an update put beside the program folder: staged folders and the journal.
    QStringList Leftovers() const {
        const QString name = QFileInfo(program_).fileName();
        // Both patterns are matched beside the program folder, e.g. TZO.staged-* and
        // TZO.update-journal for a folder named TZO.
        return QDir(QFileInfo(program_).path())
            .entryList({name + ".staged-*", name + ".update-journal"},
                       QDir::AllEntries | QDir::Hidden);
    }
    // The update log's lines.
    QList<QByteArray> LogLines() const {
        // Empty lines, including the one after the last newline, are dropped, so one failure gives
        // one entry.
        QList<QByteArray> lines = Read(prefix_->HostPath("cache/") + kUpdateLog).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

    QString StagedFolder() const {
        const QStringList staged =
            QDir(QFileInfo(program_).path())
                .entryList({QFileInfo(program_).fileName() + ".staged-*"}, QDir::Dirs);
        // Empty when there is none or more than one, so two staged folders show as a failure
        // rather than a choice.
        return staged.size() == 1 ? QFileInfo(program_).path() + "/" + staged[0] : QString();
    }

  private slots:
    void init() {
        prefix_ = std::make_unique<TestPrefix>();
        web_ = std::make_unique<QTemporaryDir>();
        server_ = std::make_unique<TestWebServer>(web_->path());
        program_ = prefix_->HostPath("drive_c/Programme/TZO");
        QVERIFY(Write(program_ + "/tzo", "#!/bin/sh\necho old\n"));
        QVERIFY(Write(program_ + "/.tzo-install", ""));
        // The changer script notes its pid and arguments beside itself, prints ready, then copies
        // whatever it is sent into changer.input until its input closes.
        QVERIFY(Write(prefix_->HostPath("changer.sh"),
                      "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/changer.pid\"\n"
                      "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/changer.args\"\n"
                      "echo ready\nexec cat > \"$(dirname \"$0\")/changer.input\"\n"));
        // Owner-only read, write and execute; the client must be able to run the script.
        QFile::setPermissions(prefix_->HostPath("changer.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void cleanup() {
        // The trial noted in trial.pid is ended first, then any process whose program lies in the
        // prefix.
        if (const QString trial = RunningTrial(); !trial.isEmpty())
            kill(trial.toInt(), SIGKILL);
        // A case that failed half-way leaves the versions it started running.
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs))
            if (pid.toInt() > 0 && QFileInfo("/proc/" + pid + "/exe")
                                       .symLinkTarget()
                                       .startsWith(prefix_->Path() + "/"))
                kill(pid.toInt(), SIGKILL);
        // Member state a case may change is reset; the server goes before the folder it serves,
        // and the prefix last.
        hangWithClaim_ = false;
        changerPath_.clear();
        trusted_.clear();
        server_.reset();
        web_.reset();
        prefix_.reset();
    }

    void happyPath() {
        // A default release: version 1.1.0, serial 7, both files signed by key_.
        Publish({});
        auto client = Client();
        QString version = "1.0.2";
        QVERIFY(Check(*client, version));
        QCOMPARE(version, "1.1.0");
        QCOMPARE(client->Status(), UpdateStatus::Found);
        QVERIFY(client->DownloadUpdate());
        QCOMPARE(client->Status(), UpdateStatus::Progress);
        // A completed download shows the bar full, value equal to maximum.
        QCOMPARE(client->ProgressValue(), int16_t(client->ProgressMax()));
        // Unpacked, checked and handed to the prepared changer; the download is not kept.
        QCOMPARE(QDir(prefix_->HostPath("cache")).entryList(QDir::Files),
                 QStringList{"tzo-changer.log"});
        const QList<QByteArray> args = Read(prefix_->HostPath("changer.args")).split('\n');
        // The changer gets the program folder and the program name as its first two arguments.
        QCOMPARE(args.mid(0, 2), (QList<QByteArray>{program_.toUtf8(), "tzo"}));
        const QString stagedFolder = StagedFolder();
        QVERIFY(!stagedFolder.isEmpty());
        const QMap<QString, QByteArray> staged = Tree(stagedFolder);
        QCOMPARE(staged.value("tzo"), kNewProgram);
        // The staged folder carries the marker tying it to the folder it was made for.
        QVERIFY(staged.contains(folderswap::kMarker));
        QVERIFY(QFileInfo(stagedFolder + "/tzo").isExecutable());
        const auto journal = folderswap::ReadJournal(program_.toStdString());
        QVERIFY(journal);
        QCOMPARE(journal->staged, stagedFolder.toStdString());
        // The journal's manifest still matches the staged files.
        QVERIFY(folderswap::MatchesManifest(*journal));
        // Nothing is sent to the changer before StartUpdate.
        QVERIFY(Read(prefix_->HostPath("changer.input")).isEmpty());

        client->StartUpdate();
        QCOMPARE(client->Status(), UpdateStatus::Installing);
        client.reset();
        // After StartUpdate and the client's end, the changer has read exactly "go" and a newline.
        QTRY_COMPARE(Read(prefix_->HostPath("changer.input")), "go\n");
    }

    // What an earlier run left of a download (killed while it unpacked) goes at the next
    // download; a download another run holds, and files not named as ours, stay.
    void staleDownloadsGo() {
        Publish({});
        const QString cache = prefix_->HostPath("cache");
        // A partial download of another version that no one holds: it must go.
        QVERIFY(Write(cache + "/tzo-1.0.9-linux-x86_64.tar.AbC123.part", QByteArray(100'000, 'x')));
        QVERIFY(Write(cache + "/tzo-1.1.0-linux-x86_64.tar.XyZ789.part", "in Arbeit"));
        // A file of the user's whose name is not that of a download, though it ends in .part.
        QVERIFY(Write(cache + "/notizen.part", "des Nutzers"));
        // Opened and locked with an exclusive flock, as a running download holds its partial file;
        // it must survive the clean-up.
        const int held =
            open(QFile::encodeName(cache + "/tzo-1.1.0-linux-x86_64.tar.XyZ789.part").constData(),
                 O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(flock(held, LOCK_EX | LOCK_NB), 0);
        const auto client = Client();
        QString version = "1.0.2";
        QVERIFY(Check(*client, version));
        QVERIFY(client->DownloadUpdate());
        // The lock ends with the descriptor, after the download has run.
        close(held);
        // Of the three, only the unheld 1.0.9 partial file is gone.
        QCOMPARE(QDir(cache).entryList({"*.part"}, QDir::Files),
                 (QStringList{"notizen.part", "tzo-1.1.0-linux-x86_64.tar.XyZ789.part"}));
    }

    // The window stays live during the transfers: a timer polls the status meanwhile.
    void eventsRunWhileWorking() {
        Publish({});
        const auto client = Client();
        QList<UpdateStatus> seen;
        QTimer poll;
        // An interval of 0 fires whenever the event loop runs, so entries here prove the client
        // ran events during Check and DownloadUpdate; only changes of status are recorded.
        connect(&poll, &QTimer::timeout, [&] {
            if (seen.isEmpty() || seen.last() != client->Status())
                seen << client->Status();
        });
        poll.start(0);
        QString version = "1.0.2";
        QVERIFY(Check(*client, version));
        QVERIFY(client->DownloadUpdate());
        QVERIFY(seen.contains(UpdateStatus::Searching));
        QVERIFY(seen.contains(UpdateStatus::Downloading));
        QVERIFY(seen.contains(UpdateStatus::Progress));
        // Downloading must come before Progress in the order seen.
        QVERIFY(seen.indexOf(UpdateStatus::Downloading) < seen.indexOf(UpdateStatus::Progress));
    }

    // The update run of the window with our component: the status line follows the run, and
    // the program ends after handing over to the changer.
    void updateRunWithOurComponent() {
        Publish({});
        seams::SetModuleFileName((program_ + "/tzo").toStdString());
        // The factory builds a fresh client at the test server for each run the window starts.
        SetUpdateAgentFactory([this] { return std::make_shared<AtTestServer>(Client()); });
        Form1 f;
        ConnectEvents(f);
        QStringList shown;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (shown.isEmpty() || shown.last() != f.lblInfo->text())
                shown << f.lblInfo->text();
        });
        watch.start(0);
        seams::QueueAnswer(IDYES);
        seams::QueueAnswer(IDOK);
        // True when the run ended the process after the restart notice.
        const bool ended = RunTrappingExit([&] { cmdUpdate_Click(f); }).has_value();
        // The seams are reset before the checks, so a failing check leaves no factory or module
        // name for the next case.
        SetUpdateAgentFactory({});
        seams::SetModuleFileName({});
        QVERIFY(ended);
        QVERIFY2(shown.contains("Update gefunden "), qPrintable(shown.join('|')));
        // Both files of the download show up, e.g. "Download läuft, 3 kB OK", a real line break,
        // then "(Datei 1 von 2)".
        QVERIFY2(shown.filter(QRegularExpression(
                                  "^Download läuft, \\d+ kB OK \n \\(Datei [12] von 2\\)$"))
                         .size() > 0,
                 qPrintable(shown.join('|')));
        // The changer started by the hand-over writes its arguments, so their file appears.
        QTRY_VERIFY(QFileInfo::exists(prefix_->HostPath("changer.args")));
    }

    // The changer killed while the restart box is open: after "OK" the program says that the
    // update failed and runs on; what was staged goes, and the log says why.
    void changerGoneWhileTheRestartBoxIsOpen() {
        Publish({});
        seams::SetModuleFileName((program_ + "/tzo").toStdString());
        SetUpdateAgentFactory([this] { return std::make_shared<AtTestServer>(Client()); });
        Form1 f;
        ConnectEvents(f);
        // The hook runs as each box is shown; at the restart notice it kills the changer and waits
        // until the process is gone or a zombie, before the OK answer is taken.
        seams::OnMessageBox([&](const seams::MessageBoxCall& box) {
            if (box.text != "Das Programm wird nun beendet und anschließend neu gestartet.")
                return;
            const QString pid = QString::fromUtf8(Read(prefix_->HostPath("changer.pid")).trimmed());
            QVERIFY(!pid.isEmpty());
            kill(pid.toInt(), SIGKILL);
            QTRY_VERIFY(!QFileInfo::exists("/proc/" + pid) ||
                        Read("/proc/" + pid + "/stat").contains(") Z"));
        });
        seams::QueueAnswer(IDYES);
        seams::QueueAnswer(IDOK);
        // Yes to the question, OK to the restart notice, OK to the failure box.
        seams::QueueAnswer(IDOK);
        const bool ended = RunTrappingExit([&] { cmdUpdate_Click(f); }).has_value();
        seams::OnMessageBox({});
        SetUpdateAgentFactory({});
        seams::SetModuleFileName({});
        QVERIFY(!ended);
        QCOMPARE(QString::fromStdString(seams::MessageBoxCalls().back().text),
                 "Das Update ist fehlgeschlagen.");
        const QList<QByteArray> log = LogLines();
        // One line in the update log, with the status code and the hand-over reason.
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(" 104 hand-over: "), log[0].constData());
        VerifyNothingInstalled();
        // The lock is free for the next run.
        const int lock = folderswap::TryLockUpdate(program_.toStdString());
        QVERIFY(lock >= 0);
        folderswap::Unlock(lock);
    }

    void changerCannotStart() {
        Publish({});
        // Without the changer script the download fails before anything is staged.
        QVERIFY(QFile::remove(prefix_->HostPath("changer.sh")));
        const auto client = Client();
        QString version = "1.0.2";
        QVERIFY(Check(*client, version));
        QVERIFY(!client->DownloadUpdate());
        QCOMPARE(client->Status(), UpdateStatus::ChangerNotLoaded);
        QCOMPARE(client->Failure(), UpdateFailure::ChangerMissing);
        VerifyNothingInstalled();
    }

    void formatStatus() {
        Publish({});
        const auto client = Client();
        QString version = "1.0.2";
        QVERIFY(Check(*client, version));
        QVERIFY(client->DownloadUpdate());
        QString progress = "Download läuft, |1 kB OK \\n (Datei |2 von |3)";
        // Kilobytes over both files of the download.
        const QString served = web_->path() + "/software/" + PackageName();
        // Integer division truncates: e.g. 2500 bytes of package and 300 of signature give 2 kB.
        const qint64 kilobytes =
            (QFileInfo(served).size() + QFileInfo(served + ".minisig").size()) / 1024;
        QVERIFY(kilobytes > 0);
        // |1 becomes the kilobytes, |2 the current file and |3 the count of files, and the two
        // characters \n become a line break.
        QCOMPARE(client->FormatStatus(progress),
                 QStringLiteral("Download läuft, %1 kB OK \n (Datei 2 von 2)").arg(kilobytes));
        // |4 names the last file fetched; after a download that is the package's signature file.
        QString name = "Die Datei |4 wurde nicht gefunden ";
        QCOMPARE(client->FormatStatus(name),
                 "Die Datei " + PackageName() + ".minisig wurde nicht gefunden ");
    }

    // Each refusal is told apart by its reason, though several show the same code; every
    // failed run leaves one line saying why in the update log.
    void refused_data() {
        // fault selects the change refused makes to the release; foundFirst says whether
        // CheckForUpdate still succeeds, so the refusal comes from DownloadUpdate.
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("foundFirst");
        QTest::addColumn<UpdateStatus>("status");
        QTest::addColumn<UpdateFailure>("reason");
        QTest::addColumn<QString>("shownName");

        using S = UpdateStatus;
        using F = UpdateFailure;
        const S corrupt = S::VersionFileCorrupt, failed = S::DownloadFailed;
        // A release that is not newer, the same version or a lower one, is no update and not a
        // failure, so it logs nothing.
        QTest::newRow("not newer") << 0 << false << S::NoNewUpdate << F::None << "";
        QTest::newRow("downgrade") << 1 << false << S::NoNewUpdate << F::None << "";
        QTest::newRow("lower serial") << 2 << false << corrupt << F::VersionSerialLower << "";
        QTest::newRow("expired") << 3 << false << corrupt << F::VersionExpired << "";
        QTest::newRow("other product")
            << 4 << false << S::ProgramNotInVersionFile << F::VersionOtherProduct << "";
        QTest::newRow("version file by another key")
            << 5 << false << corrupt << F::VersionSignature << "";
        QTest::newRow("version file changed") << 6 << false << corrupt << F::VersionSignature << "";
        // The version file's signature is missing, so the status names that file through |4.
        QTest::newRow("version file unsigned")
            << 7 << false << S::FileNotFound << F::NotFound << "version.txt.minisig";
        QTest::newRow("package changed, same size")
            << 8 << true << failed << F::PackageChecksum << "";
        QTest::newRow("package by another key") << 9 << true << failed << F::PackageSignature << "";
        QTest::newRow("old signed package announced as new")
            << 10 << true << failed << F::PackageComment << "";
        // The package's own signature file is missing; no shown name is checked for this row.
        QTest::newRow("package unsigned") << 11 << true << S::FileNotFound << F::NotFound << "";
        QTest::newRow("body cut short") << 12 << true << failed << F::TransferFailed << "";
        QTest::newRow("endless body") << 13 << true << S::DownloadAborted << F::TooBig << "";
        QTest::newRow("trickle") << 14 << true << S::DownloadAborted << F::Stalled << "";
        QTest::newRow("stall") << 15 << true << S::DownloadAborted << F::Stalled << "";
        // Signed as 1.0.9, then the comment rewritten to 1.1.0: the global signature no longer
        // matches, so the refusal is a signature failure, not a comment mismatch as in the row
        // above.
        QTest::newRow("old package, comment rewritten")
            << 16 << true << failed << F::PackageSignature << "";
        QTest::newRow("version file signed as a package")
            << 17 << false << corrupt << F::VersionComment << "";
        QTest::newRow("version file signed with another serial")
            << 18 << false << corrupt << F::VersionComment << "";
        QTest::newRow("version file signed for another product")
            << 19 << false << corrupt << F::VersionComment << "";
        QTest::newRow("version file of another format")
            << 20 << false << corrupt << F::VersionUnparsable << "";
        QTest::newRow("package shorter than announced")
            << 21 << true << failed << F::PackageSize << "";
        // The link entry is refused while unpacking, though the program beside it is runnable.
        QTest::newRow("package with a link") << 22 << true << failed << F::Unpack << "";
        // The program keeps Entry's default mode 0644, so it is not runnable.
        QTest::newRow("package without a runnable program")
            << 23 << true << failed << F::NoProgram << "";
    }

    void refused() {
        QFETCH(int, fault);
        QFETCH(bool, foundFirst);
        QFETCH(UpdateStatus, status);
        QFETCH(UpdateFailure, reason);
        QFETCH(QString, shownName);
        Release r;
        const QString package = "/software/" + PackageName();
        switch (fault) {
        case 0:
            // The same version as the one checked, 1.0.2.
            r.version = "1.0.2";
            break;
        case 1:
            r.version = "1.0.1";
            break;
        case 2:
            // A kept serial of 9, above the release's 7.
            QVERIFY(Write(prefix_->HostPath("state/serial"), "9"));
            break;
        case 3:
            // Expired a minute ago.
            r.expires = QDateTime::currentDateTimeUtc().addSecs(-60);
            break;
        case 4:
            r.product = "xyz";
            break;
        case 5:
            r.versionKey = &otherKey_;
            break;
        case 6:
            r.tamperVersionFile = true;
            break;
        case 7:
            r.versionSignature = false;
            break;
        case 8:
            r.tamperPackage = true;
            break;
        case 9:
            r.packageKey = &otherKey_;
            break;
        case 10:
            // The package signed as 1.0.9 while the version file offers 1.1.0.
            r.packageVersionSigned = "1.0.9";
            break;
        case 11:
            r.packageSignature = false;
            break;
        case 12:
            server_->Break(package, TestWebServer::Fault::CutShort);
            break;
        case 13:
            server_->Break(package, TestWebServer::Fault::Endless);
            break;
        case 14:
            server_->Break(package, TestWebServer::Fault::Trickle);
            break;
        case 15:
            server_->Break(package, TestWebServer::Fault::Stall);
            break;
        case 16:
            r.packageVersionSigned = "1.0.9";
            break;
        case 17:
            // A comment in the package's form placed on the version file.
            r.versionComment = "product=tzo version=1.1.0 platform=" + ThisPlatform().toUtf8() +
                               " file=" + PackageName().toUtf8();
            break;
        case 18:
            // Serial 6 in the comment against 7 in the file.
            r.versionComment = "product=tzo serial=6 file=version.txt";
            break;
        case 19:
            // The right serial but another product.
            r.versionComment = "product=xyz serial=7 file=version.txt";
            break;
        case 20:
            r.format = "2";
            break;
        case 21:
            // One byte more announced than served.
            r.announcedSizeDelta = 1;
            break;
        case 22:
            r.package = Tar({{".tzo-install", AE_IFREG, ""},
                             {"tzo", AE_IFREG, kNewProgram, {}, 0755},
                             {"l", AE_IFLNK, {}, "/etc"}});
            break;
        case 23:
            r.package = Tar({{".tzo-install", AE_IFREG, ""}, {"tzo", AE_IFREG, kNewProgram}});
            break;
        }
        Publish(r);
        QElapsedTimer clock;
        // Every refusal must end within 30 s of this point.
        clock.start();
        // Done after Publish, which signs; the rewrite leaves the global signature over the old
        // comment.
        if (fault == 16) {
            const QString signature = web_->path() + package + ".minisig";
            QVERIFY(Write(signature, Read(signature).replace("version=1.0.9", "version=1.1.0")));
        }
        const auto client = Client();
        QString version = "1.0.2";
        QCOMPARE(Check(*client, version), foundFirst);
        if (foundFirst)
            QVERIFY(!client->DownloadUpdate());
        QCOMPARE(client->Status(), status);
        QCOMPARE(client->Failure(), reason);
        QVERIFY(clock.elapsed() < 30'000);
        const QList<QByteArray> log = LogLines();
        // Any failure writes exactly one line holding the status code, the failure's name and a
        // colon, with the details after.
        if (reason == UpdateFailure::None) {
            QCOMPARE(log, QList<QByteArray>());
        } else {
            QCOMPARE(log.size(), 1);
            QVERIFY2(log[0].contains(" " + QByteArray::number(Code(status)) + " " +
                                     FailureName(reason) + ": "),
                     log[0].constData());
        }
        // Only the rows with a missing signature check the file name the status text shows.
        if (!shownName.isEmpty()) {
            QString text = "Die Datei |4 wurde nicht gefunden ";
            QCOMPARE(client->FormatStatus(text),
                     "Die Datei " + shownName + " wurde nicht gefunden ");
        }
        VerifyNothingInstalled();
        // No refusal ever reaches the changer, so it wrote no arguments.
        QVERIFY(!QFileInfo::exists(prefix_->HostPath("changer.args")));
    }

    void transferTimeOut() {
        Publish({});
        // The trickling package meets limits other than Client's default, and ends as TimedOut
        // rather than as Stalled in refused.
        server_->Break("/software/" + PackageName(), TestWebServer::Fault::Trickle);
        const auto client = Client({0, 1500, 60'000, 0});
        QString version = "1.0.2";
        QVERIFY(Check(*client, version));
        QVERIFY(!client->DownloadUpdate());
        QCOMPARE(client->Status(), UpdateStatus::DownloadAborted);
        QCOMPARE(client->Failure(), UpdateFailure::TimedOut);
        VerifyNothingInstalled();
    }

    // An endless body in chunks, sent as fast as we take it, is capped as any other: little
    // memory, a quick end with 503, and the component is released at once.
    void endlessChunkedBody_data() {
        QTest::addColumn<bool>("package");
        QTest::newRow("version file") << false;
        QTest::newRow("package") << true;
    }
    void endlessChunkedBody() {
        QFETCH(bool, package);
        QProcess endless;
        // An empty address means the server process printed no port within 20 s.
        const QString url = StartEndlessServer(endless);
        QVERIFY(!url.isEmpty());
        Release r;
        // The package row points only the package's URL at the endless server; the version-file
        // row makes that server the whole update server.
        if (package)
            r.packageUrl = (url + "/" + PackageName()).toUtf8();
        Publish(r);
        const qint64 before = ResidentBytes();
        qint64 peak = before;
        QTimer sample;
        // Resident memory is sampled every 10 ms while the run works, keeping the peak.
        connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, ResidentBytes()); });
        sample.start(10);
        QElapsedTimer clock;
        clock.start();
        auto client = Client({1 << 20, 60'000, 15'000, 1}, package ? QString() : url);
        QString version = "1.0.2";
        // The version-file row cannot find an update; the package row finds one and then fails its
        // download.
        QCOMPARE(Check(*client, version), package);
        if (package)
            QVERIFY(!client->DownloadUpdate());
        QCOMPARE(client->Status(), UpdateStatus::DownloadAborted);
        QVERIFY2(clock.elapsed() < 10'000, qPrintable(QString::number(clock.elapsed())));
        // Nothing goes on reading behind the run's back either.
        QTest::qWait(2000);
        clock.restart();
        // Timed so a component still reading the endless body would show in how long its release
        // takes.
        client.reset();
        // Far below the seconds a reader still draining the body took, with room for a busy
        // machine.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        peak = std::max(peak, ResidentBytes());
        // 16 << 20 allows 16 MiB of growth over the starting size.
        QVERIFY2(peak - before <= 16 << 20, qPrintable(QString::number(peak - before)));
        VerifyNothingInstalled();
        // The server process is ended here, after the checks it serves.
        endless.kill();
        endless.waitForFinished();
    }

    // Every shape of an endless reply ends at a limit, for the version file and the package
    // alike, with nothing left behind. (What each takes of memory is measured by
    // bench/transfer-memory.)
    void endlessShapes_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("package");
        QTest::addColumn<UpdateFailure>("reason");
        using F = UpdateFailure;
        // Each shape's expected reason; only the endless header line is a plain transfer failure,
        // the trickle a stall, all others too big.
        const QList<std::pair<const char*, F>> shapes = {{"giant-chunk", F::TooBig},
                                                         {"small-chunks", F::TooBig},
                                                         {"tiny-chunks", F::TooBig},
                                                         {"endless-headers", F::TooBig},
                                                         {"endless-header-line", F::TransferFailed},
                                                         {"trickle", F::Stalled},
                                                         {"gzip", F::TooBig},
                                                         {"no-length", F::TooBig}};
        // Every shape runs once for the version file and once for the package, 16 rows.
        for (bool package : {false, true})
            for (const auto& [shape, reason] : shapes)
                QTest::newRow(qPrintable(
                    QStringLiteral("%1, %2").arg(package ? "package" : "version file", shape)))
                    << QString(shape) << package << reason;
    }
    void endlessShapes() {
        QFETCH(QString, shape);
        QFETCH(bool, package);
        QFETCH(UpdateFailure, reason);
        QProcess hostile;
        hostile.start("python3", {"-u", TZO_FIXTURES "/hostile-server.py"});
        QVERIFY(hostile.waitForReadyRead(20'000));
        const QString url =
            "http://127.0.0.1:" + QString::fromUtf8(hostile.readLine().trimmed()) + "/" + shape;
        Release r;
        if (package)
            r.packageUrl = url.toUtf8();
        Publish(r);
        // For the version-file rows the client's server is the hostile server's origin, and its
        // version file is the shape path.
        auto client = Client({0, 60'000, 1000, 1024},
                             package ? QString() : QUrl(url).adjusted(QUrl::RemovePath).toString());
        QString file = "/" + shape;
        if (!package)
            client->SetVersionFile(file);
        QString version = "1.0.2";
        QCOMPARE(Check(*client, version), package);
        if (package)
            QVERIFY(!client->DownloadUpdate());
        QCOMPARE(client->Failure(), reason);
        // Every reason but TransferFailed is a limit and shows as DownloadAborted; a
        // TransferFailed shows as a failed download or an unloaded version file, by which file it
        // hit.
        const bool limit = reason != UpdateFailure::TransferFailed;
        QCOMPARE(client->Status(), limit     ? UpdateStatus::DownloadAborted
                                   : package ? UpdateStatus::DownloadFailed
                                             : UpdateStatus::VersionFileNotLoaded);
        VerifyNothingInstalled();
        hostile.kill();
        hostile.waitForFinished();
    }

    // The bytes taken from an endless body never pass the cap by more than one read buffer.
    void transferCapHolds_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("in chunks") << true;
        QTest::newRow("without a length") << false;
    }
    void transferCapHolds() {
        QFETCH(bool, chunked);
        QProcess endless;
        // Without chunks the loopback server's Endless fault serves /big; with chunks the python
        // server does.
        QString url = server_->Url() + "/big";
        if (chunked)
            url = StartEndlessServer(endless) + "/big";
        QVERIFY(Write(web_->path() + "/big", "x"));
        server_->Break("/big", TestWebServer::Fault::Endless);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        qint64 seen = 0;
        // An in-memory buffer takes the body so its size can be checked; the callback keeps the
        // last count received.
        const TransferResult result = Fetch(QUrl(url), true, out, {100'000, 60'000, 15'000, 1},
                                            [&](qint64 received) { seen = received; });
        QCOMPARE(result, TransferResult::TooBig);
        QVERIFY(out.size() <= 100'000);
        // With the cap at 100000, the count may reach 100000 plus one kTransferReadBuffer, never
        // more.
        QVERIFY(seen <= 100'000 + kTransferReadBuffer);
        endless.kill();
        endless.waitForFinished();
    }

    // A nested event run that outlasts the stall window after the reply has finished does not
    // turn the finished transfer into an abort.
    void nestedRunLongerThanStallWindow() {
        Publish({});
        const auto client = Client();
        bool nested = false;
        // Queued before Check, so it runs inside the event loop Check spins, and blocks there for
        // 3.5 s.
        QTimer::singleShot(0, [&] {
            nested = true;
            QTest::qWait(3500);
        });
        QString version = "1.0.2";
        QVERIFY(Check(*client, version));
        // Proves the nested run happened inside Check.
        QVERIFY(nested);
        QCOMPARE(client->Status(), UpdateStatus::Found);
    }

    // The highest serial seen is kept, so an older signed file is refused later.
    void serialOnlyRises() {
        Release r;
        // Serial 12 is seen and kept by the first client.
        r.serial = 12;
        Publish(r);
        const auto first = Client();
        QString version = "1.0.2";
        QVERIFY(Check(*first, version));
        // The same release republished with serial 11, below the kept 12.
        r.serial = 11;
        Publish(r);
        const auto second = Client();
        version = "1.0.2";
        QVERIFY(!Check(*second, version));
        QCOMPARE(second->Status(), UpdateStatus::VersionFileCorrupt);
        QCOMPARE(second->Failure(), UpdateFailure::VersionSerialLower);
    }

    void notInstallableDownloadsNothing() {
        Publish({});
        // Without the install marker the folder counts as not updatable.
        QVERIFY(QFile::remove(program_ + "/.tzo-install"));
        const auto client = Client();
        QString version = "1.0.2";
        QVERIFY(Check(*client, version));
        QVERIFY(!client->DownloadUpdate());
        QCOMPARE(client->Status(), UpdateStatus::FolderNotUpdatable);
        QString empty;
        // The client has its own text for this status, shown even for an empty pattern.
        QVERIFY(!client->FormatStatus(empty).isEmpty());
        // The refusal comes before the package is ever requested.
        QVERIFY(!server_->Requests().contains("/software/" + PackageName()));
    }

    void schemes_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("plainAllowed");
        QTest::addColumn<bool>("allowed");
        // plainAllowed opens http only; file and ftp stay refused even with it set.
        QTest::newRow("https") << "https://u.example/v" << false << true;
        QTest::newRow("http refused by default") << "http://u.example/v" << false << false;
        QTest::newRow("http asked for") << "http://u.example/v" << true << true;
        QTest::newRow("file") << "file:///etc/passwd" << true << false;
        QTest::newRow("ftp") << "ftp://u.example/v" << true << false;
    }
    void schemes() {
        QFETCH(QString, url);
        QFETCH(bool, plainAllowed);
        QFETCH(bool, allowed);
        QCOMPARE(SchemeAllowed(QUrl(url), plainAllowed), allowed);
    }

    // A redirect is followed only where the scheme rule allows it.
    void redirects_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("found");
        QTest::addColumn<UpdateStatus>("status");
        QTest::addColumn<UpdateFailure>("reason");
        QTest::newRow("plain to plain, as asked for")
            << "/software/moved.txt" << true << UpdateStatus::Found << UpdateFailure::None;
        QTest::newRow("to a file url")
            << "file:///etc/hostname" << false << UpdateStatus::VersionFileNotLoaded
            << UpdateFailure::SchemeRefused;
        QTest::newRow("to itself, a loop")
            << "/software/version.txt" << false << UpdateStatus::VersionFileNotLoaded
            << UpdateFailure::TransferFailed;
    }
    void redirects() {
        QFETCH(QString, target);
        QFETCH(bool, found);
        QFETCH(UpdateStatus, status);
        QFETCH(UpdateFailure, reason);
        Publish({});
        // The copy under another name serves the same signed bytes, so following the redirect
        // still finds the release.
        QVERIFY(QFile::copy(web_->path() + "/software/version.txt",
                            web_->path() + "/software/moved.txt"));
        server_->Redirect("/software/version.txt", target);
        const auto client = Client();
        QString version = "1.0.2";
        QCOMPARE(Check(*client, version), found);
        QCOMPARE(client->Status(), status);
        QCOMPARE(client->Failure(), reason);
    }

    // Over HTTPS the release is found where the server's certificate is trusted, and only
    // there; a redirect from there to plain HTTP is not followed.
    void httpsToHttpRedirectRefused() {
        QTemporaryDir tlsDir;
        QVERIFY(QProcess::execute("openssl",
                                  {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                   "-keyout", tlsDir.filePath("key.pem"), "-out",
                                   tlsDir.filePath("cert.pem")}) == 0);
        const QSslCertificate certificate(Read(tlsDir.filePath("cert.pem")));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(QSslKey(Read(tlsDir.filePath("key.pem")), QSsl::Ec));
        // A TLS server over the same served folder as the plain one.
        TestWebServer secure(web_->path(), &tls);
        Publish({});

        // With the system's certificates the test's own is not trusted.
        QString version = "1.0.2";
        // trusted_ is still empty here, so only the system's certificates are trusted.
        const auto untrusting = Client({0, 60'000, 1000, 1024}, secure.Url());
        QVERIFY(!Check(*untrusting, version));
        QCOMPARE(untrusting->Status(), UpdateStatus::VersionFileNotLoaded);
        QCOMPARE(untrusting->Failure(), UpdateFailure::TransferFailed);

        // The client trusts the test certificate as it trusts the system's.
        trusted_ = tlsDir.filePath("cert.pem");
        version = "1.0.2";
        QVERIFY(Check(*Client({0, 60'000, 1000, 1024}, secure.Url()), version));

        // The secure server now redirects version.txt to the same file on the plain server.
        secure.Redirect("/software/version.txt", server_->Url() + "/software/version.txt");
        const auto client = Client({0, 60'000, 1000, 1024}, secure.Url());
        version = "1.0.2";
        QVERIFY(!Check(*client, version));
        QCOMPARE(client->Status(), UpdateStatus::VersionFileNotLoaded);
        QCOMPARE(client->Failure(), UpdateFailure::SchemeRefused);
        // The plain server saw no request, so the redirect was refused before it was followed.
        QVERIFY(server_->Requests().isEmpty());
    }

    void unpack_data() {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<bool>("ok");
        // "./a" is a plain relative name and is accepted with the rest.
        QTest::newRow("files and folders")
            << QList<Entry>{{"bin", AE_IFDIR}, {"bin/tzo", AE_IFREG, "x"}, {"./a", AE_IFREG, "y"}}
            << true;
        QTest::newRow("dot-dot") << QList<Entry>{{"../evil", AE_IFREG, "x"}} << false;
        QTest::newRow("dot-dot inside") << QList<Entry>{{"a/../../evil", AE_IFREG, "x"}} << false;
        QTest::newRow("absolute") << QList<Entry>{{"/tmp/evil", AE_IFREG, "x"}} << false;
        QTest::newRow("symlink") << QList<Entry>{{"l", AE_IFLNK, {}, "/etc"}} << false;
        QTest::newRow("hard link")
            << QList<Entry>{{"a", AE_IFREG, "x"}, {"b", AE_IFREG, {}, "a"}} << false;
        QTest::newRow("fifo") << QList<Entry>{{"f", AE_IFIFO}} << false;
        QTest::newRow("device") << QList<Entry>{{"d", AE_IFCHR}} << false;
        // Four entries against the limit of 3 that unpack passes.
        QTest::newRow("too many entries")
            << QList<Entry>{{"a", AE_IFREG}, {"b", AE_IFREG}, {"c", AE_IFREG}, {"d", AE_IFREG}}
            << false;
        // 2000 bytes against the limit of 1000 that unpack passes.
        QTest::newRow("too big") << QList<Entry>{{"a", AE_IFREG, QByteArray(2000, 'x')}} << false;
        // An empty archive is refused as well.
        QTest::newRow("empty") << QList<Entry>{} << false;
    }
    void unpack() {
        QFETCH(QList<Entry>, entries);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        QVERIFY(Write(dir.filePath("p.tar"), Tar(entries)));
        // A size limit of 1000 bytes and a limit of 3 entries.
        QCOMPARE(UnpackPackage(dir.filePath("p.tar"), dir.filePath("out"), 1000, 3), ok);
        // A refused package leaves no output folder behind.
        QCOMPARE(QFileInfo::exists(dir.filePath("out")), ok);
        // Nothing lands beside the archive, where ../evil would point from out.
        QVERIFY(!QFileInfo::exists(dir.filePath("evil")));
    }

    void signatureChecks_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("as signed") << 0 << true;
        QTest::newRow("legacy kind") << 1 << false;
        QTest::newRow("another key") << 2 << false;
        QTest::newRow("comment changed") << 3 << false;
        QTest::newRow("other data") << 4 << false;
        QTest::newRow("signature line garbled") << 5 << false;
        QTest::newRow("line missing") << 6 << false;
        QTest::newRow("key id of ours, signed by another") << 7 << false;
    }
    void signatureChecks() {
        QFETCH(int, change);
        QFETCH(bool, accepted);
        QByteArray data = "format=1\n";
        // impostor: otherKey_'s key pair under key_'s id, for change 7.
        Keys impostor = otherKey_;
        std::copy(std::begin(key_.id), std::end(key_.id), impostor.id);
        const Keys& signer = change == 2 ? otherKey_ : change == 7 ? impostor : key_;
        // Change 1 signs the raw data, the legacy kind.
        QByteArray signature = signer.Sign(data, "c=1", change == 1);
        QList<QByteArray> lines = signature.split('\n');
        // Index 2 is the trusted comment, changed after the global signature was made.
        if (change == 3)
            lines[2] = "trusted comment: c=2";
        // The data changes after signing, so the prehash differs.
        if (change == 4)
            data += "x";
        // Base64 character 5 encodes parts of bytes 3 and 4 of the line, both inside the key id
        // that follows the two-byte kind.
        if (change == 5)
            lines[1][5] = lines[1][5] == 'A' ? 'B' : 'A';
        // Index 3 is the global signature.
        if (change == 6)
            lines.removeAt(3);
        minisign::Prehash hash;
        hash.Add(data.constData(), size_t(data.size()));
        // Verified against key_ alone, as the client would; the result is the trusted comment on
        // success.
        const auto comment = minisign::Verify(hash.Final(), lines.join('\n'), {key_.Public()});
        QCOMPARE(bool(comment), accepted);
        if (accepted)
            QCOMPARE(*comment, "c=1");
    }

    void recovery_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("newKept");
        QTest::newRow("nothing of ours, a folder of the user's named .staged") << "none" << false;
        QTest::newRow("cut off while staging") << "staged" << false;
        QTest::newRow("cut off before the new version confirmed itself") << "trial" << false;
        QTest::newRow("cut off after the new version confirmed itself") << "swapped" << true;
        QTest::newRow("a damaged journal") << "damaged" << false;
    }
    // The start-up recovery: what a cut-off update left is finished or undone, and only what
    // the journal records as ours is removed.
    void recovery() {
        QFETCH(QString, left);
        QFETCH(bool, newKept);
        // A folder of the user's whose name looks like a staged folder but has no suffix; recovery
        // must leave it in every row.
        const QString users = program_ + ".staged";
        QVERIFY(Write(users + "/mine.txt", "des Nutzers"));
        const QMap<QString, QByteArray> old = Tree(program_);
        folderswap::Journal journal;
        journal.folder = program_.toStdString();
        journal.staged = folderswap::NewStagedFolder(journal.folder);
        journal.token = folderswap::NewToken();
        // Only the staged row records the staging state; every other row records a trial.
        journal.state = left == "staged" ? "staging" : "trial";
        const QString staged = QString::fromStdString(journal.staged);
        if (left != "none") {
            QVERIFY(folderswap::WriteJournal(journal));
            QVERIFY(Write(staged + "/tzo", kNewProgram));
            // The marker holds the program folder in hex and the journal's token, one per line.
            QVERIFY(Write(staged + "/" + folderswap::kMarker,
                          QByteArray::fromStdString(journal.folder).toHex() + "\n" +
                              QByteArray::fromStdString(journal.token) + "\n"));
        }
        if (left == "swapped") {
            // The swapped row exchanges the folders and marks the journal, as a confirmed update
            // would leave them.
            QVERIFY(folderswap::Exchange(journal.folder, journal.staged));
            QVERIFY(folderswap::Swapped(journal));
        }
        // A journal of one byte that cannot be read as a journal.
        if (left == "damaged")
            QVERIFY(Write(QString::fromStdString(folderswap::JournalFile(journal.folder)), "x"));

        folderswap::RecoverInterruptedUpdate(program_.toStdString());
        QCOMPARE(Tree(users), (QMap<QString, QByteArray>{{"mine.txt", "des Nutzers"}}));
        QCOMPARE(Tree(program_), newKept ? (QMap<QString, QByteArray>{{"tzo", kNewProgram}}) : old);
        // With a damaged journal only the staged folder stays, since nothing proves it is ours;
        // every other row leaves nothing beside the program folder.
        QCOMPARE(Leftovers(),
                 left == "damaged" ? QStringList{QFileInfo(staged).fileName()} : QStringList());
    }

    // Another local user who may write where the program folder lies plants a link in the
    // place of the journal or the lock, pointing at the victim's file, or holds the lock file:
    // the victim's update refuses with a status of its own and writes through nothing, and the
    // start-up recovery leaves it all alone. Where the parent is writable by others without the
    // sticky bit, the update refuses before it looks.
    void placeOfOtherUsers_data() {
        QTest::addColumn<int>("parentMode");
        QTest::addColumn<bool>("parentOthers"); // the parent belongs to the other user
        QTest::addColumn<QString>("plant");     // journal or lock, as a link or a file
        QTest::addColumn<UpdateStatus>("status");
        QTest::addColumn<UpdateFailure>("reason");
        using S = UpdateStatus;
        using F = UpdateFailure;
        // Rows with a parent of 0777 or of the other user's expect FolderShared, whatever is
        // planted.
        QTest::newRow("parent 0777") << 0777 << false << "" << S::FolderShared << F::FolderShared;
        QTest::newRow("parent 0777, journal planted as a link")
            << 0777 << false << "journal link" << S::FolderShared << F::FolderShared;
        QTest::newRow("parent another user's")
            << 0755 << true << "" << S::FolderShared << F::FolderShared;
        QTest::newRow("parent 1777, journal planted as a link")
            << 01777 << false << "journal link" << S::ForeignFiles << F::ForeignFiles;
        QTest::newRow("parent 1777, lock planted as a link")
            << 01777 << false << "lock link" << S::ForeignFiles << F::ForeignFiles;
        QTest::newRow("parent 1777, lock held as the other user's file")
            << 01777 << false << "lock file" << S::ForeignFiles << F::ForeignFiles;
        // A sticky parent with nothing planted lets the update run to the end.
        QTest::newRow("parent 1777, nothing planted")
            << 01777 << false << "" << S::Progress << F::None;
    }
    void placeOfOtherUsers() {
        QFETCH(int, parentMode);
        QFETCH(bool, parentOthers);
        QFETCH(QString, plant);
        QFETCH(UpdateStatus, status);
        QFETCH(UpdateFailure, reason);
        // Without setpriv no process can act as the other user.
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("setpriv is missing (util-linux)");
        Publish({});
        const QString parent = QFileInfo(program_).path();
        const QString victim = prefix_->HostPath("docs/wichtig.txt");
        QVERIFY(Write(victim, "wichtig"));
        // The other user reaches the folder as a user of a shared folder would.
        for (const QString& folder : {prefix_->Path(), prefix_->HostPath("drive_c")})
            QVERIFY(chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(chmod(QFile::encodeName(parent).constData(), mode_t(parentMode)) == 0);
        // Changing the owner needs privileges the test must have.
        if (parentOthers)
            QVERIFY(chown(QFile::encodeName(parent).constData(), kOtherUser, kOtherUser) == 0);
        const QString planted =
            plant.startsWith("journal")
                ? QString::fromStdString(folderswap::JournalFile(program_.toStdString()))
                : QString::fromStdString(folderswap::LockFile(program_.toStdString()));
        if (!plant.isEmpty()) {
            // Planting needs the parent writable by others; every row with a plant has that bit.
            QVERIFY(parentMode & 0002);
            QVERIFY(AsOtherUser(plant.endsWith("link") ? QStringList{"ln", "-s", victim, planted}
                                                       : QStringList{"touch", planted}));
        }

        const auto client = Client();
        QString version = "1.0.2";
        QVERIFY(Check(*client, version));
        // The download succeeds only in the row without a refusal.
        QCOMPARE(client->DownloadUpdate(), reason == UpdateFailure::None);
        QCOMPARE(client->Status(), status);
        QCOMPARE(client->Failure(), reason);
        if (reason != UpdateFailure::None) {
            QString empty;
            // A refusal shows the client's own text for its status and logs one line.
            QCOMPARE(client->FormatStatus(empty), UpdateClient::OwnStatusText(status));
            QCOMPARE(LogLines().size(), 1);
        }
        folderswap::RecoverInterruptedUpdate(program_.toStdString());
        // Neither the update nor the recovery wrote through a planted link.
        QCOMPARE(Read(victim), "wichtig");
        if (!plant.isEmpty()) {
            QVERIFY(QFileInfo(planted).isSymLink() == plant.endsWith("link"));
            struct stat info {};
            QCOMPARE(lstat(QFile::encodeName(planted).constData(), &info), 0);
            // The planted entry is still the other user's, so nothing replaced it.
            QCOMPARE(uint(info.st_uid), kOtherUser);
        }
        if (reason != UpdateFailure::None) {
            const QStringList left = Leftovers();
            // A planted journal stays; no other update leftovers remain.
            QCOMPARE(left, plant.startsWith("journal") ? QStringList{QFileInfo(planted).fileName()}
                                                       : QStringList());
            // Refused before looking, the update never made the lock file.
            if (parentMode == 0777 || parentOthers)
                QVERIFY(!QFileInfo::exists(
                    QString::fromStdString(folderswap::LockFile(program_.toStdString()))));
        }
        // The parent goes back to this user so clean-up can remove the prefix.
        QVERIFY(chown(QFile::encodeName(parent).constData(), getuid(), getgid()) == 0);
    }

    // A journal that names the folders by other spellings, or a staged folder that is not the
    // one it made, makes recovery remove nothing of the user's.
    void hostileJournal_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder by a link, staged beside the link") << "link";
        QTest::newRow("the user's own .staged- folder") << "mine";
        QTest::newRow("staged folder with another token's marker") << "token";
        QTest::newRow("staged folder as a link to the user's folder") << "staged link";
        QTest::newRow("staged folder with dot-dot") << "dotdot";
    }
    void hostileJournal() {
        QFETCH(QString, kind);
        const QString parent = QFileInfo(program_).path();
        // A link to the program folder, under another name.
        const QString link = parent + "/TZO-verweis";
        QVERIFY(QFile::link(program_, link));
        // The user's folder: beside the link for the link row, else a .staged- folder beside the
        // program folder.
        const QString users = kind == "link" ? link + ".staged-keep" : program_ + ".staged-mine";
        QVERIFY(Write(users + "/mine.txt", "des Nutzers"));
        const QMap<QString, QByteArray> usersTree = Tree(users);
        const QMap<QString, QByteArray> old = Tree(program_);

        folderswap::Journal journal;
        journal.folder = program_.toStdString();
        journal.staged = users.toStdString();
        journal.token = folderswap::NewToken();
        journal.state = "trial";
        // A marker that would be right for the program folder and the journal's token.
        const QByteArray marker = QByteArray::fromStdString(journal.folder).toHex() + "\n" +
                                  QByteArray::fromStdString(journal.token) + "\n";
        if (kind == "link") {
            // The marker would be right for the link's spelling.
            QVERIFY(Write(users + "/" + folderswap::kMarker,
                          link.toUtf8().toHex() + "\n" + QByteArray::fromStdString(journal.token) +
                              "\n"));
        }
        if (kind == "token")
            QVERIFY(Write(users + "/" + folderswap::kMarker,
                          QByteArray::fromStdString(journal.folder).toHex() + "\n" +
                              QByteArray::fromStdString(folderswap::NewToken()) + "\n"));
        if (kind == "staged link") {
            QVERIFY(Write(users + "/" + folderswap::kMarker, marker));
            // The journal names a link whose target is the user's folder.
            journal.staged = (program_ + ".staged-verweis").toStdString();
            QVERIFY(QFile::link(users, program_ + ".staged-verweis"));
        }
        if (kind == "dotdot") {
            QVERIFY(Write(users + "/" + folderswap::kMarker, marker));
            // The path goes into .staged-x and back out, ending at the user's folder under another
            // spelling.
            journal.staged = (program_ + ".staged-x/../TZO.staged-mine").toStdString();
            QVERIFY(QDir().mkpath(program_ + ".staged-x"));
        }
        QVERIFY(folderswap::WriteJournal(journal));
        const QString journalFile =
            QString::fromStdString(folderswap::JournalFile(program_.toStdString()));
        if (kind == "link") {
            QByteArray text = Read(journalFile);
            // The journal keeps the folder in hex; this rewrites it to the link's spelling.
            text.replace(program_.toUtf8().toHex(), link.toUtf8().toHex());
            QVERIFY(Write(journalFile, text));
        }

        folderswap::RecoverInterruptedUpdate(program_.toStdString());
        QCOMPARE(Tree(users).value("mine.txt"), usersTree.value("mine.txt"));
        QCOMPARE(Tree(program_), old);
        // The hostile journal itself goes.
        QVERIFY(!QFileInfo::exists(journalFile));
    }

    // Where the single-copy claim cannot be set up (here: a runtime folder of another user's), the
    // changer cannot ask whether the program still runs: it waits for the process that handed
    // over to end before it starts the new version.
    void changerWaitsForTheProgramWithoutAClaim() {
        const QByteArray pidFile = QFile::encodeName(prefix_->HostPath("trial.pid"));
        const QByteArray newProgram =
            "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec env TZO_TEST_ROLE=new-version '" +
            QFile::encodeName(QCoreApplication::applicationFilePath()) +
            "' \"$(dirname \"$0\")\" '" + QFile::encodeName(prefix_->HostPath("trial.confirmed")) +
            "'\n";
        Release r;
        r.package = Tar({{".tzo-install", AE_IFREG, ""}, {"tzo", AE_IFREG, newProgram, {}, 0755}});
        Publish(r);
        // A folder owned by the other user, used as runtime folder, where the claim cannot be set
        // up.
        const QString runtime = prefix_->HostPath("fremd");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(chown(QFile::encodeName(runtime).constData(), kOtherUser, kOtherUser) == 0);
        // A public key in the minisign file layout: the two bytes "Ed", the key id and the 32-byte
        // key, base64 under a comment line.
        const QByteArray line = QByteArray("Ed") +
                                QByteArray(reinterpret_cast<const char*>(key_.id), 8) +
                                QByteArray(reinterpret_cast<const char*>(key_.pk), 32);
        QVERIFY(Write(prefix_->HostPath("k.pub"),
                      "untrusted comment: test\n" + line.toBase64() + "\n"));

        const QString changer = TZO_BINARY_DIR "/tests/tzo-changer-scripted";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZO_PREFIX", prefix_->Path());
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("TZO_E2E_SERVER", server_->Url());
        env.insert("TZO_E2E_KEY", prefix_->HostPath("k.pub"));
        env.insert("TZO_E2E_CACHE", prefix_->HostPath("cache"));
        env.insert("TZO_E2E_CHANGER", changer);
        // The program lingers 3 s after letting go of the component, so a changer that did not
        // wait would start the new version before the end.
        env.insert("TZO_E2E_LINGER_MS", "3000");
        env.insert("TZO_E2E_PROGRAM", QString::fromStdString(posix::WindowsPath(
                                          (program_ + "/tzo.exe").toStdString())));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        qint64 ended = -1, trialStarted = -1;
        connect(&program, &QProcess::finished, [&] { ended = clock.elapsed(); });
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (trialStarted < 0 && QFileInfo::exists(QString::fromUtf8(pidFile)))
                trialStarted = clock.elapsed();
        });
        watch.start(20);
        // This same binary, started with TZO_E2E_SERVER set, runs RunUpdateAsProgram instead of
        // the tests.
        program.start(QCoreApplication::applicationFilePath(), {});
        QTRY_VERIFY_WITH_TIMEOUT(ended >= 0 && trialStarted >= 0, 60'000);
        QCOMPARE(program.exitCode(), 0);
        // The new version's pid file must appear after the program has ended.
        QVERIFY2(trialStarted > ended,
                 qPrintable(QStringLiteral("the new version started at %1 ms, "
                                           "the program ended at %2 ms")
                                .arg(trialStarted)
                                .arg(ended)));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(prefix_->HostPath("trial.confirmed")), 20'000);
        // On a busy machine (a sanitizer build, two tests at once) its end can take a while.
        QTRY_VERIFY_WITH_TIMEOUT(ChangerGone(changer, prefix_->Path()), 60'000);
        // The new version took the program folder's place.
        QCOMPARE(Tree(program_).value("tzo"), newProgram);
        const QString pid = QString::fromUtf8(Read(QString::fromUtf8(pidFile)).trimmed());
        if (!pid.isEmpty())
            kill(pid.toInt(), SIGKILL);
    }

    // A second update run of the same program folder, from this copy or another, is refused
    // while the first one's changer waits, and removes nothing of the first.
    void twoRunsAtOnce() {
        Publish({});
        auto first = Client();
        QString version = "1.0.2";
        QVERIFY(Check(*first, version));
        // The first run stages and leaves its changer waiting.
        QVERIFY(first->DownloadUpdate());
        const QString staged = StagedFolder();
        const QMap<QString, QByteArray> tree = Tree(staged);
        const QByteArray journal =
            Read(QString::fromStdString(folderswap::JournalFile(program_.toStdString())));

        const auto second = Client();
        version = "1.0.2";
        QVERIFY(Check(*second, version));
        QVERIFY(!second->DownloadUpdate());
        QCOMPARE(second->Status(), UpdateStatus::UpdateRunning);
        QCOMPARE(second->Failure(), UpdateFailure::UpdateRunning);
        QString empty;
        QCOMPARE(second->FormatStatus(empty),
                 UpdateClient::OwnStatusText(UpdateStatus::UpdateRunning));
        // Recovery while the first run's changer waits must leave its staged folder and journal as
        // they were.
        folderswap::RecoverInterruptedUpdate(program_.toStdString());
        QCOMPARE(Tree(staged), tree);
        QCOMPARE(Read(QString::fromStdString(folderswap::JournalFile(program_.toStdString()))),
                 journal);

        // The first run goes on to its handover.
        first->StartUpdate();
        QCOMPARE(first->Status(), UpdateStatus::Installing);
    }

    // A package that cannot be installed fails in the download: the error box, and the
    // program goes on running.
    void packageNotInstallable_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("program not executable") << 0644;
        QTest::newRow("program executable") << 0755;
    }
    void packageNotInstallable() {
        QFETCH(int, mode);
        Release r;
        // The row's mode decides whether the program in the package can run.
        r.package = Tar({{".tzo-install", AE_IFREG, ""}, {"tzo", AE_IFREG, kNewProgram, {}, mode}});
        Publish(r);
        seams::SetModuleFileName((program_ + "/tzo").toStdString());
        SetUpdateAgentFactory([this] { return std::make_shared<AtTestServer>(Client()); });
        Form1 f;
        ConnectEvents(f);
        seams::QueueAnswer(IDYES);
        seams::QueueAnswer(IDOK);
        const bool ended = RunTrappingExit([&] { cmdUpdate_Click(f); }).has_value();
        SetUpdateAgentFactory({});
        seams::SetModuleFileName({});
        // Only the runnable program reaches the hand-over and the end.
        QCOMPARE(ended, mode == 0755);
        QCOMPARE(QString::fromStdString(seams::MessageBoxCalls().back().text),
                 mode == 0755 ? "Das Programm wird nun beendet und anschließend neu gestartet."
                              : "Das Update ist fehlgeschlagen.");
        if (mode != 0755) {
            QCOMPARE(f.lblInfo->text(), "Fehler beim Herunterladen ");
            VerifyNothingInstalled();
        }
    }

    // Our own status texts fit the "SoftwareUpdate" tab, the widest one included.
    void ownStatusTextsFitTheTab_data() {
        QTest::addColumn<UpdateStatus>("code");
        for (UpdateStatus code : {UpdateStatus::FolderNotUpdatable, UpdateStatus::InstalledBySystem,
                                  UpdateStatus::NoReleaseKey, UpdateStatus::UpdateRunning,
                                  UpdateStatus::FolderShared, UpdateStatus::ForeignFiles})
            QTest::newRow(qPrintable(QString::number(Code(code)))) << code;
    }
    void ownStatusTextsFitTheTab() {
        QFETCH(UpdateStatus, code);
        Form1 f;
        f.show();
        QWidget* page = f.lblInfo->parentWidget();
        // Tab 3 shows the page holding the status label.
        f.SSTab1->SetTab(3);
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        const QString text = UpdateClient::OwnStatusText(code);
        QVERIFY(!text.isEmpty());
        f.lblInfo->setText(text);
        // Waits until the layout has given the label the size it asks for.
        QTRY_COMPARE(f.lblInfo->size(), f.lblInfo->sizeHint());
        // The label's whole rectangle must lie inside its page.
        QVERIFY2(page->rect().contains(f.lblInfo->geometry()),
                 qPrintable(QStringLiteral("%1 px wide at %2 on a page of %3 px")
                                .arg(f.lblInfo->width())
                                .arg(f.lblInfo->x())
                                .arg(page->width())));
    }

    void noReleaseKey() {
        Publish({});
        // Settings with no key at all; the check refuses before any request.
        UpdateClientSettings settings;
        settings.cacheFolder = prefix_->HostPath("cache");
        settings.stateFolder = prefix_->HostPath("state");
        UpdateClient client(settings);
        QString product = "tzo", server = server_->Url(), file = "/software/version.txt";
        client.SetProduct(product);
        client.SetServer(server);
        client.SetVersionFile(file);
        QString version = "1.0.2";
        QVERIFY(!Check(client, version));
        QCOMPARE(client.Status(), UpdateStatus::NoReleaseKey);
        QString empty;
        QVERIFY(client.FormatStatus(empty).contains("Schlüssel"));
        QVERIFY(server_->Requests().isEmpty());
    }

    // A sparse file unpacks at its full size, holes as zeros.
    void sparseFile_data() {
        QTest::addColumn<QString>("make");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("all hole") << "truncate -s 300000 f" << QByteArray(300000, '\0');
        QTest::newRow("data, then hole") << "printf abc > f && truncate -s 200000 f"
                                         << QByteArray("abc") + QByteArray(200000 - 3, '\0');
    }
    void sparseFile() {
        QFETCH(QString, make);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("src")));
        QProcess shell;
        shell.setWorkingDirectory(dir.filePath("src"));
        // tar's --sparse stores the holes as a sparse entry in pax format.
        shell.start("sh", {"-c", make + " && tar --sparse --format=pax -cf ../p.tar f"});
        QVERIFY(shell.waitForFinished(20'000) && shell.exitCode() == 0);
        std::vector<folderswap::ManifestEntry> manifest;
        // Limits of 1 MiB and 10 entries leave room for these files.
        QVERIFY(UnpackPackage(dir.filePath("p.tar"), dir.filePath("out"), 1 << 20, 10, &manifest));
        QCOMPARE(Read(dir.filePath("out/f")), expected);
        QCOMPARE(manifest.size(), size_t(1));
        // The manifest records the full size and the sha256 of the zero-filled content.
        QCOMPARE(manifest[0].size, uint64_t(expected.size()));
        QCOMPARE(QByteArray::fromStdString(manifest[0].sha256),
                 QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex());
    }

    // The release tool names the platform as the program does, on every architecture.
    void releasePlatformName_data() {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("platform");
        QTest::newRow("this machine") << QString() << ThisPlatform();
        QTest::newRow("x86_64") << "x86_64"
                                << "linux-x86_64";
        QTest::newRow("i686") << "i686"
                              << "linux-i386";
        QTest::newRow("i386") << "i386"
                              << "linux-i386";
        QTest::newRow("aarch64") << "aarch64"
                                 << "linux-arm64";
        QTest::newRow("armv7l") << "armv7l"
                                << "linux-arm";
        QTest::newRow("ppc64le") << "ppc64le"
                                 << "linux-power64";
        QTest::newRow("riscv64") << "riscv64"
                                 << "linux-riscv64";
        QTest::newRow("s390x") << "s390x"
                               << "linux-s390x";
        QTest::newRow("mips64") << "mips64"
                                << "linux-mips64";
        QTest::newRow("loongarch64") << "loongarch64"
                                     << "linux-loongarch64";
    }
    void releasePlatformName() {
        QFETCH(QString, machine);
        QFETCH(QString, platform);
        QTemporaryDir work;
        QVERIFY(Write(work.filePath("new/tzo"), "#!/bin/sh\n"));
        QVERIFY(Write(work.filePath("new/tzo-changer"), "#!/bin/sh\n"));
        // A uname on PATH that prints the row's machine name.
        QVERIFY(Write(work.filePath("bin/uname"), "#!/bin/sh\necho " + machine.toUtf8() + "\n"));
        for (const char* file : {"new/tzo", "new/tzo-changer", "bin/uname"})
            QFile::setPermissions(work.filePath(file),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The row for this machine leaves PATH as it is, so the real uname answers.
        if (!machine.isEmpty())
            env.insert("PATH", work.filePath("bin") + ":" + env.value("PATH"));
        auto run = [&](const QString& program, const QStringList& args) {
            QProcess tool;
            tool.setWorkingDirectory(work.path());
            tool.setProcessEnvironment(env);
            tool.start(program, args);
            tool.closeWriteChannel();
            return tool.waitForFinished(60'000) && tool.exitCode() == 0;
        };
        // -W makes the key without a password, so no prompt waits on the closed input.
        QVERIFY(run("minisign", {"-G", "-W", "-p", "k.pub", "-s", "k.key"}));
        QVERIFY(run(TZO_FIXTURES "/../../tools/tzo-release",
                    {"-k", "k.key", "-v", "1.1.0", "-s", "3", "-o", "web", "new"}));
        // Parsed for the row's platform name; the url entry must be the package named after it.
        const auto file = ParseVersionFile(Read(work.filePath("web/version.txt")), platform);
        QVERIFY(file);
        QCOMPARE(file->url, "tzo-1.1.0-" + platform + ".tar");
    }

    void changer_data() {
        QTest::addColumn<bool>("newStarts");
        QTest::newRow("new version comes up") << true;
        QTest::newRow("new version fails, old one back") << false;
    }
    // The changer waits for the program's handover and end, starts the new version from its
    // staged folder and keeps it only once it has confirmed itself; otherwise the old version
    // is started again and the log says why.
    void changer() {
        QFETCH(bool, newStarts);
        // The old program notes its pid when run, so old.pid shows that the old version was
        // started again.
        QVERIFY(Write(program_ + "/tzo", "#!/bin/sh\necho $$ > '" +
                                             QFile::encodeName(prefix_->HostPath("old.pid")) +
                                             "'\n"));
        QFile::setPermissions(program_ + "/tzo",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QMap<QString, QByteArray> old = Tree(program_);
        QMap<QString, QByteArray> update;
        RunChanger(newStarts, {}, update);
        // The new tree when the new version confirmed itself, the old tree otherwise.
        QCOMPARE(Tree(program_), newStarts ? update : old);
        QCOMPARE(Leftovers(), QStringList());
        QTRY_COMPARE(QFileInfo::exists(prefix_->HostPath("old.pid")), !newStarts);
        const QByteArray log = Read(prefix_->HostPath("cache/tzo-changer.log"));
        QVERIFY2(newStarts ? log.isEmpty() : log.contains("the old one is back"), log.constData());
    }

    // The staged folder waits beside the program folder until the program has ended; the
    // changer installs it only when it is still exactly what was unpacked and checked.
    void changerRefusesChangedStagedFolder_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("a file changed") << "changed";
        QTest::newRow("a file added") << "added";
        QTest::newRow("a file removed") << "removed";
    }
    void changerRefusesChangedStagedFolder() {
        QFETCH(QString, change);
        QVERIFY(Write(program_ + "/tzo", "#!/bin/sh\necho $$ > '" +
                                             QFile::encodeName(prefix_->HostPath("old.pid")) +
                                             "'\n"));
        QFile::setPermissions(program_ + "/tzo",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QMap<QString, QByteArray> old = Tree(program_);
        QMap<QString, QByteArray> update;
        // The staged folder is changed after the download checked it and before StartUpdate.
        RunChanger(true, {}, update, [&](const QString& staged) {
            if (change == "changed")
                QVERIFY(Write(staged + "/tzo", "#!/bin/sh\necho fremd\n"));
            if (change == "added")
                QVERIFY(Write(staged + "/fremd", "x"));
            if (change == "removed")
                QVERIFY(QFile::remove(staged + "/.tzo-install"));
        });
        QCOMPARE(Tree(program_), old);
        QCOMPARE(Leftovers(), QStringList());
        // No new version was started on trial.
        QVERIFY(!QFileInfo::exists(prefix_->HostPath("trial.pid")));
        QTRY_VERIFY(QFileInfo::exists(prefix_->HostPath("old.pid")));
        const QByteArray log = Read(prefix_->HostPath("cache/tzo-changer.log"));
        QVERIFY2(log.contains("changed while waiting"), log.constData());
    }

    // The changer cut off at each of its steps, by a kill or by the signals of a logout: the
    // next start runs a working version, and a version that confirmed itself stays.
    void changerInterrupted_data() {
        QTest::addColumn<bool>("good");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("signal");
        for (bool good : {true, false})
            for (const char* step :
                 {"checked", "handed-over", "waited", "trial", "started", "confirmed", "undone"})
                for (int signal : {SIGKILL, SIGTERM, SIGHUP}) {
                    // A good version never gets undone and a broken one never confirms, so those
                    // steps are skipped: 6 steps by 3 signals for each kind, 36 rows.
                    if ((good && !strcmp(step, "undone")) || (!good && !strcmp(step, "confirmed")))
                        continue;
                    QTest::newRow(
                        qPrintable(QStringLiteral("%1 at %2 by %3")
                                       .arg(good ? "good" : "broken", step, strsignal(signal))))
                        << good << QString(step) << signal;
                }
    }
    void changerInterrupted() {
        QFETCH(bool, good);
        QFETCH(QString, step);
        QFETCH(int, signal);
        const QMap<QString, QByteArray> old = Tree(program_);
        // A folder of the user's with a staged-like name, which must survive every row.
        QVERIFY(Write(program_ + ".staged/mine.txt", "des Nutzers"));
        QMap<QString, QByteArray> update;
        // The step and the signal's number, joined by a colon.
        RunChanger(good, step + ":" + QString::number(signal), update);
        // The next start.
        folderswap::RecoverInterruptedUpdate(program_.toStdString());
        // A confirmation file shows the new version confirmed itself before or after the cut.
        const bool confirmed = QFileInfo::exists(prefix_->HostPath("trial.confirmed"));
        QCOMPARE(Tree(program_), confirmed ? update : old);
        QCOMPARE(Leftovers(), QStringList());
        QCOMPARE(Tree(program_ + ".staged"),
                 (QMap<QString, QByteArray>{{"mine.txt", "des Nutzers"}}));
        // Stopped by a signal just as the new version starts, the changer races its
        // confirmation: either outcome is whole.
        if (!(good && step == "started" && signal != SIGKILL))
            QCOMPARE(confirmed, good && (step == "confirmed" || step == "started"));
    }

    // A broken release that takes the single-copy claim and hangs, with the changer killed at
    // each step (or alive): once its start time is over, whoever comes next (the changer while
    // it lives, else the user's next start) ends it and rolls back, and the program can run.
    void hangingReleaseWithTheChangerKilled_data() {
        QTest::addColumn<QString>("stop");
        QTest::newRow("the changer lives") << QString();
        for (const char* step : {"checked", "handed-over", "waited", "trial", "started"})
            QTest::newRow(qPrintable(QStringLiteral("the changer killed at %1").arg(step)))
                << QStringLiteral("%1:%2").arg(step).arg(SIGKILL);
    }
    void hangingReleaseWithTheChangerKilled() {
        QFETCH(QString, stop);
        // The broken version now takes the single-copy claim and hangs; RunChanger leaves it
        // running.
        hangWithClaim_ = true;
        const QMap<QString, QByteArray> old = Tree(program_);
        QMap<QString, QByteArray> update;
        RunChanger(false, stop, update);
        // The claim is held while a copy runs for this prefix.
        const auto claimHeld = [&] {
            return posix::CopyRunning(QFile::encodeName(prefix_->Path()).toStdString());
        };
        // Cut off at the start, the hanging version comes up and must hold the claim before the
        // wait.
        if (stop.startsWith("started"))
            QTRY_VERIFY(claimHeld());
        // Past the new version's time (1.5 s here), the user starts the program.
        QTest::qWait(1700);
        // The user's next start: recovery ends the hanging version and rolls back.
        folderswap::RecoverInterruptedUpdate(program_.toStdString());
        QVERIFY(RunningTrial().isEmpty());
        QVERIFY(!claimHeld());
        QCOMPARE(Tree(program_), old);
        QCOMPARE(Leftovers(), QStringList());
    }

    // Within its time a new version on trial whose changer is gone is left to confirm itself.
    void trialWithinItsTimeIsLeftAlone() {
        hangWithClaim_ = true;
        QMap<QString, QByteArray> update;
        RunChanger(false, QStringLiteral("started:%1").arg(SIGKILL), update);
        // The journal shows a trial with the hanging version's pid.
        auto journal = folderswap::ReadJournal(program_.toStdString());
        QVERIFY(journal);
        QCOMPARE(journal->state, "trial");
        QVERIFY(journal->trialPid > 0);
        QCOMPARE(QString::number(journal->trialPid), RunningTrial());
        // Its time made long, as a slow machine would need.
        journal->trialLimitMs = 600'000;
        QVERIFY(folderswap::WriteJournal(*journal));
        folderswap::RecoverInterruptedUpdate(program_.toStdString());
        QVERIFY(!RunningTrial().isEmpty());
        // Two entries stay beside the program folder while the trial may still confirm.
        QCOMPARE(Leftovers().size(), 2);
        // Its time over, the next start ends it.
        journal->trialLimitMs = 0;
        QVERIFY(folderswap::WriteJournal(*journal));
        folderswap::RecoverInterruptedUpdate(program_.toStdString());
        QTRY_VERIFY(RunningTrial().isEmpty());
        QCOMPARE(Leftovers(), QStringList());
    }

    // Started with the system, a new version on trial leaves the autostart entry naming the
    // program folder: whether it confirms itself (the entry then names its new place, the same
    // folder) or ends during loading (a copy already runs), a later login starts a version that
    // is there.
    void autostartFollowsTheConfirmedVersion_data() {
        QTest::addColumn<bool>("confirms");
        QTest::newRow("the new version confirms itself") << true;
        QTest::newRow("the new version ends while loading") << false;
    }
    void autostartFollowsTheConfirmedVersion() {
        QFETCH(bool, confirms);
        const QString folder = QString::fromStdString(posix::WindowsPath(program_.toStdString()));
        // The autostart entry: the program file under the Windows path of the folder, in quotes.
        const QString entry = "\"" + folder + "\\tzo.exe\"";
        // The imported setting asks for the start with the system.
        QVERIFY(prefix_->Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n"
                                "\"stzo\"=\"ja\"\n"));
        WriteRegString(HKEY_LOCAL_MACHINE, RunKey, value::stzo, entry);
        folderswap::Journal journal;
        journal.folder = program_.toStdString();
        journal.staged = folderswap::NewStagedFolder(journal.folder);
        journal.token = folderswap::NewToken();
        journal.state = "trial";
        QVERIFY(folderswap::WriteJournal(journal));
        // The staged folder is made as an update makes it, and the scripted program copied in.
        QVERIFY(folderswap::MakeStagedFolder(journal));
        const QString staged = QString::fromStdString(journal.staged);
        QVERIFY(QFile::copy(TZO_BINARY_DIR "/tests/tzo-scripted", staged + "/tzo"));

        qputenv("TZO_PREFIX", prefix_->Path().toUtf8());
        // In the second row a mutex under the program's single-copy name is held, so the trial
        // finds a copy running and ends while loading.
        const HANDLE running = confirms ? nullptr : CreateMutexA(nullptr, FALSE, "Tresolino.tzo");
        QProcess trial;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TZO_TEST_ANSWERS", confirms ? "" : "1");
        trial.setProcessEnvironment(env);
        trial.start(staged + "/tzo", {});
        QVERIFY(trial.waitForStarted());
        if (confirms) {
            // Waits for the marker in the program folder, which only the confirming row expects
            // there, or for the trial to end.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(program_ + "/" + folderswap::kMarker) ||
                                         trial.state() != QProcess::Running,
                                     30'000);
            QCOMPARE(trial.state(), QProcess::Running);
        } else {
            QVERIFY(trial.waitForFinished(30'000));
            CloseHandle(running);
        }
        qunsetenv("TZO_PREFIX");
        // Once confirmed the version writes the entry again: give it the time to.
        QTest::qWait(1000);
        // The entry still names the program folder in both rows.
        QCOMPARE(ReadRegString(HKEY_LOCAL_MACHINE, RunKey, value::stzo), entry);
        // The marker is in the program folder only when the trial confirmed itself.
        QCOMPARE(QFileInfo::exists(program_ + "/" + folderswap::kMarker), confirms);
        trial.kill();
        trial.waitForFinished();
    }

    void endToEnd_data() {
        QTest::addColumn<bool>("newStarts");
        QTest::addColumn<bool>("perUser"); // installed by tools/tzo-install-user from a release
        QTest::newRow("the new version starts") << true << false;
        QTest::newRow("the new version fails and the old one runs again") << false << false;
        QTest::newRow("a per-user install is updated") << true << true;
    }
    // A release made by the release tool, served by a static web server, installed over a copy
    // of the built program through the changer.
    void endToEnd() {
        QFETCH(bool, newStarts);
        QFETCH(bool, perUser);
        QTemporaryDir work;
        auto run = [&](const QString& program, const QStringList& args,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
            QProcess tool;
            tool.setProcessEnvironment(env);
            tool.setWorkingDirectory(work.path());
            tool.start(program, args);
            tool.closeWriteChannel();
            return tool.waitForFinished(60'000) && tool.exitCode() == 0;
        };
        // A fresh key pair without a password for the release tool.
        QVERIFY(run("minisign", {"-G", "-W", "-p", "k.pub", "-s", "k.key"}));

        const QString built = TZO_BINARY_DIR;
        QStringList folders = {work.filePath("new")};
        // The per-user row installs a first release with the user tool and updates that folder
        // instead.
        if (perUser) {
            // The first install: a release of the build's program folder, installed for a user.
            QVERIFY(run(TZO_FIXTURES "/../../tools/tzo-release",
                        {"-k", "k.key", "-v", "1.0.2", "-s", "2", "-o", "first",
                         built + "/program-folder"}));
            QProcessEnvironment user = QProcessEnvironment::systemEnvironment();
            user.insert("HOME", work.filePath("home"));
            // Removed so only HOME decides where the user tool installs.
            user.remove("XDG_DATA_HOME");
            QVERIFY(
                run(TZO_FIXTURES "/../../tools/tzo-install-user", {"-p", "k.pub", "first"}, user));
            program_ = work.filePath("home/.local/opt/tresolino");
            QVERIFY(QFileInfo::exists(program_ + "/.tzo-install"));
        } else {
            folders << program_;
        }
        // The release's source folder and the program folder each get copies of the built program
        // and changer.
        for (const QString& folder : folders) {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::copy(built + "/tzo", folder + "/tzo"));
            QVERIFY(QFile::copy(built + "/tzo-changer", folder + "/tzo-changer"));
        }
        if (!perUser)
            QVERIFY(Write(program_ + "/.tzo-install", ""));
        // The file NEU marks the new release, so its presence shows which version stayed.
        QVERIFY(Write(work.filePath("new/NEU"), "1.1.0"));
        // For the failing row the new program just exits with 1.
        if (!newStarts) {
            QVERIFY(QFile::remove(work.filePath("new/tzo")));
            QVERIFY(Write(work.filePath("new/tzo"), "#!/bin/sh\nexit 1\n"));
            QFile::setPermissions(work.filePath("new/tzo"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QVERIFY(run(TZO_FIXTURES "/../../tools/tzo-release",
                    {"-k", "k.key", "-v", "1.1.0", "-s", "3", "-o", "web/software", "new"}));

        QProcess web;
        // Port 0 lets the server pick a free port, which its first output line names.
        web.start("python3", {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                              work.filePath("web")});
        QVERIFY(web.waitForReadyRead(20'000));
        const QByteArray banner = web.readLine();
        const qsizetype portAt = banner.indexOf(" port ");
        QVERIFY2(portAt > 0, banner.constData());
        const int port = banner.mid(portAt + 6).split(' ').first().toInt();

        // Started with the system: the entry must follow the new version into the folder.
        QVERIFY(prefix_->Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\kelvarinth\\tzo]\n"
                                "\"stzo\"=\"ja\"\n"));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TZO_PREFIX", prefix_->Path());
        env.insert("TZO_E2E_SERVER", QStringLiteral("http://127.0.0.1:%1").arg(port));
        env.insert("TZO_E2E_KEY", work.filePath("k.pub"));
        env.insert("TZO_E2E_CACHE", work.filePath("cache"));
        env.insert("TZO_E2E_PROGRAM", QString::fromStdString(posix::WindowsPath(
                                          (program_ + "/tzo.exe").toStdString())));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        // This binary with TZO_E2E_SERVER set plays the program's part.
        program.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(program.waitForFinished(60'000));
        QCOMPARE(program.exitCode(), 0);

        // The changer works on after the program's end; it is done once nothing is staged.
        QTRY_VERIFY_WITH_TIMEOUT(Leftovers().isEmpty(), 90'000);
        QCOMPARE(QFileInfo::exists(program_ + "/NEU"), newStarts);
        // No marker stays in the program folder after the changer is done.
        QVERIFY(!QFileInfo::exists(program_ + "/" + folderswap::kMarker));
        // Whichever version stays, the next update may replace its folder again.
        QVERIFY(QFileInfo::exists(program_ + "/" + UpdateClient::kInstallMarker));
        // After a roll-back the old program starts only once the staged folder is gone.
        QString running;
        QTRY_VERIFY2_WITH_TIMEOUT(!(running = RunningProgram(program_ + "/tzo")).isEmpty(),
                                  "no version of the program runs", 30'000);
        // The autostart entry must name the program folder's program file.
        const QString folder = QString::fromStdString(posix::WindowsPath(program_.toStdString()));
        QTRY_COMPARE(ReadRegString(HKEY_LOCAL_MACHINE, RunKey, value::stzo),
                     "\"" + folder + "\\tzo.exe\"");
        // The running version and the web server are ended.
        QProcess::execute("kill", {running});
        web.kill();
        web.waitForFinished();
    }

    // The release tool signs with Debian's minisign; our check must accept its signatures.
    void signatureOfMinisignTool() {
        QTemporaryDir dir;
        QVERIFY(Write(dir.filePath("version.txt"), "format=1\n"));
        auto run = [&](const QStringList& args) {
            QProcess tool;
            tool.setWorkingDirectory(dir.path());
            tool.start("minisign", args);
            tool.closeWriteChannel();
            return tool.waitForFinished() && tool.exitCode() == 0;
        };
        // A key pair without a password, made by the minisign tool itself.
        QVERIFY(run({"-G", "-W", "-p", "k.pub", "-s", "k.key"}));
        // -t sets the trusted comment, which Verify must return.
        QVERIFY(run({"-S", "-s", "k.key", "-m", "version.txt", "-t", "geprüft"}));
        const auto key = minisign::ParsePublicKey(Read(dir.filePath("k.pub")));
        QVERIFY(key);
        const QByteArray data = Read(dir.filePath("version.txt"));
        minisign::Prehash hash;
        hash.Add(data.constData(), size_t(data.size()));
        const QByteArray prehash = hash.Final();
        const auto comment =
            minisign::Verify(prehash, Read(dir.filePath("version.txt.minisig")), {*key});
        QVERIFY(comment);
        QCOMPARE(QString::fromUtf8(*comment), "geprüft");
        // The same signature fails against key_, so the key really matters.
        QVERIFY(
            !minisign::Verify(prehash, Read(dir.filePath("version.txt.minisig")), {key_.Public()}));
    }
};

// The program's part of an update run, for the end-to-end test: this executable, started with
// TZO_E2E_SERVER set, checks, downloads and starts the update, then ends as the program does.
// TZO_E2E_CHANGER names another changer; TZO_E2E_LINGER_MS keeps the process on after it has
// let go of the component, as a program that does not end at once would.
int RunUpdateAsProgram() {
    UpdateClientSettings settings;
    // The single trusted key comes from the file TZO_E2E_KEY names.
    settings.keys = {*minisign::ParsePublicKey(Read(qEnvironmentVariable("TZO_E2E_KEY")))};
    settings.cacheFolder = qEnvironmentVariable("TZO_E2E_CACHE");
    // State is kept in the cache folder.
    settings.stateFolder = settings.cacheFolder;
    settings.changerPath = qEnvironmentVariable("TZO_E2E_CHANGER");
    auto client = std::make_unique<UpdateClient>(settings);
    QString product = "tzo", server = qEnvironmentVariable("TZO_E2E_SERVER"),
            file = "/software/version.txt", version = "1.0.2";
    client->SetProduct(product);
    client->SetServer(server);
    client->SetVersionFile(file);
    // A failed check or download exits with 10 plus the status code, apart from the 1 of a failed
    // start.
    if (!client->CheckForUpdate(qEnvironmentVariable("TZO_E2E_PROGRAM"), version) ||
        !client->DownloadUpdate())
        return 10 + client->StatusCode();
    client->StartUpdate();
    const bool started = client->Status() == UpdateStatus::Installing;
    client.reset();
    // Sleeps for TZO_E2E_LINGER_MS, 0 when unset, after the client is gone.
    QThread::msleep(qEnvironmentVariableIntValue("TZO_E2E_LINGER_MS"));
    return started ? 0 : 1;
}

// A new version started on trial by the changer, for the changer tests: it confirms itself
// as the program does once it has come up, notes whether it took the program folder's place,
// and runs on.
int RunAsNewVersion(char** argv) {
    // argv[1] is the folder and argv[2] the confirmation file; the file gets "1" only when the
    // confirmation succeeded.
    if (folderswap::ConfirmUpdate(argv[1]))
        Write(QString::fromLocal8Bit(argv[2]), "1");
    // Waits until a signal ends the process.
    pause();
    return 0;
}

int main(int argc, char** argv) {
    // The roles are checked before QApplication exists, so a new version runs without a GUI.
    if (qEnvironmentVariable("TZO_TEST_ROLE") == "new-version" && argc == 3)
        return RunAsNewVersion(argv);
    // A broken new version that takes the single-copy claim and hangs.
    if (qEnvironmentVariable("TZO_TEST_ROLE") == "claim-and-hang") {
        // The mutex under the program's single-copy name stays held until the process is killed.
        CreateMutexA(nullptr, FALSE, "Tresolino.tzo");
        pause();
        return 0;
    }
    QApplication app(argc, argv);
    // With TZO_E2E_SERVER set, this binary is the program in an end-to-end run.
    if (qEnvironmentVariableIsSet("TZO_E2E_SERVER"))
        return RunUpdateAsProgram();
    TestUpdateAgent test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_updateagent.moc"
