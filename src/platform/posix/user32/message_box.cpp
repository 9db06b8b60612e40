// The message box: a modal Qt box with German buttons, answered by the test seam when a test
// has scripted it.

#include "platform/user32.h"

#include "seam_points.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <utility>
#include <vector>

namespace {

// One button of the box: the answer returned when it is clicked, its German label, and the Qt role
// that decides where Qt places it.
struct Button {
    int id;
    const char* text;
    QMessageBox::ButtonRole role;
};

// The low four bits of type pick the set, so icon bits do not matter here; any other value, such
// as 6, gets a lone OK. The first entry becomes the default button.
std::vector<Button> ButtonsFor(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{IDOK, "OK", QMessageBox::AcceptRole},
                {IDCANCEL, "Abbrechen", QMessageBox::RejectRole}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, "Abbrechen", QMessageBox::RejectRole},
                {IDRETRY, "Wiederholen", QMessageBox::AcceptRole},
                {IDIGNORE, "Ignorieren", QMessageBox::ActionRole}};
    case MB_YESNOCANCEL:
        return {{IDYES, "Ja", QMessageBox::YesRole},
                {IDNO, "Nein", QMessageBox::NoRole},
                {IDCANCEL, "Abbrechen", QMessageBox::RejectRole}};
    case MB_YESNO:
        return {{IDYES, "Ja", QMessageBox::YesRole}, {IDNO, "Nein", QMessageBox::NoRole}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, "Wiederholen", QMessageBox::AcceptRole},
                {IDCANCEL, "Abbrechen", QMessageBox::RejectRole}};
    default:
        return {{IDOK, "OK", QMessageBox::AcceptRole}};
    }
}

// Bits 0x10 to 0xF0 pick the icon, e.g. MB_ICONWARNING (0x30) gives Warning; any other value gives
// no icon.
QMessageBox::Icon IconFor(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int ShowBox(HWND owner, const QString& text, const QString& caption, UINT type) {
    // A null owner, or one whose id names no Qt widget, leaves the box without a parent.
    QWidget* parent = owner ? QWidget::find(WId(owner)) : nullptr;
    QMessageBox box(IconFor(type), caption, text, QMessageBox::NoButton, parent);
    // The text can be selected and copied, e.g. into a mail about a fault.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    const std::vector<Button> buttons = ButtonsFor(type);
    std::vector<std::pair<QAbstractButton*, int>> ids;
    for (const Button& b : buttons)
        ids.emplace_back(box.addButton(QString::fromUtf8(b.text), b.role), b.id);
    // addButton with a text makes push buttons, so the cast holds; the default is OK, Abort, Yes
    // or Retry.
    box.setDefaultButton(static_cast<QPushButton*>(ids.front().first));
    // Escape answers as Windows does: Cancel where there is one, else No, else OK.
    for (const auto& [button, id] : ids)
        if (id == IDCANCEL || (id == IDNO && buttons.size() == 2) || buttons.size() == 1)
            box.setEscapeButton(button);
    // Blocks in its own event loop until a button is clicked or the box is closed.
    box.exec();
    for (const auto& [button, id] : ids)
        if (box.clickedButton() == button)
            return id;
    // Reached only when no button of the list was clicked: a box with one OK answers IDOK, any
    // other box IDCANCEL.
    return buttons.size() == 1 ? IDOK : IDCANCEL;
}

} // namespace

// A null text becomes empty and a null caption becomes "Fehler". When seams::TakeAnswer supplies
// an answer, no box is shown. Each call is recorded with the answer it got, whether it came from
// the box or from the seam.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    seams::MessageBoxCall call{lpText ? lpText : "", lpCaption ? lpCaption : "Fehler", uType, 0};
    if (!seams::TakeAnswer(call.answer))
        call.answer = ShowBox(hWnd, QString::fromUtf8(call.text.c_str()),
                              QString::fromUtf8(call.caption.c_str()), uType);
    seams::RecordMessageBox(call);
    return call.answer;
}
