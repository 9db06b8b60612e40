// Mail and web links: the mailto: addresses, the prepared mails, the maker's web address, the
// "E-Mail Funktion" tab, and ShellExecuteA handing addresses on.

#include "app/Events.h"
#include "app/Startup.h"
#include "mail/SendMail.h"
#include "testsupport/TestPrefix.h"
#include "testsupport/Typing.h"
#include "window/Form1.h"

#include "platform/shell32.h"
#include "seams/seams.h"
#include "seams/seams_shellexecute.h"

#include "build_config.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <map>
#include <optional>

namespace {

// Tests the mail and link actions of Form1 and the SendMail and OpenUrl helpers by recording the
// ShellExecuteA calls they make and checking each call's fields. init sets a German default locale
// and turns recording on; cleanup turns it off, clears the clock seam and restores the system
// locale. Recorded mailto addresses are read two ways. DecodeMailto demands the exact Subject and
// Body shape with only unreserved and percent-encoded characters, while QueryValue and Recipients
// read the address as a mail program would. The last test turns recording off and catches what
// reaches QDesktopServices instead.
constexpr int InformationTab = 6;
// SSTab1 index the tests switch to before typing into Text11 or clicking the mail tab's controls.
constexpr int MailTab = 4;

// An absent string, for comparing with call fields that were passed as null.
const std::optional<std::string> Null;

// Wraps a literal as a present optional, for comparing with recorded call fields.
std::optional<std::string> Text(const char* text) {
    return std::string(text);
}

// Gives the text <null> when no file was passed, so messages stay printable.
QString FileOf(const seams::ShellExecuteCall& call) {
    return QString::fromStdString(call.file.value_or("<null>"));
}

// Splits a recorded address into its three parts, decoded as a mail program reads them; fails
// when anything but the encoded parts and their fixed names is in it.
bool DecodeMailto(const QString& address, QString& recipient, QString& subject, QString& body) {
    // Each part allows only unreserved characters and percent escapes, and the recipient also
    // allows @ and literal commas. A raw &, ?, #, = or blank in any part makes the match fail, and
    // so does an extra header such as cc. Subject and Body must appear in exactly this spelling
    // and order.
    static const QRegularExpression shape(
        QStringLiteral("^mailto:([A-Za-z0-9._~%@,-]*)\\?Subject=([A-Za-z0-9._~%-]*)"
                       "&Body=([A-Za-z0-9._~%-]*)$"));
    const QRegularExpressionMatch match = shape.match(address);
    if (!match.hasMatch())
        return false;
    // A matched part is pure ASCII, so the Latin-1 conversion loses nothing. fromPercentEncoding
    // then reads the escapes as UTF-8, for example %C3%B6 gives ö.
    recipient = QUrl::fromPercentEncoding(match.captured(1).toLatin1());
    subject = QUrl::fromPercentEncoding(match.captured(2).toLatin1());
    body = QUrl::fromPercentEncoding(match.captured(3).toLatin1());
    return true;
}

// Maps a row's control name to the form's widget; at() throws std::out_of_range for a name not in
// the table.
QWidget* Control(Form1& f, const QString& name) {
    const std::map<QString, QWidget*> controls = {{"Command7", f.Command7},
                                                  {"Command27", f.Command27},
                                                  {"Label12", f.Label12},
                                                  {"URL", f.URL},
                                                  {"Picture1", f.Picture1}};
    return controls.at(name);
}

// The recipients as a mail program reads them (RFC 6068): the part before "?" split at its
// literal commas, each decoded and without the blanks around it.
QStringList Recipients(const QString& address) {
    QString to = address.mid(QStringLiteral("mailto:").size());
    to = to.left(to.indexOf('?'));
    QStringList recipients;
    for (const QString& part : to.split(','))
        recipients << QUrl::fromPercentEncoding(part.toLatin1()).trimmed();
    return recipients;
}

// A mail program's view: the address parsed as a URL.
QString QueryValue(const QString& address, const QString& name) {
    // StrictMode makes QUrl reject malformed escapes, which leaves the value empty. FullyDecoded
    // turns %26 back into &, so a value containing an encoded & still comes out whole.
    return QUrlQuery(QUrl(address, QUrl::StrictMode)).queryItemValue(name, QUrl::FullyDecoded);
}

// Catches addresses handed to the desktop, so that nothing is launched.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Every address handed over, in the order it arrived.
    QList<QUrl> urls;
  public slots:
    // Called by name as "Open" through QDesktopServices::setUrlHandler.
    void Open(const QUrl& url) { urls << url; }
};

} // namespace

