// Runlever: the service panel. Starts and stops the background service that
// runs the hot-folder workflows and opens the service's INI file.

#include "apps/runlever/registerController.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // The window is a top-level window of its own, so it has its own taskbar entry.
    setApplicationTitle(QString::fromLatin1(runleverApplicationTitle));

    TForm1 Form1; // creating the form makes sure the service INI file exists
    Form1.show();
    return application.exec(); // closing the window ends the program
}
