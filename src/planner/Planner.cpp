/*
 * Decides whether the backup plan is due by comparing today's date texts (Text14 to Text16 and the
 * weekday in Text18) with the plan's combo boxes. When it is due, the notice frame takes the tabs'
 * place. Other handlers store the plan, go back to the planner tab, fill in the favourites
 * destination and start the copy.
 */
#include "planner/Planner.h"

#include "backup/CopyJob.h"
#include "backup/FolderChoice.h"
#include "settings/catalogue.h"
#include "settings/reged.h"
#include "window/Form1.h"

namespace {

constexpr int PlannerTab = 2;

} // namespace

bool PlanIsDue(const Form1& f) {
    // Texts compare exactly: a placeholder or anything no date produces never matches.
    const bool date = f.Text14->text() == f.Combo2->currentText() &&
                      f.Text15->text() == f.Combo3->currentText() &&
                      f.Text16->text() == f.Combo4->currentText();
    // A weekday alone is enough, so a weekday plan is due on that day every week, whatever the
    // date boxes hold.
    const bool weekday = f.Combo1->currentText() == f.Text18->text();
    return date || weekday;
}

// This only shows the notice and never hides it; Command13 puts the tabs back.
void CheckPlanDue(Form1& f) {
    if (PlanIsDue(f)) {
        f.SSTab1->setVisible(false);
        f.Frame8->setVisible(true);
    }
}

void Command11_Click(Form1& f) {
    // The shown texts are stored as they are, the same texts PlanIsDue compares.
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::tages, f.Combo1->currentText());
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::tag, f.Combo2->currentText());
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::monat, f.Combo3->currentText());
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::jahr, f.Combo4->currentText());
}

void Command13_Click(Form1& f) {
    f.Frame8->setVisible(false);
    f.SSTab1->setVisible(true);
    f.SSTab1->SetTab(PlannerTab);
}

void Command14_Click(Form1& f) {
    // A destination that is empty after trimming falls back to DefaultFavoritesBackup, and Text2
    // gets the same text.
    f.Text17->setText(TrimSpaces(GetDestPath(f)));
    if (f.Text17->text().isEmpty())
        f.Text17->setText(DefaultFavoritesBackup);
    f.Text2->setText(f.Text17->text());
}

void Command12_Click(Form1& f) {
    // Text17 is only shown here: the copy goes to the favourites destination.
    RunCopy(f, QStringLiteral("Soll das Kopieren beginnen ?"), f.Text1, f.Text2);
}