class TestMail : public QObject {
    Q_OBJECT
  private slots:
    // A German default locale makes locale-dependent text come out in its German form, and
    // recording makes every ShellExecuteA call available to the checks.
    void init() {
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        seams::RecordShellExecute(true);
    }
    // Undoes init and any clock a test set, so no setting carries over into the next test.
    void cleanup() {
        seams::RecordShellExecute(false);
        seams::SetLocalTime({});
        QLocale::setDefault(QLocale::system());
    }

    void sendMailAddress_data();
    void sendMailAddress();
    void jetztSendenSendsAndResets_data();
    void jetztSendenSendsAndResets();
    void severalRecipients_data();
    void severalRecipients();
    void preparedMails_data();
    void preparedMails();
    void webAddressOpensMaximized_data();
    void webAddressOpensMaximized();
    void optionsAndRecommendation_data();
    void optionsAndRecommendation();
    void shellExecuteResults_data();
    void shellExecuteResults();
    void shellExecuteHandsTheAddressOn();
};

// The rows hold characters a mailto address must encode: &, ?, #, = and % in the text, blanks,
// umlauts, CR LF, + and a comma between recipients. The would-be headers row tries to smuggle in
// cc, Body and bcc, which must stay inside their own part.
void TestMail::sendMailAddress_data() {
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");

    // An empty recipient with this subject and body is what the mail tab's boxes return to after
    // sending.
    QTest::newRow("the designed boxes") << ""
                                        << "Interessanter Internet Link..."
                                        << "http://www.";
    QTest::newRow("a link with a query") << "anna@example.org"
                                         << "Schau mal & sag was"
                                         << "http://www.example.org/suche?q=a&b=c#teil";
    QTest::newRow("percent and blanks") << "anna@example.org"
                                        << "100% sicher?  "
                                        << " 50 %20 %zz";
    QTest::newRow("umlauts") << "jörg@müller.example"
                             << "Grüße aus Köln"
                             << "Ärger über Öl, ß";
    QTest::newRow("would-be headers") << "a@example.org?cc=b@example.org"
                                      << "x&Body=y"
                                      << "z&bcc=c@example.org";
    QTest::newRow("two recipients") << "anna@example.org, bert@example.org"
                                    << "Hallo, ihr zwei"
                                    << "a,b";
    QTest::newRow("line breaks and plus") << "a+b@example.org"
                                          << "1+1=2"
                                          << "Zeile 1\r\nZeile 2";
}

// Every character arrives as typed: the address decodes back to the three parts exactly.
void TestMail::sendMailAddress() {
    QFETCH(QString, recipient);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    TestPrefix prefix;

    SendMail(recipient, subject, body);
    QCOMPARE(seams::ShellExecuteCalls().size(), size_t(1));
    const seams::ShellExecuteCall& call = seams::ShellExecuteCalls().front();
    QCOMPARE(call.verb, Text("Open"));
    QCOMPARE(call.parameters, Text(""));
    QCOMPARE(call.directory, Text(""));
    QCOMPARE(call.show, SW_SHOWNORMAL);

    // The address is checked twice. DecodeMailto proves that nothing but the three encoded parts
    // is present, and QueryValue proves that a URL parser reads the same Subject and Body. For
    // example, x&Body=y has to arrive as x%26Body%3Dy so that neither reading splits it.
    const QString address = FileOf(call);
    QString gotRecipient, gotSubject, gotBody;
    QVERIFY2(DecodeMailto(address, gotRecipient, gotSubject, gotBody), qPrintable(address));
    QCOMPARE(gotRecipient, recipient);
    QCOMPARE(gotSubject, subject);
    QCOMPARE(gotBody, body);
    QCOMPARE(QueryValue(address, "Subject"), subject);
    QCOMPARE(QueryValue(address, "Body"), body);
}

