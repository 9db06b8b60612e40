#include "mail/MailEvents.h"

#include "mail/SendMail.h"
#include "window/App.h"
#include "window/Form1.h"

#include "build_config.h"

namespace {

const QString HttpStart = QStringLiteral("http://www.");
const QString FtpStart = QStringLiteral("ftp://ftp.");

// The window caption, today's short date and the time of the click.
QString PreparedSubject(Form1& f) {
    return f.Caption() + ' ' + App::FormatToday(nullptr) + ' ' + App::FormatTimeNow();
}

} // namespace

void URL_Click(Form1& f) {
    OpenUrl(f.URL->text());
}

void Picture1_Click(Form1& f) {
    OpenUrl(f.URL->text());
}

void Command7_Click(Form1& f) {
    SendMail(QStringLiteral(TZO_MAKER_MAIL_ADDRESS), PreparedSubject(f),
             QStringLiteral("Meine Meinung zum Produkt:"));
}

void Command27_Click(Form1& f) {
    SendMail(QStringLiteral(TZO_MAKER_ERROR_MAIL_ADDRESS), PreparedSubject(f),
             QStringLiteral("Ein Fehler in der Anwendung ist aufgetreten:"));
}

// The setting, not the label's caption, is the recipient.
void Label12_Click(Form1& f) {
    SendMail(QStringLiteral(TZO_MAKER_MAIL_ADDRESS), PreparedSubject(f),
             QStringLiteral("Ihr Wunsch ?"));
}

void Command5_Click(Form1& f) {
    SendMail(f.Text11->text(), f.Text12->text(), f.Text13->text());
    f.Text11->setText(QString());
    f.Text12->setText(QString());
    f.Text13->setText(HttpStart);
}

void Option1_Click(Form1& f) {
    f.Text13->setText(HttpStart);
}

void Option2_Click(Form1& f) {
    f.Text13->setText(FtpStart);
}

void Check3_Click(Form1& f) {
    if (f.Check3->isChecked()) {
        f.Option1->setChecked(true);
        f.Text13->setText(QStringLiteral(TZO_MAKER_WEB_ADDRESS));
    } else {
        // An exclusive option keeps its check unless exclusivity is lifted for the moment;
        // with FTP selected, neither option is selected afterwards.
        f.Option2->setAutoExclusive(false);
        f.Option2->setChecked(false);
        f.Option2->setAutoExclusive(true);
        f.Text13->setText(HttpStart);
    }
}
