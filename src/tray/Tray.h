#pragma once

// The notification-area icon and leaving the program with "Beenden".

class Form1;

// Adds the icon and hides the window; where the desktop has no notification area, the window
// goes to the task bar instead, so that it stays reachable.
void MinimizeToTray(Form1& f);
// Deletes the icon that the tray record names; the record is used as it stands.
void RemoveTrayIcon(Form1& f);

// The icon's callback: X carries the mouse message number in twips; the left button released
// over the icon brings the window back, and a click on its balloon (the due plan's desktop
// notification) brings it with the due notice.
void Form1_MouseMove(Form1& f, short Button, short Shift, float X, float Y);

// A second start asks for the window: it comes back as a click on the icon brings it, raised
// above the other windows and active.
void Form1_ShowRequest(Form1& f);

// "Minimieren" on the "Favoriten" and the "Planer" tab.
void Command6_Click(Form1& f);
void Command15_Click(Form1& f);
// "Beenden": saves the six paths and the start page, removes the icon and ends the program.
void Command9_Click(Form1& f);
