#include "window/AccessibleNames.h"

#include "window/Form1.h"

namespace {

// A combo box is announced by its text on this desktop; what it is comes from a label
// that names it (hidden: the window shows no such label).
void NameComboBox(QComboBox* combo, const QString& name) {
    combo->setAccessibleName(name);
    auto* label = new QLabel(name, combo->parentWidget());
    label->setBuddy(combo);
    label->hide();
}

} // namespace

void NameControls(Form1& f) {
    for (int i = 0; i < f.SSTab1->Bar()->count(); ++i)
        f.SSTab1->Page(i)->setAccessibleName(f.SSTab1->Bar()->tabText(i));
    f.Frame8->setAccessibleName(f.Frame8->title());

    f.Text1->setAccessibleName(QStringLiteral("Quellordner (Favoriten)"));
    f.Text2->setAccessibleName(QStringLiteral("Zielordner (Favoriten)"));
    f.Text10->setAccessibleName(QStringLiteral("Quellordner des Cache (InternetExplorer)"));
    f.Text9->setAccessibleName(QStringLiteral("Zielordner des Cache (InternetExplorer)"));
    f.Text20->setAccessibleName(QStringLiteral("Quellordner der Cookies (InternetExplorer)"));
    f.Text21->setAccessibleName(QStringLiteral("Zielordner der Cookies (InternetExplorer)"));
    f.Text17->setAccessibleName(QStringLiteral("Zielordner (Automatische Benachrichtigung)"));
    f.Text25->setAccessibleName(QStringLiteral("Startseite"));
    f.Text25->setAccessibleDescription(f.Label37->text());
    f.Text11->setAccessibleName(f.Label18->text());
    f.Text12->setAccessibleName(f.Label36->text());
    f.Text13->setAccessibleName(f.Label20->text());

    NameComboBox(f.Combo2, QStringLiteral("Geplanter Tag"));
    NameComboBox(f.Combo3, QStringLiteral("Geplanter Monat"));
    NameComboBox(f.Combo4, QStringLiteral("Geplantes Jahr"));
    NameComboBox(f.Combo1, QStringLiteral("Geplanter Wochentag"));

    f.pbMain->setAccessibleName(QStringLiteral("Fortschritt des Updates"));
    f.Picture1->setAccessibleName(QStringLiteral("Logo"));
    f.Picture4->setAccessibleName(QStringLiteral("Logo"));

    // The hidden fields hold state, not input: the tab key passes them by.
    for (QWidget* hidden : {f.Text14, f.Text15, f.Text16, f.Text18, f.Text4, f.Text3})
        hidden->setFocusPolicy(Qt::NoFocus);
}
