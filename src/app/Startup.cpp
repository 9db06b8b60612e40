#include "app/Startup.h"

#include "planner/DueWatch.h"
#include "planner/Planner.h"
#include "settings/catalogue.h"
#include "settings/reged.h"
#include "tray/Tray.h"
#include "window/App.h"
#include "window/Form1.h"
#include "window/Pauses.h"
#include "window/ShowForm.h"
#include "window/pop.h"
#include "window/twips.h"

#include "platform/advapi32.h"
#include "platform/user32.h"

#include <QWindow>

namespace {

QString ReadProgramValue(const char* name) {
    return ReadRegString(HKEY_LOCAL_MACHINE, ProgramKey, name);
}

QString ReadShellFolder(const char* name) {
    return ReadRegString(HKEY_CURRENT_USER, ShellFoldersKey, name);
}

// A source folder: the stored value, else the shell folder, read a second time when the first
// read gave nothing.
void LoadSourceFolder(QLineEdit* box, const char* stored, const char* shellFolder) {
    box->setText(ReadProgramValue(stored));
    if (box->text() == PathSentinel)
        box->setText(ReadShellFolder(shellFolder));
    if (box->text().isEmpty())
        box->setText(ReadShellFolder(shellFolder));
}

void LoadDestinationFolder(QLineEdit* box, const char* stored, const char* fallback) {
    box->setText(ReadProgramValue(stored));
    if (box->text() == PathSentinel)
        box->setText(fallback);
    if (box->text().isEmpty())
        box->setText(fallback);
}

void DropClosingBackslash(QLineEdit* box, const char* withSlash, const char* without) {
    if (box->text() == withSlash)
        box->setText(without);
}

void ApplyPlaceholder(QComboBox* box, const char* placeholder) {
    if (box->currentText() == PathSentinel)
        box->setEditText(placeholder);
    if (box->currentText().isEmpty())
        box->setEditText(placeholder);
}

// The window's outer size, frame included. The platform knows the frame once the window
// exists, though before it is shown.
void SetOuterSize(Form1& f, int widthTwips, int heightTwips) {
    f.winId();
    const QMargins frame = f.windowHandle()->frameMargins();
    f.setFixedSize(Pixels(widthTwips) - frame.left() - frame.right(),
                   Pixels(heightTwips) - frame.top() - frame.bottom());
}

// A problem found at start, said once in a box of the program's own, before the window.
void WarnAtStart(Form1& f, const QString& text) {
    const QByteArray caption = f.Caption().toUtf8();
    MessageBoxA(nullptr, text.toUtf8().constData(), caption.constData(),
                MB_OK | MB_ICONEXCLAMATION);
}

// Settings cannot be kept, nor drive C: reached, without the platform's folder: say so once,
// before the window, rather than let the user find out later.
void ReportUnusablePrefix(Form1& f) {
    QString folder, reason;
    if (!App::PrefixProblem(folder, reason))
        return;
    const QString text =
        QStringLiteral("Der Datenordner von Tresolino kann nicht verwendet werden:\n\n%1\n\n"
                       "Grund: %2.\n\nTresolino läuft trotzdem, kann aber keine Einstellungen "
                       "speichern, und das Laufwerk C: ist nicht erreichbar.")
            .arg(folder, reason);
    WarnAtStart(f, text);
}

// Without a folder that only this user can reach, another user could switch the single-copy
// test off: say so once, with the folder and the cause, and run on.
void ReportNoSingleCopyTest(Form1& f) {
    QString folder, reason;
    if (!App::SingleCopyProblem(folder, reason))
        return;
    const QString text =
        QStringLiteral("Tresolino kann nicht verhindern, dass es ein zweites Mal gestartet wird: "
                       "Der Ordner für seine Sperre kann nicht verwendet werden:\n\n%1\n\n"
                       "Grund: %2.\n\nTresolino läuft trotzdem.")
            .arg(folder, reason);
    WarnAtStart(f, text);
}

// Says what the check of the settings store found, before any setting is read, or what the
// reads found after; true when it said something.
bool ReportDamagedSettings(Form1& f) {
    std::string savedAs;
    if (!RegStoreWasDamaged(savedAs))
        return false;
    const QString text =
        savedAs.empty()
            ? QStringLiteral("Die gespeicherten Einstellungen von Tresolino sind beschädigt und "
                             "konnten nicht ersetzt werden: Ein anderes Tresolino-Programm "
                             "benutzt sie gerade, oder ihr Ordner ist schreibgeschützt. Was Sie "
                             "jetzt ändern, wird womöglich nicht gespeichert. Beenden Sie alle "
                             "Tresolino-Programme und starten Sie Tresolino neu.")
            : QStringLiteral("Die gespeicherten Einstellungen von Tresolino waren beschädigt. "
                             "Tresolino hat neue angelegt und übernommen, was noch lesbar war; "
                             "alles andere steht wieder auf den Grundeinstellungen.\n\nDie "
                             "beschädigte Datei wurde aufbewahrt unter:\n") +
                  QString::fromStdString(savedAs);
    WarnAtStart(f, text);
    return true;
}

// A settings file that cannot be opened at all (a link in its place that leads nowhere, no
// access) is not damaged and stays as it is, but nothing can be kept: say so once.
void ReportUnopenableSettings(Form1& f) {
    std::string file, reason;
    if (!RegStoreCannotBeOpened(file, reason))
        return;
    const QString text =
        QStringLiteral("Die gespeicherten Einstellungen von Tresolino können nicht geöffnet "
                       "werden:\n\n%1\n\nGrund: %2.\n\nTresolino läuft trotzdem, kann aber "
                       "keine Einstellungen speichern.")
            .arg(QString::fromStdString(file), QString::fromStdString(reason));
    WarnAtStart(f, text);
}

} // namespace

