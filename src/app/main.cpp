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
    if (!Form1_Load(form))
        return 0;
    // Started on trial by an update, this version has come up: it takes the old one's place,
    // and the autostart entry, written at start from its trial folder, follows it there.
    if (folderswap::ConfirmUpdate(folder) && form.Check4->isChecked())
        Check4_Click(form);
    return app.exec();
}
