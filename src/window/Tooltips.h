#pragma once

// The six path boxes show their whole path as their tooltip, taken afresh at each movement of
// the mouse over them; an empty box shows none.

class Form1;

void Text1_MouseMove(Form1& f);
void Text2_MouseMove(Form1& f);
void Text9_MouseMove(Form1& f);
void Text10_MouseMove(Form1& f);
void Text20_MouseMove(Form1& f);
void Text21_MouseMove(Form1& f);