// The FTP and recommend rows check that sending leaves the protocol choice and Check3 as they
// were, while the three text boxes return to their defaults.
void TestMail::jetztSendenSendsAndResets_data() {
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<bool>("recommend");
    QTest::newRow("HTTP") << false << false;
    QTest::newRow("FTP") << true << false;
    QTest::newRow("recommended") << false << true;
}

void TestMail::jetztSendenSendsAndResets() {
    QFETCH(bool, ftp);
    QFETCH(bool, recommend);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    f.Check3->setChecked(recommend);
    if (ftp)
        f.Option2->click();
    // The body to expect is what Text13 shows after the option changes; it is captured here
    // because the send resets it.
    const QString body = f.Text13->text();

    QTest::mouseClick(f.Command5, Qt::LeftButton);
    QCOMPARE(seams::ShellExecuteCalls().size(), size_t(1));
    QString recipient, subject, sentBody;
    QVERIFY(DecodeMailto(FileOf(seams::ShellExecuteCalls().front()), recipient, subject, sentBody));
    QCOMPARE(recipient, QString());
    QCOMPARE(subject, QStringLiteral("Interessanter Internet Link..."));
    QCOMPARE(sentBody, body);

    // After sending, the recipient and subject boxes are empty and the body is back at the http
    // default.
    QCOMPARE(f.Text11->text(), QString());
    QCOMPARE(f.Text12->text(), QString());
    QCOMPARE(f.Text13->text(), QStringLiteral("http://www."));
    QCOMPARE(f.Option2->isChecked(), ftp);
    QCOMPARE(f.Check3->isChecked(), recommend);
}

void TestMail::severalRecipients_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("recipients");
    QTest::newRow("one") << "anna@example.org" << QStringList{"anna@example.org"};
    QTest::newRow("two") << "anna@example.org,bert@example.org"
                         << QStringList{"anna@example.org", "bert@example.org"};
    QTest::newRow("two, a blank after the comma")
        << "a@b.de, c@d.de" << QStringList{"a@b.de", "c@d.de"};
    QTest::newRow("three, umlauts")
        << "jörg@müller.example, anna@example.org ,b@c.de"
        << QStringList{"jörg@müller.example", "anna@example.org", "b@c.de"};
}

// Addresses typed with commas between them reach the mail program as so many recipients.
void TestMail::severalRecipients() {
    QFETCH(QString, typed);
    QFETCH(QStringList, recipients);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    // The form is shown and on the mail tab, so TypeText reaches Text11 the way a user's
    // keystrokes would.
    f.show();
    f.SSTab1->SetTab(MailTab);
    TypeText(f.Text11, typed);
    QCOMPARE(f.Text11->text(), typed);

    QTest::mouseClick(f.Command5, Qt::LeftButton);
    QCOMPARE(seams::ShellExecuteCalls().size(), size_t(1));
    const QString address = FileOf(seams::ShellExecuteCalls().front());
    // Commas between recipients must stay literal, since an encoded %2C would read as part of a
    // single address.
    QVERIFY2(!address.contains(QStringLiteral("%2C"), Qt::CaseInsensitive), qPrintable(address));
    QCOMPARE(Recipients(address), recipients);
    // Subject and body are still whole.
    QCOMPARE(QueryValue(address, "Subject"), QStringLiteral("Interessanter Internet Link..."));
    QCOMPARE(QueryValue(address, "Body"), QStringLiteral("http://www."));
}

