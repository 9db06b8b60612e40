/*
 * Puts the main window into the notification area, takes it out again, and ends the program from
 * "Beenden". MinimizeToTray fills the form's tray record and adds the icon. The icon's events come
 * back to the window as mouse moves, and Form1_MouseMove sorts them by the message number carried
 * in X. RemoveTrayIcon deletes the icon through that same record, so it relies on the record as
 * MinimizeToTray left it.
 */
#include "tray/Tray.h"

#include "planner/DueWatch.h"
#include "settings/catalogue.h"
#include "settings/reged.h"
#include "window/Form1.h"
#include "window/ShowForm.h"
#include "window/twips.h"

#include "platform/kernel32.h"
#include "platform/shell32.h"
#include "platform/user32.h"

#include <algorithm>
#include <cstring>

namespace {

// The caption, then one NUL, the rest of the field blanks. A caption too long for the field
// is cut before a whole character, so that the NUL always stands.
void FillTip(CHAR (&tip)[64], const QString& caption) {
    const QByteArray text = caption.toUtf8();
    // At most 63 bytes are kept, leaving the last of the 64 for the NUL. Example: if bytes 62 and
    // 63 form one two-byte "ü", byte 63 has the continuation pattern 10xxxxxx, so the length steps
    // back to 62.
    qsizetype length = std::min<qsizetype>(text.size(), sizeof tip - 1);
    while (length < text.size() && length > 0 && (uchar(text[length]) & 0xC0) == 0x80)
        --length;
    std::memset(tip, ' ', sizeof tip);
    std::memcpy(tip, text.constData(), size_t(length));
    tip[length] = '\0';
}

} // namespace

void MinimizeToTray(Form1& f) {
    NOTIFYICONDATAA& record = f.TrayRecord;
    record.hWnd = DWORD(HandleToULong(f.hWnd()));
    record.uID = GetClassLongA(f.hWnd(), GCL_HICON);
    record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record.uCallbackMessage = WM_MOUSEMOVE;
    record.hIcon = record.uID;
    FillTip(record.szTip, f.Caption());
    record.cbSize = sizeof record;
    if (Shell_NotifyIconA(NIM_ADD, &record))
        f.hide();
    else {
        CentreBeforeFirstShow(f);
        f.showMinimized(); // no icon to come back by
    }
}

void RemoveTrayIcon(Form1& f) {
    Shell_NotifyIconA(NIM_DELETE, &f.TrayRecord);
}

void Form1_MouseMove(Form1& f, short Button, short Shift, float X, float Y) {
    (void)Button;
    (void)Shift;
    (void)Y;
    if (X / float(TwipsPerPixel) == float(WM_LBUTTONUP))
        ShowForm(f);
    if (X / float(TwipsPerPixel) == float(NIN_BALLOONUSERCLICK))
        ShowDueNotice(f);
}

void Form1_ShowRequest(Form1& f) {
    BringForward(f);
}

void Command6_Click(Form1& f) {
    MinimizeToTray(f);
}

void Command15_Click(Form1& f) {
    MinimizeToTray(f);
}

void Command9_Click(Form1& f) {
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::quelle, f.Text1->text());
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::ziel, f.Text2->text());
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::speicher, f.Text10->text());
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::sziel, f.Text9->text());
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::cookies, f.Text20->text());
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::cziel, f.Text21->text());
    WriteRegString(HKEY_LOCAL_MACHINE, BrowserMainKey, value::machineStartPage, f.Text25->text());
    RemoveTrayIcon(f);
    // Runs only after the icon is gone, and ends the process at once, without the window's normal
    // shutdown.
    ExitProcess(0);
}
