/*
 * Stores the options of the "Optionen" tab in the program's values under HKEY_LOCAL_MACHINE, each
 * as FlagOn or FlagOff. Check5 and Check4 also mirror the flag into a text box. Check4 also writes
 * the autostart command into the system's Run key, or deletes it there. Command25 asks first, then
 * deletes the program's values and its Run entry and ends the process.
 */
#include "options/Options.h"

#include "settings/catalogue.h"
#include "settings/reged.h"
#include "tray/Tray.h"
#include "window/App.h"
#include "window/Form1.h"

#include "platform/kernel32.h"
#include "platform/user32.h"

#include "build_config.h"

namespace {

// The autostart entry names this file in the program's folder, whatever the running file's
// name.
constexpr char AutostartProgram[] = "tzo.exe";

// Every option goes to the same program key, so the start-up code and Command25 find it by name
// alone.
void WriteOption(const char* name, const char* flag) {
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, name, flag);
}

} // namespace

// Each handler tests for checked, then for unchecked, on the box as it stands at each test.

void Check1_Click(Form1& f) {
    if (f.Check1->checkState() == Qt::Checked)
        WriteOption(value::beenden, FlagOn);
    if (f.Check1->checkState() == Qt::Unchecked)
        WriteOption(value::beenden, FlagOff);
}

void Check5_Click(Form1& f) {
    if (f.Check5->checkState() == Qt::Checked) {
        WriteOption(value::mini, FlagOn);
        f.Text3->setText(FlagOn);
        // The box is already checked here, so this sets the same state and causes no second
        // change.
        f.Check5->setChecked(true);
    }
    if (f.Check5->checkState() == Qt::Unchecked) {
        WriteOption(value::mini, FlagOff);
        f.Text3->setText(FlagOff);
        // Turning the option off takes the icon away at once, although starting minimized only
        // takes effect at the next start.
        RemoveTrayIcon(f);
        f.Check5->setChecked(false);
    }
}

void Check4_Click(Form1& f) {
    if (f.Check4->checkState() == Qt::Checked) {
        // With App::Path() "C:\TZO" this gives "C:\TZO\tzo.exe", quotes included, so a folder with
        // blanks stays one program path.
        f.AutostartCommand = '"' + App::Path() + '\\' + AutostartProgram + '"';
        // On trial the Run entry is not written, but the option is still stored as on below.
        if (!f.OnTrial)
            WriteRegString(HKEY_LOCAL_MACHINE, RunKey, value::stzo, f.AutostartCommand);
        WriteOption(value::stzo, FlagOn);
        f.Text4->setText(FlagOn);
        f.Check4->setChecked(true);
    }
    if (f.Check4->checkState() == Qt::Unchecked) {
        // Deleted whether or not it was written, so unchecking on trial also runs this.
        DeleteRegValue(HKEY_LOCAL_MACHINE, RunKey, value::stzo);
        WriteOption(value::stzo, FlagOff);
        f.Text4->setText(FlagOff);
        f.Check4->setChecked(false);
    }
}

void Command25_Click(Form1& f) {
    const QByteArray caption = f.Caption().toUtf8();
    // Any answer but Yes returns with nothing deleted.
    if (MessageBoxA(f.hWnd(),
                    "Sollen wirklich alle eigenen Registrierungsschlüssel gelöscht werden?",
                    caption.constData(), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    const QByteArray farewell =
        QByteArray("Alle Registrierungsschlüssel wurden sauber entfernt. TZO wird nun beendet, "
                   "damit Sie es deinstallieren können. Besuchen Sie kelvarinth im Internet: ") +
        TZO_MAKER_WEB_ADDRESS;
    // The farewell is shown before anything is deleted.
    MessageBoxA(f.hWnd(), farewell.constData(), caption.constData(), MB_OK);
    // These thirteen values are all the program's values that get deleted; the Run entry follows.
    for (const char* name : {value::tages, value::tag, value::monat, value::jahr, value::sziel,
                             value::speicher, value::cziel, value::cookies, value::quelle,
                             value::ziel, value::mini, value::beenden, value::stzo})
        DeleteRegValue(HKEY_LOCAL_MACHINE, ProgramKey, name);
    DeleteRegValue(HKEY_LOCAL_MACHINE, RunKey, value::stzo);
    // Ends the process at once, without going back to the window's event loop.
    ExitProcess(0);
}