// Each control opens a mail with a fixed body to an address from the build configuration. For
// Label12 the recipient is that address, not the label's caption.
void TestMail::preparedMails_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("body");
    QTest::newRow("E-Mail") << "Command7" << TZO_MAKER_MAIL_ADDRESS << "Meine Meinung zum Produkt:";
    QTest::newRow("Fehlerbericht senden") << "Command27" << TZO_MAKER_ERROR_MAIL_ADDRESS
                                          << "Ein Fehler in der Anwendung ist aufgetreten:";
    QTest::newRow("contact label") << "Label12" << TZO_MAKER_MAIL_ADDRESS << "Ihr Wunsch ?";
}

void TestMail::preparedMails() {
    QFETCH(QString, control);
    QFETCH(QString, recipient);
    QFETCH(QString, body);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    // The form is loaded as at startup before anything is clicked.
    QVERIFY(Form1_Load(f));
    // The label's caption is not the recipient.
    f.Label12->setText(QStringLiteral("jemand@anders.example"));
    // Returns a fixed SYSTEMTIME in field order year, month, day of week, day, hour, minute,
    // second, milliseconds. That is 16 December 2001 at 14:35:12, so the subject ends in "
    // 16.12.2001 14:35:12".
    seams::SetLocalTime([] { return SYSTEMTIME{2001, 12, 0, 16, 14, 35, 12, 0}; });
    f.SSTab1->SetTab(InformationTab);

    QTest::mouseClick(Control(f, control), Qt::LeftButton);
    QCOMPARE(seams::ShellExecuteCalls().size(), size_t(1));
    const seams::ShellExecuteCall& call = seams::ShellExecuteCalls().front();
    QCOMPARE(call.verb, Text("Open"));
    QCOMPARE(call.show, SW_SHOWNORMAL);
    QString gotRecipient, subject, gotBody;
    QVERIFY(DecodeMailto(FileOf(call), gotRecipient, subject, gotBody));
    QCOMPARE(gotRecipient, recipient);
    // The subject is the window caption, a blank, and the date and time in dd.MM.yyyy HH:mm:ss.
    QCOMPARE(subject, f.Caption() + QStringLiteral(" 16.12.2001 14:35:12"));
    QVERIFY(subject.startsWith(QStringLiteral("kelvarinth - Tresolino 2002 Version: ")));
    QCOMPARE(gotBody, body);
}

void TestMail::webAddressOpensMaximized_data() {
    QTest::addColumn<QString>("control");
    QTest::newRow("URL") << "URL";
    QTest::newRow("Picture1") << "Picture1";
}

void TestMail::webAddressOpensMaximized() {
    QFETCH(QString, control);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    f.show();
    f.SSTab1->SetTab(InformationTab);
    // The query with & shows that the address is passed on unchanged.
    f.URL->setText(QStringLiteral("https://www.kelvarinth.example/neu?a=1&b=2"));

    QTest::mouseClick(Control(f, control), Qt::LeftButton);
    // The right click must open nothing, so the single recorded call comes from the left click.
    QTest::mouseClick(Control(f, control), Qt::RightButton);
    QCOMPARE(seams::ShellExecuteCalls().size(), size_t(1));
    const seams::ShellExecuteCall& call = seams::ShellExecuteCalls().front();
    // Unlike the mail calls, the web address goes out with a null verb, null parameters and
    // folder, and SW_SHOWMAXIMIZED.
    QCOMPARE(call.verb, Null);
    QCOMPARE(FileOf(call), f.URL->text());
    QCOMPARE(call.parameters, Null);
    QCOMPARE(call.directory, Null);
    QCOMPARE(call.show, SW_SHOWMAXIMIZED);
    // OpenUrl reports success as ShellExecute does, with a value above 32.
    QVERIFY(OpenUrl(f.URL->text()) > 32);
}

