#pragma once

// The folder dialog and the path presets of the three copy areas: favourites (Text1 to Text2),
// browser cache (Text10 to Text9) and cookies (Text20 to Text21).

#include <QString>

class Form1;

// The folder dialog titled for a source or a destination; the chosen folder's path, or empty
// text when the user cancelled or chose nothing with a file-system path.
QString GetSourcePath(Form1& f);
QString GetDestPath(Form1& f);

// Removes the blanks at both ends of a dialog's result; a tab or a line break stays.
QString TrimSpaces(const QString& text);

// Favourites: "Quellordner", "Zielordner", "AutoPfad", "Rücksichern".
void Command2_Click(Form1& f);
void Command16_Click(Form1& f);
void Command3_Click(Form1& f);
void Command4_Click(Form1& f);

// Browser cache: "Quellordner", "Zielordner", "AutoPfad", "Rücksichern".
void Command10_Click(Form1& f);
void Command8_Click(Form1& f);
void Command18_Click(Form1& f);
void Command17_Click(Form1& f);

// Cookies: "Quellordner", "Zielordner", "AutoPfad", "Rücksichern".
void Command23_Click(Form1& f);
void Command24_Click(Form1& f);
void Command21_Click(Form1& f);
void Command22_Click(Form1& f);

// "Cookies sichern": shows the cookie set of the "InternetExplorer" tab in place of the cache set.
void Check2_Click(Form1& f);
