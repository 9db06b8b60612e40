#pragma once

// Typing as a user does: one key press and release per character, umlauts included, into the
// widget that has the focus.

#include <QString>

class QWidget;

void TypeText(QWidget* widget, const QString& text);
