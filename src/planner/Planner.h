#pragma once

// The backup plan on the "Planer" tab and the due notice that stands in for the tabs.

class Form1;

// The due check at start: shows the notice in place of the tabs when today matches the plan's
// date or its weekday.
void CheckPlanDue(Form1& f);
// Whether today's date texts match the plan's date or its weekday.
bool PlanIsDue(const Form1& f);

// "Planung merken": stores the four plan texts as they stand.
void Command11_Click(Form1& f);

// "Neu planen": back from the notice to the tabs, on "Planer".
void Command13_Click(Form1& f);

// The notice's "Zielordner": the chosen destination, else the favourites backup folder, into
// the notice's box and into the favourites destination.
void Command14_Click(Form1& f);

// The notice's "Kopieren": the favourites copy, from Text1 to Text2; the notice stays.
void Command12_Click(Form1& f);
