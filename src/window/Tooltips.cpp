/*
 * Sets each path box's tooltip to its current text when the mouse moves over it; each handler
 * serves one box of Form1.
 */
#include "window/Tooltips.h"

#include "window/Form1.h"

namespace {

void TipShowsText(QLineEdit* box) {
    box->setToolTip(box->text());
}

} // namespace

void Text1_MouseMove(Form1& f) {
    TipShowsText(f.Text1);
}
void Text2_MouseMove(Form1& f) {
    TipShowsText(f.Text2);
}
void Text9_MouseMove(Form1& f) {
    TipShowsText(f.Text9);
}
void Text10_MouseMove(Form1& f) {
    TipShowsText(f.Text10);
}
void Text20_MouseMove(Form1& f) {
    TipShowsText(f.Text20);
}
void Text21_MouseMove(Form1& f) {
    TipShowsText(f.Text21);
}
