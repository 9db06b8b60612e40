#pragma once

class Form1;

// The window is centred on the screen when it is first shown: at the end of the start, when
// its notification-area icon first brings it back, or on the task bar when there is no
// notification area. Later it keeps the place it has.
void CentreBeforeFirstShow(Form1& f);

// Shows the main window, centred the first time.
void ShowForm(Form1& f);

// Shows the window, restored if it was minimized, raised above the others and active; a
// question it is waiting for stays in front of it.
void BringForward(Form1& f);
