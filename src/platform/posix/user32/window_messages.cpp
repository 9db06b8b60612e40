// Posted window messages, registered messages and their broadcast. A message without a Qt event
// reaches the program as Qt on Windows hands it over: a MSG given to the application's native
// event filters. A broadcast of a registered message goes on to the program that holds a named
// mutex this one found held, through a local socket beside the mutex's lock file in the user's
// private runtime folder.

#include "platform/user32.h"

#include "platform/kernel32.h"
#include "user32/window_handles.h"
#include "user32/window_messages.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace posix {
namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kLastRegistered = 0xFFFF;

// One message on the socket.
struct Wire {
    char magic[4];
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};
static_assert(sizeof(Wire) == 24);
constexpr char kMagic[4] = {'T', 'Z', 'O', 'M'};

// The lock files of the named mutexes that other programs hold.
std::vector<fs::path>& Held() {
    static std::vector<fs::path> held;
    return held;
}

DWORD Uptime() {
    static QElapsedTimer since;
    if (!since.isValid())
        since.start();
    return DWORD(since.elapsed());
}

void Dispatch(DWORD handle, UINT message, WPARAM wParam, LPARAM lParam) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(qApp->thread());
    if (!dispatcher)
        return;
    const QPoint cursor = QCursor::pos();
    MSG msg{reinterpret_cast<HWND>(uintptr_t(handle)),
            message,
            wParam,
            lParam,
            Uptime(),
            POINT{cursor.x(), cursor.y()}};
    qintptr result = 0;
    dispatcher->filterNativeEvent("windows_generic_MSG", &msg, &result);
}

QString SocketFor(const fs::path& lockFile) {
    fs::path socket = lockFile;
    socket.replace_extension(".sock");
    return QFile::decodeName(QByteArray::fromStdString(socket.string()));
}

// Only the user's own programs may ask anything of this one.
bool FromThisUser(qintptr descriptor) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == getuid();
}

bool Registered(UINT message) {
    return message >= kFirstRegistered && message <= kLastRegistered;
}

// One message per connection; anything but a registered message is dropped.
void Receive(QLocalSocket* socket) {
    if (socket->bytesAvailable() < qint64(sizeof(Wire)))
        return;
    Wire wire{};
    socket->read(reinterpret_cast<char*>(&wire), sizeof wire);
    socket->abort();
    socket->deleteLater();
    if (std::memcmp(wire.magic, kMagic, sizeof kMagic) != 0 || !Registered(wire.message))
        return;
    for (DWORD handle : WindowHandles())
        PostToWindow(handle, wire.message, WPARAM(wire.wParam), LPARAM(wire.lParam));
}

void Accept(QLocalServer* server) {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        if (!FromThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { Receive(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that says nothing is not waited for.
        QTimer::singleShot(2000, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        Receive(socket);
    }
}

void SendTo(const QString& path, const Wire& wire) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000))
        return;
    socket.write(reinterpret_cast<const char*>(&wire), sizeof wire);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
}

} // namespace

bool PostToWindow(DWORD handle, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!qApp || !WindowFromHandle(handle))
        return false;
    QMetaObject::invokeMethod(
        qApp,
        [=] {
            if (WindowFromHandle(handle))
                Dispatch(handle, message, wParam, lParam);
        },
        Qt::QueuedConnection);
    return true;
}

std::vector<DWORD> WindowHandles() {
    std::vector<DWORD> handles;
    if (!qApp)
        return handles;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->internalWinId())
            handles.push_back(
                DWORD(HandleToULong(reinterpret_cast<void*>(window->internalWinId()))));
    return handles;
}

void AnswerBroadcasts(const fs::path& mutexLockFile) {
    if (!qApp)
        return;
    const QString path = SocketFor(mutexLockFile);
    // The mutex is ours now: a socket left there belonged to a holder that is gone.
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(qApp);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] { Accept(server); });
}

void NoteHeldMutex(const fs::path& mutexLockFile) {
    Held().push_back(mutexLockFile);
}

} // namespace posix

UINT WINAPI RegisterWindowMessageA(LPCSTR lpString) {
    if (!lpString || !*lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // FNV-1a of the text in capitals: the same number in every program, as Windows' atoms.
    uint32_t hash = 2166136261u;
    for (const char* c = lpString; *c; ++c) {
        const unsigned char upper = (*c >= 'a' && *c <= 'z') ? *c - 'a' + 'A' : *c;
        hash = (hash ^ upper) * 16777619u;
    }
    return posix::kFirstRegistered + hash % (posix::kLastRegistered - posix::kFirstRegistered + 1);
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd != HWND_BROADCAST) {
        if (posix::PostToWindow(DWORD(HandleToULong(hWnd)), Msg, wParam, lParam))
            return TRUE;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    for (DWORD handle : posix::WindowHandles())
        posix::PostToWindow(handle, Msg, wParam, lParam);
    if (posix::Registered(Msg)) {
        posix::Wire wire{};
        std::memcpy(wire.magic, posix::kMagic, sizeof posix::kMagic);
        wire.message = Msg;
        wire.wParam = uint64_t(wParam);
        wire.lParam = int64_t(lParam);
        for (const fs::path& lockFile : posix::Held())
            posix::SendTo(posix::SocketFor(lockFile), wire);
    }
    return TRUE;
}
