/*
 * Fills the source and destination boxes of the three copy areas. Dialog buttons take the chosen
 * folder or fall back to a preset, and preset buttons set both boxes at once, with the reverse
 * preset swapping the pair. Presets come from the user's shell-folder registry values or from
 * fixed backup paths. The box that may hold the cookie folder goes through CorrectCookieFolder
 * after each fill.
 */
#include "backup/FolderChoice.h"

#include "settings/catalogue.h"
#include "settings/reged.h"
#include "window/Form1.h"

#include "platform/ole32.h"
#include "platform/shell32.h"

#include <string>

namespace {

// Shows the folder dialog owned by the form's window, which confirms only folders with a
// file-system path; the returned item is freed after its path is read, whether or not that read
// succeeds.
QString BrowseForFolder(Form1& f, const QString& title) {
    const QByteArray ansiTitle = title.toUtf8();
    BROWSEINFOA request{};
    request.hwndOwner = f.hWnd();
    request.pidlRoot = nullptr;
    request.pszDisplayName = nullptr;
    request.lpszTitle = ansiTitle.constData();
    request.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST item = SHBrowseForFolderA(&request);

    // The blanks after the path never reach the result: fromUtf8 of c_str stops at the terminating
    // zero the path call writes.
    std::string buffer(512, ' ');
    QString path;
    // Only a return of 1 counts, else path stays empty, which FillFromDialog turns into the
    // fallback.
    if (SHGetPathFromIDListA(item, buffer.data()) == 1)
        path = QString::fromUtf8(buffer.c_str());
    CoTaskMemFree(item);
    return path;
}

QString ShellFolder(const char* name) {
    return ReadRegString(HKEY_CURRENT_USER, ShellFoldersKey, name);
}

// A dialog button: the chosen folder, or the area's fallback when there is none; the box's old
// text never stays.
void FillFromDialog(QLineEdit* box, const QString& chosen, const QString& fallback) {
    box->setText(TrimSpaces(chosen));
    if (box->text().isEmpty())
        box->setText(fallback);
}

// Only the exact text loses its closing backslash.
void CorrectCookieFolder(QLineEdit* box) {
    if (box->text() == CookiesFolderWithSlash)
        box->setText(CookiesFolder);
}

} // namespace

// Example: "  C:\Fav  " moves first to 2 and last to 8, giving "C:\Fav"; all blanks meet in the
// middle and give empty text.
QString TrimSpaces(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == ' ')
        ++first;
    while (last > first && text[last - 1] == ' ')
        --last;
    return text.mid(first, last - first);
}

QString GetSourcePath(Form1& f) {
    return BrowseForFolder(f, QStringLiteral("Wählen Sie einen Quellordner:"));
}

QString GetDestPath(Form1& f) {
    return BrowseForFolder(f, QStringLiteral("Wählen Sie einen Zielordner:"));
}

void Command2_Click(Form1& f) {
    FillFromDialog(f.Text1, GetSourcePath(f), ShellFolder(value::favorites));
}

void Command16_Click(Form1& f) {
    FillFromDialog(f.Text2, GetDestPath(f), DefaultFavoritesBackup);
}

void Command3_Click(Form1& f) {
    f.Text1->setText(ShellFolder(value::favorites));
    f.Text2->setText(DefaultFavoritesBackup);
}

void Command4_Click(Form1& f) {
    f.Text1->setText(DefaultFavoritesBackup);
    f.Text2->setText(ShellFolder(value::favorites));
}

void Command10_Click(Form1& f) {
    FillFromDialog(f.Text10, GetSourcePath(f), ShellFolder(value::cache));
}

void Command8_Click(Form1& f) {
    FillFromDialog(f.Text9, GetDestPath(f), DefaultCacheBackup);
}

void Command18_Click(Form1& f) {
    f.Text10->setText(ShellFolder(value::cache));
    f.Text9->setText(DefaultCacheBackup);
}

void Command17_Click(Form1& f) {
    f.Text10->setText(DefaultCacheBackup);
    f.Text9->setText(ShellFolder(value::cache));
}

void Command23_Click(Form1& f) {
    FillFromDialog(f.Text20, GetSourcePath(f), ShellFolder(value::cookieFolder));
    CorrectCookieFolder(f.Text20);
}

void Command24_Click(Form1& f) {
    FillFromDialog(f.Text21, GetDestPath(f), DefaultCookiesBackup);
}

void Command21_Click(Form1& f) {
    f.Text20->setText(ShellFolder(value::cookieFolder));
    f.Text21->setText(DefaultCookiesBackup);
    CorrectCookieFolder(f.Text20);
}

void Command22_Click(Form1& f) {
    f.Text20->setText(DefaultCookiesBackup);
    f.Text21->setText(ShellFolder(value::cookieFolder));
    // Here the registry's cookie folder lands in the destination box, so that box is the one
    // corrected.
    CorrectCookieFolder(f.Text21);
}

// The two lists share no control, so the checkbox always shows one set and hides the other.
void Check2_Click(Form1& f) {
    const bool cookies = f.Check2->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{
             f.Text20, f.Text21, f.Command21, f.Command22, f.Command23, f.Command24, f.Command20})
        control->setVisible(cookies);
    for (QWidget* control : std::initializer_list<QWidget*>{
             f.Text10, f.Text9, f.Command19, f.Command8, f.Command10, f.Command18, f.Command17})
        control->setVisible(!cookies);
}