// Clicks on the tab, in order: "http", "ftp", "check", "type" (into Text13), "send"; "on" and
// "off" set the check box's state from code.
void TestMail::optionsAndRecommendation_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("http");
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("text13");

    // The web address from the build configuration, which Text13 shows while Check3 is ticked.
    const QString web = QStringLiteral(TZO_MAKER_WEB_ADDRESS);
    QTest::newRow("as designed") << QStringList{} << true << false << false << "http://www.";
    QTest::newRow("FTP") << QStringList{"ftp"} << false << true << false << "ftp://ftp.";
    QTest::newRow("typed, then FTP")
        << QStringList{"type", "ftp"} << false << true << false << "ftp://ftp.";
    QTest::newRow("FTP, then HTTP")
        << QStringList{"ftp", "http"} << true << false << false << "http://www.";
    QTest::newRow("FTP, typed, HTTP")
        << QStringList{"ftp", "type", "http"} << true << false << false << "http://www.";
    QTest::newRow("recommend") << QStringList{"check"} << true << false << true << web;
    QTest::newRow("FTP, then recommend")
        << QStringList{"ftp", "check"} << true << false << true << web;
    QTest::newRow("FTP, then recommend on and off")
        << QStringList{"ftp", "check", "check"} << true << false << false << "http://www.";
    QTest::newRow("recommend, FTP")
        << QStringList{"check", "ftp"} << false << true << true << "ftp://ftp.";
    // Unticking after FTP was chosen under the recommendation leaves neither option selected and
    // Text13 at the http default.
    QTest::newRow("recommend, FTP, recommend off")
        << QStringList{"check", "ftp", "check"} << false << false << false << "http://www.";
    // Starting from that state with no option selected, FTP still selects normally.
    QTest::newRow("neither selected, then FTP")
        << QStringList{"check", "ftp", "check", "ftp"} << false << true << false << "ftp://ftp.";
    QTest::newRow("neither selected, then FTP and HTTP")
        << QStringList{"check", "ftp", "check", "ftp", "http"} << true << false << false
        << "http://www.";
    QTest::newRow("recommend, typed, off")
        << QStringList{"check", "type", "check"} << true << false << false << "http://www.";
    QTest::newRow("checked by code") << QStringList{"ftp", "on"} << true << false << true << web;
    QTest::newRow("unchecked by code")
        << QStringList{"on", "ftp", "off"} << false << false << false << "http://www.";
    // Setting Check3 to false when it is already unchecked must keep the typed text.
    QTest::newRow("set to the state it has")
        << QStringList{"type", "off"} << true << false << false << "http://www.beispiel.de";
    // Sending resets Text13 to its http default but keeps FTP selected.
    QTest::newRow("FTP, send") << QStringList{"ftp", "send"} << false << true << false
                               << "http://www.";
}

void TestMail::optionsAndRecommendation() {
    QFETCH(QStringList, clicks);
    QFETCH(bool, http);
    QFETCH(bool, ftp);
    QFETCH(bool, checked);
    QFETCH(QString, text13);
    TestPrefix prefix;
    Form1 f;
    ConnectEvents(f);
    f.show();
    f.SSTab1->SetTab(MailTab);

    for (const QString& click : clicks) {
        // Each button is clicked 8 pixels from its left edge at mid-height, so the click lands
        // inside it whatever its width.
        if (click == "http")
            QTest::mouseClick(f.Option1, Qt::LeftButton, {}, QPoint(8, f.Option1->height() / 2));
        else if (click == "ftp")
            QTest::mouseClick(f.Option2, Qt::LeftButton, {}, QPoint(8, f.Option2->height() / 2));
        else if (click == "check")
            QTest::mouseClick(f.Check3, Qt::LeftButton, {}, QPoint(8, f.Check3->height() / 2));
        else if (click == "type")
            QTest::keyClicks(f.Text13, QStringLiteral("beispiel.de"));
        else if (click == "on" || click == "off")
            f.Check3->setChecked(click == "on");
        else if (click == "send")
            QTest::mouseClick(f.Command5, Qt::LeftButton);
    }
    QCOMPARE(f.Option1->isChecked(), http);
    QCOMPARE(f.Option2->isChecked(), ftp);
    QCOMPARE(f.Check3->isChecked(), checked);
    QCOMPARE(f.Text13->text(), text13);
}

