/*
 * Builds the main window from design coordinates: seven tabs on an SSTab, a notice group box laid
 * over them, and text boxes placed outside the window to hold state. Each tab gets a heading, two
 * lines, a wrapping description and its controls. Small factory helpers create each kind of
 * control and pass its place in design units to Place. Only once all three parts exist does the
 * constructor set accessible names and start the info timer, because NameControls reads members
 * from every part.
 */
#include "window/Form1.h"

#include "window/AccessibleNames.h"
#include "window/AutoSizeLabel.h"
#include "window/CheckBox.h"
#include "window/DesignFont.h"
#include "window/Images.h"
#include "window/twips.h"

#include "build_config.h"

namespace {

// Every helper passes left, top, width and height in the same design units to Place, so the layout
// numbers below read straight from the design.
QLabel* NewLabel(QWidget* parent, const QString& text, int left, int top, int width, int height) {
    auto* label = new QLabel(text, parent);
    Place(label, left, top, width, height);
    return label;
}

// A label sized to its text: placed at its design size, then fitted to its caption.
QLabel* NewAutoSizeLabel(QWidget* parent, const QString& text, int left, int top, int width,
                         int height) {
    auto* label = new AutoSizeLabel(text, parent);
    // The design size holds only until FitToText. Left and top stay, while width and height follow
    // the caption, so a longer caption or a larger font grows the label to the right and down.
    Place(label, left, top, width, height);
    label->FitToText(); // and again whenever its font changes
    return label;
}

// A picture box showing the logo on the window colour.
QLabel* NewLogo(QWidget* parent, int left, int top, int width, int height) {
    // The caption is empty; the pixmap is the content. It is anchored top-left, so a box larger
    // than the logo leaves room at its right and bottom instead of centring it.
    QLabel* picture = NewLabel(parent, QString(), left, top, width, height);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The Base role with auto fill paints the whole box in the palette's base colour, instead of
    // letting the tab's background show around the logo.
    picture->setBackgroundRole(QPalette::Base);
    picture->setAutoFillBackground(true);
    picture->setPixmap(Logo());
    picture->setCursor(HandCursor());
    return picture;
}

// A label in link style: centred, dark blue, underlined, with the hand cursor.
void ShowAsLink(QLabel* label) {
    label->setAlignment(Qt::AlignCenter);
    // This is the window's own 8.25-point face, only underlined. Setting it on the label replaces
    // the font the label would inherit.
    label->setFont(DesignFont(QStringLiteral("MS Sans Serif"), 8.25, false, true));
    QPalette palette = label->palette();
    // Only WindowText changes, so every other colour role stays as inherited from the parent.
    palette.setColor(QPalette::WindowText, QColor(0, 0, 192));
    label->setPalette(palette);
    label->setCursor(HandCursor());
}

// A label that wraps its text within its box.
QLabel* NewTextBlock(QWidget* parent, const QString& text, int left, int top, int width,
                     int height) {
    QLabel* label = NewLabel(parent, text, left, top, width, height);
    // Wrapping with top-left alignment fills the box line by line from its top, as the long tab
    // descriptions need.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLineEdit* NewTextBox(QWidget* parent, int left, int top, int width, int height,
                      const QString& text = {}) {
    // The optional text is the box's starting content, as the subject and address boxes on the
    // mail tab use it.
    auto* box = new QLineEdit(text, parent);
    Place(box, left, top, width, height);
    return box;
}

QPushButton* NewButton(QWidget* parent, const QString& caption, int left, int top, int width,
                       int height) {
    auto* button = new QPushButton(caption, parent);
    // With autoDefault off, a button never becomes the default button just by taking focus.
    button->setAutoDefault(false);
    Place(button, left, top, width, height);
    return button;
}

QCheckBox* NewCheckBox(QWidget* parent, const QString& caption, int left, int top, int width,
                       int height) {
    // CheckBox takes clicks over its whole rectangle, so the wide design boxes react anywhere
    // along their line, not only on mark and caption.
    auto* box = new CheckBox(caption, parent);
    // The box is one line of text high; the style's own mark would not fit in it.
    box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 11px; height: 11px; }"));
    Place(box, left, top, width, height);
    return box;
}

