#include "app/Events.h"
#include "app/Startup.h"
#include "update/agent/Swap.h"
#include "window/Form1.h"
#include "window/GermanQtTexts.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    LoadGermanQtTexts();
    // An update cut off before its new version was confirmed is undone first.
    folderswap::RecoverInterruptedUpdate(QCoreApplication::applicationDirPath().toStdString());
    Form1 form;
    ConnectEvents(form);
    if (!Form1_Load(form))
        return 0;
    return app.exec();
}
