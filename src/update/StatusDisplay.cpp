#include "update/StatusDisplay.h"

#include "update/UpdateAgent.h"
#include "window/Form1.h"

namespace {

struct Status {
    int32_t code;
    const char* text;
};

// Placeholders (|1 to |4) and the two characters \n stay as they are: the component fills and
// reads them.
const Status kStatusTexts[] = {
    {0, ""},
    {101, "Es wurde keine Prüfdatei angegeben "},
    {102, "Die Prüfdatei konnte nicht geladen werden "},
    {103, "Der Servername konnte nicht aufgelöst werden "},
    {104, "Die Changer Anwendung kann nicht geladen werden "},
    {501, "Die Versionsinfodatei ist korrupt "},
    {502, "Die Datei |4 wurde nicht gefunden "},
    {503, "Download abgebrochen"},
    {504, "Die Zusatzinformationen der Updateinformationen sind korrupt"},
    {505, "Eine Datei konnte nicht geladen werden"},
    {506, "Der Produktname wurde nicht angegeben"},
    {1001, "Programm in Versionsinfo Datei nicht gefunden "},
    {2001, "Das Update wurde versucht zu starten,\\n bevor das Programm spezifiert wurde "},
    {2002, "Kein Server angegeben "},
    {3001, "Suche Update "},
    {3002, "Update gefunden "},
    {3003, "Es wurde kein neues Update gefunden.\\n Sie besitzen die aktuelle Version "},
    {3004, "Herunterladen "},
    {3005, "Fehler beim Herunterladen "},
    {3006, "Benutzerückmeldung abwarten "},
    {3007, "Das SoftwareUpdate wird ausgeführt.\\n Bitte warten Sie einen Moment... "},
    {3008, "Produkt nicht angegeben"},
    {4000, "Download läuft, |1 kB OK \\n (Datei |2 von |3)"},
};

} // namespace

QString StatusText(int32_t& code) {
    for (const Status& status : kStatusTexts)
        if (status.code == code)
            return QString::fromUtf8(status.text);
    return QString();
}

void tmrInfo_Timer(Form1& f) {
    if (!f.ActiveAgent) {
        f.tmrInfo->stop();
        f.lblInfo->setText(QString());
        return;
    }
    int32_t code = f.ActiveAgent->StatusCode();
    QString text = StatusText(code);
    f.lblInfo->setText(f.ActiveAgent->FormatStatus(text));
    f.pbMain->setMaximum(int(float(f.ActiveAgent->ProgressMax())));
    f.pbMain->setValue(int(float(f.ActiveAgent->ProgressValue())));
}