bool Form1_Load(Form1& f) {
    // 1. Size.
    SetOuterSize(f, 8190, 5280);

    // 2. The version text in the caption and on the Information tab.
    const QString version = QStringLiteral("kelvarinth - Tresolino 2002 Version: ") +
                            QString::number(App::Major()) + '.' + QString::number(App::Minor()) +
                            '.' + QString::number(App::Revision());
    f.setWindowTitle(version);
    f.ver->setText(version);

    // 3. The splash window stands for two seconds while pending events run, then goes.
    {
        pop splash;
        splash.Show();
        double Sekunden = 2;
        Sleep(Sekunden);
    }
    ReportUnusablePrefix(f);
    ReportUnopenableSettings(f);
    const bool damageSaid = ReportDamagedSettings(f);

    // 4.-6. Favourites.
    LoadSourceFolder(f.Text1, value::quelle, value::favorites);
    LoadDestinationFolder(f.Text2, value::ziel, DefaultFavoritesBackup);
    f.Text17->setText(f.Text2->text());

    // 7. The user's start page, with no fallback.
    f.Text25->setText(ReadRegString(HKEY_CURRENT_USER, BrowserMainKey, value::userStartPage));

    // 8. The plan: all four read first, then the placeholders box by box.
    f.Combo1->setEditText(ReadProgramValue(value::tages));
    f.Combo2->setEditText(ReadProgramValue(value::tag));
    f.Combo3->setEditText(ReadProgramValue(value::monat));
    f.Combo4->setEditText(ReadProgramValue(value::jahr));
    ApplyPlaceholder(f.Combo1, PlaceholderWeekday);
    ApplyPlaceholder(f.Combo2, PlaceholderDay);
    ApplyPlaceholder(f.Combo3, PlaceholderMonth);
    ApplyPlaceholder(f.Combo4, PlaceholderYear);

    // 9. Today in the user's regional settings.
    f.Text18->setText(App::FormatToday("dddd"));
    f.Text14->setText(App::FormatToday("dd"));
    f.Text15->setText(App::FormatToday("MMMM"));
    f.Text16->setText(App::FormatToday("yyyy"));

    // 10. The due check of the plan runs here, before the cache and cookie folders are read.
    CheckPlanDue(f);

    // 11.-13. Cache and cookies.
    LoadSourceFolder(f.Text10, value::speicher, value::cache);
    DropClosingBackslash(f.Text10, CacheFolderWithSlash, CacheFolder);
    LoadDestinationFolder(f.Text9, value::sziel, DefaultCacheBackup);
    LoadSourceFolder(f.Text20, value::cookies, value::cookieFolder);
    DropClosingBackslash(f.Text20, CookiesFolderWithSlash, CookiesFolder);
    // The cookie destination is read like the other two.
    LoadDestinationFolder(f.Text21, value::cziel, DefaultCookiesBackup);

    // 14. Start with the system. Each test sees the text as the tests before left it; only
    // "ja" changes the box, whose Click handling then writes the option again.
    f.Text4->setText(ReadProgramValue(value::stzo));
    if (f.Text4->text().isEmpty()) {
        f.Text4->setText(FlagOff);
        f.Check4->setChecked(false);
    }
    if (f.Text4->text() == OptionSentinel) {
        f.Text4->setText(FlagOff);
        f.Check4->setChecked(false);
    }
    if (f.Text4->text() == FlagOff) {
        f.Text4->setText(FlagOff);
        f.Check4->setChecked(false);
    }
    if (f.Text4->text() == FlagOn) {
        f.Text4->setText(FlagOn);
        f.Check4->setChecked(true);
    }

    // 15. Start minimized, tested the same way. "nein" removes the icon and "ja" puts the
    // window away into the notification area before the box is checked.
    f.Text3->setText(ReadProgramValue(value::mini));
    if (f.Text3->text().isEmpty()) {
        f.Text3->setText(FlagOff);
        f.Check5->setChecked(false);
    }
    if (f.Text3->text() == OptionSentinel) {
        f.Text3->setText(FlagOff);
        f.Check5->setChecked(false);
    }
    if (f.Text3->text() == FlagOff) {
        f.Text3->setText(FlagOff);
        RemoveTrayIcon(f);
        f.Check5->setChecked(false);
    }
    bool putAway = false;
    if (f.Text3->text() == FlagOn) {
        f.Text3->setText(FlagOn);
        MinimizeToTray(f);
        putAway = true;
        f.Check5->setChecked(true);
    }

    // 16. End after copying.
    const QString beenden = ReadProgramValue(value::beenden);
    if (beenden == FlagOn)
        f.Check1->setChecked(true);
    if (beenden == FlagOff || beenden == OptionSentinel || beenden.isEmpty())
        f.Check1->setChecked(false);

    // 17. Only one copy runs.
    if (App::PrevInstance()) {
        const QByteArray caption = f.Caption().toUtf8();
        MessageBoxA(nullptr,
                    "Tresolino wird bereits ausgeführt und kann nur einmal gestartet werden.",
                    caption.constData(), MB_OK);
        RemoveTrayIcon(f);
        // The copy that runs shows its window instead, as a click on its icon would.
        App::ShowPrevInstance();
        return false;
    }
    ReportNoSingleCopyTest(f);

    // Values the reads found damaged are said once per start, like damage found before them.
    if (!damageSaid)
        ReportDamagedSettings(f);

    // 18. A window put away in step 15 stays there until its icon is clicked.
    if (!putAway)
        ShowForm(f);

    // From now on the plan is checked again whenever the date changes.
    StartDueWatch(f);
    return true;
}
