#pragma once

// Click handlers of the "E-Mail Funktion" tab and of the maker's links on "Information".

class Form1;

void URL_Click(Form1& f);
void Picture1_Click(Form1& f);
void Command7_Click(Form1& f);
void Command27_Click(Form1& f);
void Label12_Click(Form1& f);
void Command5_Click(Form1& f);
void Option1_Click(Form1& f);
void Option2_Click(Form1& f);
void Check3_Click(Form1& f);
