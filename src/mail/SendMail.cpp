#include "mail/SendMail.h"

#include "platform/shell32.h"

#include <QByteArray>
#include <QUrl>

namespace {

// Everything but ALPHA, DIGIT, "-", ".", "_", "~" (and what is named in keep) is encoded, so
// "&", "?", "#", "%", "=" and blanks cannot end a part or start another.
QString Encoded(const QString& part, const QByteArray& keep = {}) {
    return QString::fromLatin1(QUrl::toPercentEncoding(part, keep));
}

} // namespace

QString MailtoAddress(const QString& recipient, const QString& subject, const QString& body) {
    // A literal comma separates several recipients (RFC 6068); an encoded one would join them.
    return QStringLiteral("mailto:") + Encoded(recipient, "@,") + QStringLiteral("?Subject=") +
           Encoded(subject) + QStringLiteral("&Body=") + Encoded(body);
}

void SendMail(const QString& recipient, const QString& subject, const QString& body) {
    const QByteArray address = MailtoAddress(recipient, subject, body).toUtf8();
    ShellExecuteA(nullptr, "Open", address.constData(), "", "", SW_SHOWNORMAL);
}

LONG OpenUrl(QString address) {
    const QByteArray text = address.toUtf8();
    return LONG(reinterpret_cast<intptr_t>(
        ShellExecuteA(nullptr, nullptr, text.constData(), nullptr, nullptr, SW_SHOWMAXIMIZED)));
}
