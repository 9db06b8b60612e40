/*
 * Turns the update component's status codes into German texts and polls the running update into
 * the status line and the progress bar. tmrInfo_Timer reads the code from the form's ActiveAgent,
 * looks up its text in the table, lets the agent fill the placeholders and shows the result. It
 * relies on cmdUpdate_Click to start the timer and to set or clear ActiveAgent.
 */
#include "update/StatusDisplay.h"

#include "update/UpdateAgent.h"
#include "update/UpdateStatus.h"
#include "window/Form1.h"

namespace {

// One row of the table: a code and its UTF-8 text.
struct Status {
    UpdateStatus code;
    const char* text;
};

// Placeholders (|1 to |4) and the two characters \n stay as they are: the component fills and
// reads them.
const Status kStatusTexts[] = {
    {UpdateStatus::None, ""},
    {UpdateStatus::NoVersionFile, "Es wurde keine Prüfdatei angegeben "},
    {UpdateStatus::VersionFileNotLoaded, "Die Prüfdatei konnte nicht geladen werden "},
    {UpdateStatus::HostNotFound, "Der Servername konnte nicht aufgelöst werden "},
    {UpdateStatus::ChangerNotLoaded, "Die Changer Anwendung kann nicht geladen werden "},
    {UpdateStatus::VersionFileCorrupt, "Die Versionsinfodatei ist korrupt "},
    {UpdateStatus::FileNotFound, "Die Datei |4 wurde nicht gefunden "},
    {UpdateStatus::DownloadAborted, "Download abgebrochen"},
    {UpdateStatus::ExtraInfoCorrupt,
     "Die Zusatzinformationen der Updateinformationen sind korrupt"},
    {UpdateStatus::FileNotLoaded, "Eine Datei konnte nicht geladen werden"},
    {UpdateStatus::NoProductName, "Der Produktname wurde nicht angegeben"},
    {UpdateStatus::ProgramNotInVersionFile, "Programm in Versionsinfo Datei nicht gefunden "},
    {UpdateStatus::StartedTooEarly,
     "Das Update wurde versucht zu starten,\\n bevor das Programm spezifiert wurde "},
    {UpdateStatus::NoServer, "Kein Server angegeben "},
    {UpdateStatus::Searching, "Suche Update "},
    {UpdateStatus::Found, "Update gefunden "},
    {UpdateStatus::NoNewUpdate,
     "Es wurde kein neues Update gefunden.\\n Sie besitzen die aktuelle Version "},
    {UpdateStatus::Downloading, "Herunterladen "},
    {UpdateStatus::DownloadFailed, "Fehler beim Herunterladen "},
    {UpdateStatus::AwaitingUser, "Benutzerückmeldung abwarten "},
    {UpdateStatus::Installing,
     "Das SoftwareUpdate wird ausgeführt.\\n Bitte warten Sie einen Moment... "},
    {UpdateStatus::NoProduct, "Produkt nicht angegeben"},
    {UpdateStatus::Progress, "Download läuft, |1 kB OK \\n (Datei |2 von |3)"},
};

} // namespace

// A linear search over the table; the code is only read, never changed. Codes with no row, such as
// 7001 to 7006, give empty text, and FormatStatus receives that empty text as it is.
QString StatusText(int32_t& code) {
    for (const Status& status : kStatusTexts)
        if (Code(status.code) == code)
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
    // ProgressMax is a double, taken through float to int, so 2048.0 sets a maximum of 2048. The
    // value is a 16-bit count and so never exceeds 32767.
    f.pbMain->setMaximum(int(float(f.ActiveAgent->ProgressMax())));
    f.pbMain->setValue(int(float(f.ActiveAgent->ProgressValue())));
}
