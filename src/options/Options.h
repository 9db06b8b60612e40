#pragma once

// The three options of the "Optionen" tab and "Deinstallieren". Each option's Click runs on
// every change of its box, by the user or by the program, and stores the option at once.

class Form1;

// "Programm nach Kopieren beenden."
void Check1_Click(Form1& f);
// "Programm immer minimiert starten": takes effect at the next start; off removes the icon.
void Check5_Click(Form1& f);
// "Programm immer mit Windows® starten": the autostart entry in the system's Run key.
void Check4_Click(Form1& f);

// "Deinstallieren": after a question, deletes the program's values and its autostart entry
// and ends the program.
void Command25_Click(Form1& f);
