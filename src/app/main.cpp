#include "app/Form1.h"
#include "app/Startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Form1 form;
    if (!Form1_Load(form))
        return 0;
    return app.exec();
}