QComboBox* NewComboBox(QWidget* parent, const QString& text, const QStringList& list, int left,
                       int top, int width, int height) {
    auto* combo = new QComboBox(parent);
    // Editable, so a value outside the list can be typed.
    combo->setEditable(true);
    // NoInsert keeps typed text out of the list, which stays the fixed choices passed in.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Without a completer, typed text stays as typed.
    combo->setCompleter(nullptr); // what is typed stays as typed: "1" is not the 10th
    combo->addItems(list);
    // This must follow addItems. Filling an editable combo shows its first item, and this replaces
    // it with the placeholder, e.g. "Tag" instead of "01".
    combo->setEditText(text);
    Place(combo, left, top, width, height);
    return combo;
}

// A horizontal line from (left, top) to (right, top).
QFrame* NewLine(QWidget* parent, int left, int top, int right) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // The height is one pixel whatever the design says. The width is right minus left, so 120 to
    // 7920 spans 7800 units.
    line->setGeometry(Pixels(left), Pixels(top), Pixels(right - left), 1);
    return line;
}

QStringList Days() {
    QStringList days;
    for (int day = 1; day <= 31; ++day)
        days << QString::asprintf("%02d", day);
    // The list holds "01" to "31", then "Tag" as the 32nd entry, the same word the day combo shows
    // before a choice is made.
    return days << QStringLiteral("Tag");
}

} // namespace

Form1::Form1() {
    // Only the title hint is asked for, and CustomizeWindowHint turns off the default ones, so the
    // title bar shows no minimise, maximise or close button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The size is fixed in design units; the hidden fields created last lie beyond it.
    setFixedSize(Pixels(8160), Pixels(5250));
    // Every control that sets no font of its own inherits this one.
    setFont(DesignFont(QStringLiteral("MS Sans Serif"), 8.25));
    setWindowIcon(ProgramIcon());

    // tmrInfo repeats every 50 ms once started at the end of the constructor. tmrDue fires once
    // per start and is not started here.
    tmrInfo = new QTimer(this);
    tmrInfo->setInterval(50);
    tmrDue = new QTimer(this);
    tmrDue->setSingleShot(true);

    CreateTabs();
    CreateNotice();
    CreateHiddenFields();
    // This must follow all three creators, because NameControls reads the tab pages, the notice
    // frame and the hidden fields.
    NameControls(*this);
    // The timer starts last, so no tick can come before every control exists.
    tmrInfo->start();
}

// Every control has this window or one of its pages as parent, so Qt's parent chain deletes them;
// nothing else is released here.
Form1::~Form1() = default;

HWND Form1::hWnd() {
    // winId() returns the native handle and makes Qt create a native window first if there is none
    // yet.
    return reinterpret_cast<HWND>(winId());
}

