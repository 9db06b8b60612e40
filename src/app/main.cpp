#include "app/Events.h"
#include "app/Startup.h"
#include "options/Options.h"
#include "update/agent/Swap.h"
#include "window/Form1.h"
#include "window/GermanQtTexts.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LoadGermanQtTexts();
    const std::string folder = QCoreApplication::applicationDirPath().toStdString();
    // What an update of ours left when it was cut off is finished or undone first.
    folderswap::RecoverInterruptedUpdate(folder);
    Form1 form;
    ConnectEvents(form);
    form.OnTrial = !folderswap::TrialFor(folder).empty();
    if (!Form1_Load(form))
        return 0;
    // Started on trial by an update, this version has come up: it takes the old one's place,
    // and only now does the autostart entry name it there.
    if (form.OnTrial && folderswap::ConfirmUpdate(folder)) {
        form.OnTrial = false;
        if (form.Check4->isChecked())
            Check4_Click(form);
    }
    return app.exec();
}