void TestMail::shellExecuteResults_data() {
    QTest::addColumn<QString>("verb"); // "<null>" for none
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("result"); // 0: handed on, above 32

    // Web and mailto addresses and an existing file succeed with a value above 32. A missing file
    // or an empty address gives ERROR_FILE_NOT_FOUND, and an unknown verb gives SE_ERR_NOASSOC.
    QTest::newRow("web address") << "<null>"
                                 << "https://www.example.org/" << 0;
    QTest::newRow("mailto, Open") << "Open"
                                  << "mailto:a@example.org?Subject=x" << 0;
    QTest::newRow("existing file") << "open"
                                   << "c:\\sicher\\liesmich.txt" << 0;
    QTest::newRow("missing file") << "<null>"
                                  << "c:\\sicher\\fehlt.txt" << int(ERROR_FILE_NOT_FOUND);
    QTest::newRow("empty address") << "Open"
                                   << "" << int(ERROR_FILE_NOT_FOUND);
    QTest::newRow("unknown verb") << "print"
                                  << "https://www.example.org/" << SE_ERR_NOASSOC;
}

void TestMail::shellExecuteResults() {
    QFETCH(QString, verb);
    QFETCH(QString, file);
    QFETCH(int, result);
    TestPrefix prefix;
    // The existing-file row names c:\sicher\liesmich.txt, and this creates it under drive_c/sicher
    // in the prefix's host tree.
    QVERIFY(QDir().mkpath(prefix.HostPath("drive_c/sicher")));
    QFile text(prefix.HostPath("drive_c/sicher/liesmich.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.close();

    // The row's text <null> stands for a null verb pointer.
    const QByteArray verbBytes = verb.toUtf8(), fileBytes = file.toUtf8();
    // The HINSTANCE result is read as an integer, because values of 32 and below are error codes.
    const auto got = reinterpret_cast<intptr_t>(
        ShellExecuteA(nullptr, verb == "<null>" ? nullptr : verbBytes.constData(),
                      fileBytes.constData(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result == 0)
        QVERIFY2(got > 32, qPrintable(QString::number(got)));
    else
        QCOMPARE(got, intptr_t(result));
    // A failing call is still recorded, once.
    QCOMPARE(seams::ShellExecuteCalls().size(), size_t(1));
}

// With recording off, the address goes to the desktop's handler for its scheme, unchanged.
void TestMail::shellExecuteHandsTheAddressOn() {
    TestPrefix prefix;
    // Only this test turns recording off; cleanup would turn it off again anyway.
    seams::RecordShellExecute(false);
    UrlCatcher catcher;
    // The catcher takes over mailto and https, so the addresses reach it instead of an external
    // program.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");

    SendMail(QStringLiteral("anna@example.org"), QStringLiteral("a&b"), QStringLiteral("c #d"));
    QVERIFY(OpenUrl(QStringLiteral("https://www.example.org/x?y=1")) > 32);
    // The handlers are removed before the checks, so a failing check cannot leave them set.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    QCOMPARE(catcher.urls.size(), 2);
    // In the encoded address & becomes %26, a blank %20 and # %23, so the body "c #d" arrives as
    // c%20%23d.
    QCOMPARE(catcher.urls[0].toEncoded(),
             QByteArray("mailto:anna@example.org?Subject=a%26b&Body=c%20%23d"));
    QCOMPARE(catcher.urls[1].toEncoded(), QByteArray("https://www.example.org/x?y=1"));
    // Nothing is recorded, since recording is off for this test.
    QVERIFY(seams::ShellExecuteCalls().empty());
}

QTEST_MAIN(TestMail)
#include "test_mail.moc"
