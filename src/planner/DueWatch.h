#pragma once

// The due check while the program runs. When the date changes (at midnight, after the machine
// resumes, when the clock is set) and the plan is due on the new day, the notice takes the
// tabs' place as at start and a desktop notification says so, once for that day and not while
// the notice already stands on the screen; its click brings the window with the notice.

#include "platform/wintypes.h"

class Form1;

// After the start: the start's own check counts for today, and the watch begins.
void StartDueWatch(Form1& f);

// The date may have changed: the timer, the clock set, the machine suspended or resumed.
void tmrDue_Timer(Form1& f);
void Form1_TimeChange(Form1& f);
void Form1_PowerBroadcast(Form1& f, WPARAM wParam);

// The notice in place of the tabs and the window raised and active: the notification's click,
// and what a desktop without a notification service gets instead of the notification.
void ShowDueNotice(Form1& f);
