#pragma once

class Form1;

// The start-up sequence, run once before the window is shown. False when this copy refuses to
// run because another one already does: the window is then unloaded without being shown.
bool Form1_Load(Form1& f);