void Form1::CreateTabs() {
    SSTab1 = new SSTab(this, 520);
    // The tab control sits 120 units in from the window's top left.
    Place(SSTab1, 120, 120, 8010, 5055);
    // The bar gets the window's font explicitly as well.
    SSTab1->Bar()->setFont(DesignFont(QStringLiteral("MS Sans Serif"), 8.25));

    // Every tab: heading, line, description, line.
    auto heading = [](QWidget* page, const QString& text, int width) {
        // Each heading starts at the same point on its page with a design width chosen per text.
        // It is then fitted to its caption and set in bold Verdana.
        QLabel* label = NewAutoSizeLabel(page, text, 120, 600, width, 195);
        label->setFont(DesignFont(QStringLiteral("Verdana"), 8.25, true));
        return label;
    };
    auto description = [](QWidget* page, const QString& text) {
        // Every description has the same box, below the first line at 840 and ending at 2055,
        // above the second line at 2160.
        return NewTextBlock(page, text, 240, 960, 7695, 1095);
    };

    // AddTab returns the page that the following controls are parented to. Tabs take indices in
    // the order added, 0 for this one.
    QWidget* tab = SSTab1->AddTab(QStringLiteral("Favoriten"));
    Label29 = heading(tab, QStringLiteral("Tresolino Kopier Optionen"), 4215);
    Label29->setBackgroundRole(QPalette::Button); // the one opaque heading, on the tab's colour
    Label29->setAutoFillBackground(true);
    Line8 = NewLine(tab, 120, 840, 7920);
    Label5 = description(
        tab,
        QStringLiteral(
            "Hallo und Willkommen zum Tresolino 2002. Schön, daß Sie sich auch diesmal die neueste "
            "Version heruntergeladen haben. Diese Version ist eine Basisversion, die Sie kostenlos "
            "über das SoftwareUpdate aktuell halten können.Wie schon aus der Vorgängerversion "
            "bekannt "
            "gibt es auch jetzt wieder den AutoPfad und die Möglichkeit manuelle Sicherungen "
            "einzustellen. Neu ist aber die Möglichkeit, das TZO zu minimieren und im Hintergrund "
            "auszuführen."));
    Line1 = NewLine(tab, 120, 2160, 7920);
    // Label and text box pairs run down the page, each label 240 units above its box.
    Label2 = NewAutoSizeLabel(tab, QStringLiteral("Quellordner"), 120, 2280, 810, 195);
    Text1 = NewTextBox(tab, 120, 2520, 7815, 285);
    Label3 = NewAutoSizeLabel(tab, QStringLiteral("Zielordner"), 120, 2880, 705, 195);
    Text2 = NewTextBox(tab, 120, 3120, 7815, 285);
    // The five buttons share the row at 3600. Their left edges step by 1320, with the last at 5520
    // after the wider Zielordner button.
    Command4 = NewButton(tab, QStringLiteral("Rücksichern"), 120, 3600, 1215, 375);
    Command3 = NewButton(tab, QStringLiteral("AutoPfad"), 1440, 3600, 1215, 375);
    Command2 = NewButton(tab, QStringLiteral("Quellordner"), 2760, 3600, 1215, 375);
    Command16 = NewButton(tab, QStringLiteral("Zielordner"), 4080, 3600, 1335, 375);
    Command1 = NewButton(tab, QStringLiteral("Kopieren"), 5520, 3600, 2415, 375);
    // Full-width buttons span the page's 7815 units, one row at 4080 and one at 4560.
    Command6 = NewButton(tab, QStringLiteral("Minimieren"), 120, 4080, 7815, 375);
    Command9 = NewButton(tab, QStringLiteral("Beenden"), 120, 4560, 7815, 375);

    tab = SSTab1->AddTab(QStringLiteral("Optionen"));
    Label22 = heading(tab, QStringLiteral("Tresolino Grundeinstellungen"), 4560);
    Line7 = NewLine(tab, 120, 840, 7920);
    // The quoted option names in this text are the captions of Check1 and Check4 created below;
    // the caption of Check1 adds a closing period.
    Label7 = description(
        tab, QStringLiteral("Zu den Grundeinstellungen gehören endlich auch der automatische "
                            "Start mit Windows® und das minimierte Starten. In Zukunft wird es "
                            "noch andere Einstellungen geben, diese bekommen Sie automatisch mit "
                            "dem LiveUpdate. Tipp: Benutzen Sie die Option ") +
                 QStringLiteral("\"Programm nach Kopieren beenden\"") +
                 QStringLiteral(" um Systemspeicher zu sparen. Wenn Sie dann noch ") +
                 QStringLiteral("\"Programm immer mit Windows® starten\"") +
                 QStringLiteral(" angeklickt haben, verpassen Sie keine Sicherung."));
    Line2 = NewLine(tab, 120, 2160, 7920);
    // The check boxes are one text line (195) high and stacked 240 apart.
    Check1 =
        NewCheckBox(tab, QStringLiteral("Programm nach Kopieren beenden."), 120, 2280, 3255, 195);
    Check5 =
        NewCheckBox(tab, QStringLiteral("Programm immer minimiert starten"), 120, 2520, 2775, 195);
    Check4 = NewCheckBox(tab, QStringLiteral("Programm immer mit Windows® starten"), 120, 2760,
                         3255, 195);
    // This tab has only the bottom full-width row; the row at 4080 stays empty.
    Command25 = NewButton(tab, QStringLiteral("Deinstallieren"), 120, 4560, 7815, 375);

    tab = SSTab1->AddTab(QStringLiteral("Planer"));
    Label17 = heading(tab, QStringLiteral("Tresolino Planer"), 3285);
    Line9 = NewLine(tab, 120, 840, 7920);
    Label8 = description(
        tab,
        QStringLiteral(
            "Wie der Name schon sagt planen Sie hier Ihre Sicherungen. Diese können Sie an einem "
            "bestimmten Datum, und/oder Tag automatisch ausführen lassen. Sie bekommen dann, nach "
            "dem "
            "Programmstart automatisch einen Hinweis und können dann entscheiden, ob Sie sichern "
            "möchten oder Neu planen möchten. Tipp: Sichern Sie Ihre Favoriten auf einen "
            "Wechseldatenträger, auf eine zweite Partition oder ein Netzlaufwerk. Tipp: Es lassen "
            "sich nicht nur die Favoriten sichern. Nutzen Sie das TZO z.B. für eine "
            "Datensicherung."));
    Line3 = NewLine(tab, 120, 2160, 7920);
    // Each combo shows a placeholder word until a choice is made. The day and month lists end with
    // their placeholder, and the weekday list ends with a no-day entry.
    Combo2 = NewComboBox(tab, QStringLiteral("Tag"), Days(), 120, 2280, 1695, 315);
    Combo3 =
        NewComboBox(tab, QStringLiteral("Monat"),
                    {QStringLiteral("Januar"), QStringLiteral("Februar"), QStringLiteral("März"),
                     QStringLiteral("April"), QStringLiteral("Mai"), QStringLiteral("Juni"),
                     QStringLiteral("Juli"), QStringLiteral("August"), QStringLiteral("September"),
                     QStringLiteral("Oktober"), QStringLiteral("November"),
                     QStringLiteral("Dezember"), QStringLiteral("Monat")},
                    1920, 2280, 1695, 315);
    // The year list holds only these two years. The box is editable, so another year can still be
    // typed.
    Combo4 = NewComboBox(tab, QStringLiteral("Jahr"),
                         {QStringLiteral("2001"), QStringLiteral("2002")}, 3720, 2280, 1695, 315);
    Combo1 = NewComboBox(tab, QStringLiteral("Tag auswählen"),
                         {QStringLiteral("Montag"), QStringLiteral("Dienstag"),
                          QStringLiteral("Mittwoch"), QStringLiteral("Donnerstag"),
                          QStringLiteral("Freitag"), QStringLiteral("Samstag"),
                          QStringLiteral("Sonntag"), QStringLiteral("keinen Tag")},
                         5520, 2280, 2415, 315);
    Command15 = NewButton(tab, QStringLiteral("Minimieren"), 120, 4080, 7815, 375);
    Command11 = NewButton(tab, QStringLiteral("Planung merken"), 120, 4560, 7815, 375);
    // This is the only button built here with the hand cursor.
    Command11->setCursor(HandCursor());

    tab = SSTab1->AddTab(QStringLiteral("SoftwareUpdate"));
    Label1 = heading(tab, QStringLiteral("Tresolino SoftwareUpdate"), 4215);
    Line10 = NewLine(tab, 120, 840, 7920);
    Label4 = description(
        tab,
        QStringLiteral(
            "Jetzt auch im Tresolino integriert. Das SoftwareUpdate. Wenn Sie das SoftwareUpdate "
            "einsetzen, bleibt die Programmversion immer auf dem neuesten Stand. Sie sparen dabei "
            "ausserdem noch Online Gebühren, weil Sie im Gegensatz zu Setup-Versionen sehr viel "
            "weniger an Daten übertragen müssen. Sie bekommen zu jedem Update ausserdem noch eine "
            "Informationsbox angezeigt, die Ihnen aufzählt, welche Neuerungen hinzugekommen "
            "sind."));
    Line4 = NewLine(tab, 120, 2160, 7920);
    // AlignCenter centres only within the label's own fitted box. Fitting keeps the left edge at
    // 3270, so a longer status text grows to the right.
    lblInfo = NewAutoSizeLabel(tab, QStringLiteral("Aktueller Status"), 3270, 3240, 1395, 195);
    lblInfo->setAlignment(Qt::AlignCenter);
    lblInfo->setFont(DesignFont(QStringLiteral("MS Sans Serif"), 8.25, true));
    QPalette black = lblInfo->palette();
    // WindowText is set to black explicitly, so the status text is black whatever the inherited
    // palette holds.
    black.setColor(QPalette::WindowText, Qt::black);
    lblInfo->setPalette(black);
    pbMain = new QProgressBar(tab);
    // Values run from 0 to 100, and no text is drawn over the bar.
    pbMain->setRange(0, 100);
    pbMain->setValue(0);
    pbMain->setTextVisible(false);
    Place(pbMain, 120, 4200, 7815, 255);
    cmdUpdate = NewButton(tab, QStringLiteral("Auf Update prüfen"), 120, 4560, 7815, 375);

    tab = SSTab1->AddTab(QStringLiteral("E-Mail Funktion"));
    Label21 = heading(tab, QStringLiteral("Tresolino E-Mail Funktionen"), 4410);
    Line11 = NewLine(tab, 120, 840, 7920);
    Label9 = description(
        tab,
        QStringLiteral(
            "Die E-Mail Funktion ist immer noch gleich geblieben. Noch geht alles manuell. Bald "
            "aber, "
            "wird das TZO im Internet Explorer® integriert sein. Dann können Sie die URL aus der "
            "Titelleiste direkt an eine E-Mail Adresse aus Ihrem Microsoft® Outlook® Adressbuch "
            "senden. Es wird sogar möglich sein, Ihre kompletten Favoriten zu packen und zu "
            "versenden."));
    Line5 = NewLine(tab, 120, 2160, 7920);
    Label18 =
        NewAutoSizeLabel(tab, QStringLiteral("Empfänger E-Mail Adresse"), 120, 2280, 1860, 195);
    Label36 = NewAutoSizeLabel(tab, QStringLiteral("Betreff"), 4080, 2280, 465, 195);
    Text11 = NewTextBox(tab, 120, 2520, 3855, 285);
    // The subject and address boxes start with sample text; the recipient box starts empty.
    Text12 =
        NewTextBox(tab, 4080, 2520, 3855, 285, QStringLiteral("Interessanter Internet Link..."));
    Label20 = NewAutoSizeLabel(tab, QStringLiteral("Internetadresse"), 120, 2880, 1095, 195);
    Text13 = NewTextBox(tab, 120, 3120, 3855, 285, QStringLiteral("http://www."));
    // Both option buttons have the same page as parent. Radio buttons are auto-exclusive among
    // siblings, so they form one group, with HTTP chosen at start.
    Option1 = new QRadioButton(QStringLiteral("HTTP"), tab);
    Place(Option1, 4080, 3120, 735, 255);
    Option1->setChecked(true);
    Option2 = new QRadioButton(QStringLiteral("FTP"), tab);
    Place(Option2, 4920, 3120, 615, 255);
    Check3 = NewCheckBox(tab, QStringLiteral("kelvarinth empfehlen."), 120, 3600, 1935, 195);
    Command5 = NewButton(tab, QStringLiteral("Jetzt senden"), 120, 4560, 7815, 375);

    tab = SSTab1->AddTab(QStringLiteral("InternetExplorer"));
    Label16 = heading(tab, QStringLiteral("Tresolino Internet Explorer® Extras"), 5220);
    Line12 = NewLine(tab, 120, 840, 7920);
    Label10 = description(
        tab,
        QStringLiteral(
            "Nun ja, hier können Sie die Internet Explorer® Startseite ändern. Auch können Sie den "
            "Internet Explorer® Cache und alle Internet Explorer® Cookies sichern. Viele Firmen "
            "speichern wichtige Informationen zur Profilierung in ein Cookie. Wenn Sie die Cookies "
            "löschen, gehen diese Informationen verloren. Und damit Sie diese Informationen nicht "
            "erneut eingeben müssen, können Sie an dieser Stelle Ihre Cookies sichern. Am besten "
            "auf "
            "Diskette."));
    Line6 = NewLine(tab, 120, 2160, 7920);
    Label37 =
        NewAutoSizeLabel(tab, QStringLiteral("Die aktuelle Startseite kann hier geändert werden"),
                         120, 2280, 3495, 195);
    Text25 = NewTextBox(tab, 120, 2520, 7815, 285);
    Label14 = NewAutoSizeLabel(tab, QStringLiteral("Quellordner"), 120, 2880, 810, 195);
    // Two sets of controls share each place on this tab: Text10, Text9, Command17, 18, 10, 8 and
    // 19 in one set, and Text20, Text21, Command22, 21, 23, 24 and 20 in the other.
    Text10 = NewTextBox(tab, 120, 3120, 7815, 285);
    Text20 = NewTextBox(tab, 120, 3120, 7815, 285);
    Label13 = NewAutoSizeLabel(tab, QStringLiteral("Zielordner"), 120, 3480, 705, 195);
    Text9 = NewTextBox(tab, 120, 3720, 7815, 285);
    Text21 = NewTextBox(tab, 120, 3720, 7815, 285);
    Check2 = NewCheckBox(tab, QStringLiteral("Cookies sichern"), 120, 4080, 1575, 195);
    Command17 = NewButton(tab, QStringLiteral("Rücksichern"), 120, 4440, 1215, 375);
    Command22 = NewButton(tab, QStringLiteral("Rücksichern"), 120, 4440, 1215, 375);
    Command18 = NewButton(tab, QStringLiteral("AutoPfad"), 1440, 4440, 1215, 375);
    Command21 = NewButton(tab, QStringLiteral("AutoPfad"), 1440, 4440, 1215, 375);
    Command10 = NewButton(tab, QStringLiteral("Quellordner"), 2760, 4440, 1215, 375);
    Command23 = NewButton(tab, QStringLiteral("Quellordner"), 2760, 4440, 1215, 375);
    Command8 = NewButton(tab, QStringLiteral("Zielordner"), 4080, 4440, 1215, 375);
    Command24 = NewButton(tab, QStringLiteral("Zielordner"), 4080, 4440, 1215, 375);
    Command19 = NewButton(tab, QStringLiteral("Kopieren"), 5400, 4440, 1335, 375);
    Command20 = NewButton(tab, QStringLiteral("Kopieren"), 5400, 4440, 1335, 375);
    // The second set starts hidden, so the first is what the tab shows. The casts give the
    // initializer list a single element type.
    for (QWidget* cookieSet : {static_cast<QWidget*>(Text20), static_cast<QWidget*>(Text21),
                               static_cast<QWidget*>(Command22), static_cast<QWidget*>(Command21),
                               static_cast<QWidget*>(Command23), static_cast<QWidget*>(Command24),
                               static_cast<QWidget*>(Command20)})
        cookieSet->setVisible(false);

    tab = SSTab1->AddTab(QStringLiteral("Information"));
    Label6 = heading(tab, QStringLiteral("Tresolino Informationen"), 4065);
    Line13 = NewLine(tab, 120, 840, 7920);
    Picture1 = NewLogo(tab, 3120, 1200, 1830, 630);
    Line14 = NewLine(tab, 120, 2160, 7920);
    // ver starts with the word "version" and is centred in bold across the page.
    ver = NewLabel(tab, QStringLiteral("version"), 120, 2400, 7815, 195);
    ver->setAlignment(Qt::AlignCenter);
    ver->setFont(DesignFont(QStringLiteral("MS Sans Serif"), 8.25, true));
    Label23 = NewLabel(tab, QStringLiteral(TZO_COPYRIGHT_LINE), 120, 2880, 7800, 195);
    Label23->setAlignment(Qt::AlignCenter);
    URL = NewLabel(tab, QStringLiteral(TZO_MAKER_WEB_ADDRESS), 120, 3240, 7785, 195);
    // Both address labels span the page width, so their centred text sits mid-page.
    ShowAsLink(URL);
    Label12 = NewLabel(tab, QStringLiteral(TZO_MAKER_MAIL_ADDRESS), 120, 3600, 7815, 195);
    ShowAsLink(Label12);
    Command27 = NewButton(tab, QStringLiteral("Fehlerbericht senden"), 120, 4080, 7815, 375);
    Command7 = NewButton(tab, QStringLiteral("E-Mail"), 120, 4560, 7815, 375);

    // The first tab is the one shown at start.
    SSTab1->SetTab(0);
}

