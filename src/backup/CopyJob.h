#pragma once

// The copy job behind the "Kopieren" buttons: a question, the destination's folders, the
// shell's copy, its outcome, and the end of the program when the user asked for it.

#include <QString>

class Form1;
class QLineEdit;

// Copies what the source box names into the folder the destination box names, once the user
// has said yes to the question.
void RunCopy(Form1& f, const QString& question, const QLineEdit* source,
             const QLineEdit* destination);

// "Kopieren" of the favourites, of the browser cache and of the cookies.
void Command1_Click(Form1& f);
void Command19_Click(Form1& f);
void Command20_Click(Form1& f);
