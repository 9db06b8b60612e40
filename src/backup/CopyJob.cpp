#include "backup/CopyJob.h"

#include "backup/CreateNewDirectory.h"
#include "window/Form1.h"

#include "platform/kernel32.h"
#include "platform/shell32.h"
#include "platform/user32.h"

namespace {

// A shell path list of one entry: the path, then the NUL that ends it and the NUL that ends
// the list.
QByteArray PathList(const QString& path) {
    QByteArray list = path.toUtf8();
    list.append('\0');
    list.append('\0');
    return list;
}

} // namespace

void RunCopy(Form1& f, const QString& question, const QLineEdit* source,
             const QLineEdit* destination) {
    const QByteArray caption = f.Caption().toUtf8();
    if (MessageBoxA(f.hWnd(), question.toUtf8().constData(), caption.constData(),
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;

    CreateNewDirectory(destination->text());

    const QByteArray from = PathList(source->text());
    const QByteArray to = PathList(destination->text());
    SHFILEOPSTRUCTA request{};
    request.hwnd = f.hWnd();
    request.wFunc = FO_COPY;
    request.pFrom = from.constData();
    request.pTo = to.constData();
    request.fFlags = FOF_FILESONLY;
    // A failed, cancelled or refused copy is not reported as done.
    if (SHFileOperationA(&request) != 0)
        MessageBoxA(f.hWnd(), "Ein Fehler ist aufgetreten.", caption.constData(), MB_OK);
    else
        MessageBoxA(f.hWnd(), "Alles wurde kopiert.", caption.constData(), MB_OK);

    if (f.Check1->isChecked())
        ExitProcess(0);
}

void Command1_Click(Form1& f) {
    RunCopy(f, QStringLiteral("Soll das Kopieren Favoriten beginnen ?"), f.Text1, f.Text2);
}

void Command19_Click(Form1& f) {
    RunCopy(f, QStringLiteral("Soll das Kopieren beginnen ?"), f.Text10, f.Text9);
}

void Command20_Click(Form1& f) {
    RunCopy(f, QStringLiteral("Soll das Kopieren beginnen ?"), f.Text20, f.Text21);
}
