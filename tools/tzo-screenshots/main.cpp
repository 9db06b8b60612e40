// Starts the program as a user would and saves a picture of each of its faces: the splash
// window, the seven tabs, the cookie set of "InternetExplorer", a path's tooltip, the folder
// dialog and the due notice. Run through tools/screenshots, which gives it a display and a
// scratch prefix.

#include "app/Events.h"
#include "app/Startup.h"
#include "settings/catalogue.h"
#include "settings/reged.h"
#include "window/App.h"
#include "window/Form1.h"
#include "window/GermanQtTexts.h"
#include "window/pop.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <cstdio>

namespace {

QDir out;
bool allSaved = true;

void Settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the screen shows in the window's place, frame included.
void Save(QWidget* window, const QString& name, QRect extra = {}) {
    QRect area = window->frameGeometry().united(extra.isNull() ? QRect() : extra);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                      area.width(), area.height());
    const QString file = out.filePath(name + QStringLiteral(".png"));
    if (!shot.save(file)) {
        std::fprintf(stderr, "tzo-screenshots: cannot write %s\n", qPrintable(file));
        allSaved = false;
    }
}

// Starts the program's window as main does; the splash is taken during its wait.
void Start(Form1& f, const QString& splashName) {
    QTimer::singleShot(1000, [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* splash = qobject_cast<pop*>(window); splash && splash->isVisible())
                Save(splash, splashName);
    });
    if (!Form1_Load(f)) {
        std::fprintf(stderr, "tzo-screenshots: the program refused to start\n");
        std::exit(1);
    }
    Settle(300);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tzo-screenshots OUTDIR\n");
        return 2;
    }
    out = QDir(QString::fromLocal8Bit(argv[1]));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    LoadGermanQtTexts();

    {
        Form1 f;
        ConnectEvents(f);
        Start(f, QStringLiteral("00-splash"));
        const QStringList tabs = {"Favoriten",      "Optionen",        "Planer",
                                  "SoftwareUpdate", "E-Mail Funktion", "InternetExplorer",
                                  "Information"};
        for (int i = 0; i < tabs.size(); ++i) {
            f.SSTab1->SetTab(i);
            Settle(150);
            Save(&f,
                 QStringLiteral("%1-tab%2-%3").arg(i + 1, 2, 10, QChar('0')).arg(i).arg(tabs[i]));
        }

        f.SSTab1->SetTab(5);
        f.Check2->setChecked(true);
        Settle(150);
        Save(&f, QStringLiteral("08-tab5-cookies"));
        f.Check2->setChecked(false);

        // A path longer than its box, and the mouse resting on it.
        f.SSTab1->SetTab(0);
        f.activateWindow(); // tooltips show over the active window
        f.Text1->setText(QStringLiteral("C:\\Dokumente und Einstellungen\\Benutzer\\Favoriten\\"
                                        "Reisen\\Sommer 2002\\Italien\\Unterkünfte und Anreise"));
        const QPoint spot = f.Text1->mapToGlobal(QPoint(40, 8));
        QCursor::setPos(spot);
        QMouseEvent move(QEvent::MouseMove, QPointF(40, 8), QPointF(spot), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(f.Text1, &move);
        Settle(1500);
        QRect tipArea = f.frameGeometry();
        tipArea.adjust(0, 0, 300, 60);
        Save(&f, QStringLiteral("09-tooltip"), tipArea);

        // "Quellordner": the folder dialog as it opens, then on drive C: after one click in its
        // side bar.
        QTimer::singleShot(800, [] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                std::fprintf(stderr, "tzo-screenshots: no folder dialog came up\n");
                allSaved = false;
                return;
            }
            Save(dialog, QStringLiteral("10-folder-dialog"));
            if (auto* sideBar = dialog->findChild<QListView*>(QStringLiteral("sidebar")))
                sideBar->setCurrentIndex(sideBar->model()->index(0, 0));
            Settle(500);
            Save(dialog, QStringLiteral("11-folder-dialog-c"));
            dialog->reject();
        });
        f.SSTab1->SetTab(0);
        f.Command2->click();
        Settle(150);
    }

    // A plan due today brings up the notice in the tabs' place at the next start.
    WriteRegString(HKEY_LOCAL_MACHINE, ProgramKey, value::tages, App::FormatToday("dddd"));
    {
        Form1 f;
        ConnectEvents(f);
        Start(f, QStringLiteral("00-splash-again"));
        Save(&f, QStringLiteral("12-notice"));
    }
    QFile::remove(out.filePath(QStringLiteral("00-splash-again.png")));
    return allSaved ? 0 : 1;
}
