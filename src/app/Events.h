#pragma once

class Form1;

// Connects every handled event of the window to its handler: the one place of the event table.
void ConnectEvents(Form1& f);
