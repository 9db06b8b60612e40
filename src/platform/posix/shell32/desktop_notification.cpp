// The freedesktop Notifications service: Notify with the default action, ActionInvoked for the
// click on a notification of ours, NotificationClosed to forget it.

#include "shell32/desktop_notification.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <map>

namespace {

// The bus name, object path and interface of the notification server, used both for the Notify
// call and for subscribing to its signals.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The icon as the notification service's "image-data" hint: width, height, row stride, alpha,
// bits per sample, channels, pixels.
struct ImageData {
    QImage image;
};

// The image is converted to RGBA8888 first, so that the fixed alpha flag (true), 8 bits per sample
// and 4 channels describe the bytes sent. The row stride comes from bytesPerLine, since rows may
// be padded. A 48×48 icon gives a stride of 192 and 9216 bytes.
QDBusArgument& operator<<(QDBusArgument& argument, const ImageData& data) {
    const QImage image = data.image.convertToFormat(QImage::Format_RGBA8888);
    argument.beginStructure();
    argument << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char*>(image.constBits()),
                           qsizetype(image.sizeInBytes()));
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs both operators; this one reads nothing.
const QDBusArgument& operator>>(const QDBusArgument& argument, ImageData&) {
    return argument; // only ever sent
}

} // namespace

// Lets QVariant::fromValue carry ImageData in the hints map.
Q_DECLARE_METATYPE(ImageData)

namespace {

// One object, parented to the application, receives the server's signals. clicks maps a
// notification id to the callback for its default action.
class Service : public QObject {
    Q_OBJECT
  public:
    explicit Service(QObject* parent) : QObject(parent) {
        // Done before any hint holding ImageData is marshalled, because ShowDesktopNotification
        // creates the Service before it builds its hints.
        qDBusRegisterMetaType<ImageData>();
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
    }

    std::map<uint, std::function<void()>> clicks;

  public slots:
    // Only the "default" action of an id in clicks runs a callback; other ids and actions are
    // ignored. The callback is copied and erased before it runs, so it may itself show a
    // notification that changes clicks.
    void ActionInvoked(uint id, const QString& action) {
        auto it = clicks.find(id);
        if (it == clicks.end() || action != QLatin1String("default"))
            return;
        const std::function<void()> clicked = it->second;
        clicks.erase(it);
        clicked();
    }
    // Whatever the close reason, the entry goes, so clicks does not grow with every notification
    // shown.
    void NotificationClosed(uint id, uint) { clicks.erase(id); }
};

// Running, or started by the bus on the first call.
bool ServiceThere(QDBusConnection& bus) {
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface* names = bus.interface();
    return names && (names->isServiceRegistered(kService).value() ||
                     names->activatableServiceNames().value().contains(kService));
}

} // namespace

namespace posix {

bool ShowDesktopNotification(unsigned& id, const QString& title, const QString& text,
                             const QIcon& icon, std::function<void()> clicked) {
    // The Service needs the application instance as its parent; without one nothing is shown.
    QCoreApplication* app = QCoreApplication::instance();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!app || !ServiceThere(bus))
        return false;
    // Created once; if the application deletes it, the QPointer becomes null and a new one is
    // created on the next call.
    static QPointer<Service> service;
    if (!service)
        service = new Service(app);

    QVariantMap hints;
    // Urgency is a byte, and 1 is the normal level of the notification spec.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    if (!icon.isNull())
        hints.insert(QStringLiteral("image-data"),
                     QVariant::fromValue(ImageData{icon.pixmap(48, 48).toImage()}));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Notify's arguments in order: the application name (the title here), the id to replace, an
    // empty icon name, summary, body, actions as key/label pairs, hints, and an expire timeout of
    // -1 for the server's default.
    call << title << uint(id) << QString() << title << text
         << QStringList{QStringLiteral("default"), QStringLiteral("Anzeigen")} << hints << int(-1);
    // Started on demand, a service may take a moment to answer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    // On an error reply, or a reply without an id, id keeps its old value and no callback is
    // stored.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The callback of the replaced notification goes before id changes. If the server reuses the
    // same id, the new callback takes that entry again.
    service->clicks.erase(id);
    id = reply.arguments().constFirst().toUInt();
    service->clicks[id] = std::move(clicked);
    return true;
}

} // namespace posix

#include "desktop_notification.moc"
