#pragma once

// What a screen reader announces for the window's controls.

class Form1;

// Names every control a user can reach that would otherwise be announced without saying what
// it is: the boxes after their label (and their tab, where the same label stands on several),
// the combo boxes after what they hold. Buttons, check boxes and option buttons are announced
// by their captions as they are.
void NameControls(Form1& f);