void Form1::CreateNotice() {
    // Created after the tabs, the frame is a later sibling and stacks above SSTab1 wherever both
    // lie. It starts hidden.
    Frame8 = new QGroupBox(QStringLiteral("Automatische Benachrichtigung"), this);
    // The frame takes the tab control's top left and height but is 75 units narrower.
    Place(Frame8, 120, 120, 7935, 5055);
    // The logo sits at the frame's top right and ends at 7830, inside the frame's 7935 width.
    Picture4 = NewLogo(Frame8, 6000, 240, 1830, 630);
    Label25 = NewTextBlock(
        Frame8,
        QStringLiteral("Das Programm hat erkannt, daß heute eine Sicherung stattfinden sollte. "
                       "Klicken Sie auf Kopieren um mit dem Sichern der Favoriten zu beginnen "
                       "oder auf Neu planen, um einen anderen Termin festzulegen."),
        120, 1320, 7095, 615);
    Label26 = NewAutoSizeLabel(Frame8, QStringLiteral("Zielordner"), 120, 2760, 705, 195);
    Text17 = NewTextBox(Frame8, 120, 3000, 7695, 285);
    // The three buttons are 1815 wide and step by 1920 from 2160, so the last one ends at 7815.
    Command14 = NewButton(Frame8, QStringLiteral("Zielordner"), 2160, 3480, 1815, 375);
    Command13 = NewButton(Frame8, QStringLiteral("Neu planen"), 4080, 3480, 1815, 375);
    Command12 = NewButton(Frame8, QStringLiteral("Kopieren"), 6000, 3480, 1815, 375);
    Frame8->setVisible(false);
}

// These boxes are off-screen but still visible widgets, so keyboard focus could reach them.
// NameControls takes them out of the tab order.
void Form1::CreateHiddenFields() {
    // Beyond the client area's right and bottom edges: never seen.
    Text14 = NewTextBox(this, 8280, 10800, 615, 285);
    // Every field starts at x 8280 or more and y 10680 or more, beyond the fixed 8160 by 5250
    // window.
    Text15 = NewTextBox(this, 9120, 10680, 495, 285);
    Text16 = NewTextBox(this, 9840, 10800, 615, 285);
    Text18 = NewTextBox(this, 10800, 10800, 1695, 285);
    Text4 = NewTextBox(this, 8760, 10800, 1335, 285);
    Text3 = NewTextBox(this, 8760, 11160, 1335, 285);
}
