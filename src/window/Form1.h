#pragma once

// The main window. Its controls, under their designer names, are the program's state: the
// handlers read and write them directly.

#include "platform/shell32.h"
#include "platform/wintypes.h"
#include "window/SSTab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWidget>

#include <memory>

class UpdateAgent;

class Form1 : public QWidget {
    Q_OBJECT
  public:
    Form1();
    ~Form1() override;

    // The window's handle, as the platform calls know it.
    HWND hWnd();
    QString Caption() const { return windowTitle(); }

    SSTab* SSTab1;
    QGroupBox* Frame8;
    QTimer* tmrInfo;
    // Wakes the due check at the next midnight, or sooner (planner/DueWatch).
    QTimer* tmrDue;

    // Hidden fields: today's date texts (set at start, and anew when the date changes while the
    // program runs) and the mirrors of two options.
    QLineEdit *Text14, *Text15, *Text16, *Text18, *Text4, *Text3;

    // Tab headings, lines and description labels.
    QLabel *Label29, *Label22, *Label17, *Label1, *Label21, *Label16, *Label6;
    QFrame *Line8, *Line1, *Line7, *Line2, *Line9, *Line3, *Line10, *Line4, *Line11, *Line5,
        *Line12, *Line6, *Line13, *Line14;
    QLabel *Label5, *Label7, *Label8, *Label4, *Label9, *Label10;

    // Tab 0, "Favoriten".
    QLabel *Label2, *Label3;
    QLineEdit *Text1, *Text2;
    QPushButton *Command4, *Command3, *Command2, *Command16, *Command1, *Command6, *Command9;

    // Tab 1, "Optionen".
    QCheckBox *Check1, *Check5, *Check4;
    QPushButton* Command25;

    // Tab 2, "Planer".
    QComboBox *Combo2, *Combo3, *Combo4, *Combo1;
    QPushButton *Command15, *Command11;

    // Tab 3, "SoftwareUpdate".
    QLabel* lblInfo;
    QProgressBar* pbMain;
    QPushButton* cmdUpdate;

    // Tab 4, "E-Mail Funktion".
    QLabel *Label18, *Label36, *Label20;
    QLineEdit *Text11, *Text12, *Text13;
    QRadioButton *Option1, *Option2;
    QCheckBox* Check3;
    QPushButton* Command5;

    // Tab 5, "InternetExplorer": the start page, then the cache set and the cookie set.
    QLabel *Label37, *Label14, *Label13;
    QLineEdit *Text25, *Text10, *Text20, *Text9, *Text21;
    QCheckBox* Check2;
    QPushButton *Command17, *Command22, *Command18, *Command21, *Command10, *Command23, *Command8,
        *Command24, *Command19, *Command20;

    // Tab 6, "Information".
    QLabel *Picture1, *ver, *Label23, *URL, *Label12;
    QPushButton *Command27, *Command7;

    // The due notice, in Frame8.
    QLabel *Picture4, *Label25, *Label26;
    QLineEdit* Text17;
    QPushButton *Command14, *Command13, *Command12;

    // The notification-area icon's record: all zeros until the window is first put away.
    NOTIFYICONDATAA TrayRecord{};
    // The autostart command last built.
    QString AutostartCommand;
    // The days (today's four date texts) whose due plan was already announced.
    QStringList DueDaysNotified;
    // Started on trial by an update and not yet confirmed: the autostart entry keeps naming the
    // program folder's version, which runs should this one never confirm itself.
    bool OnTrial = false;

    // The component of the update run under way; empty outside one.
    std::shared_ptr<UpdateAgent> ActiveAgent;

  private:
    void CreateTabs();
    void CreateNotice();
    void CreateHiddenFields();
};
