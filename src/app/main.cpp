// The program body: the application, its windows (each created once for the whole run) and
// the event loop.

#include "FormMain.h"
#include "FormNewGame.h"
#include "OptionValues.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tintafall"));

    // The option values; they move into the options dialog once that exists.
    TOptionValues options;

    // The main window first: closing it ends the program, and it must not touch the others
    // while it is being created.
    TfrmMain frmMain;
    frmMain.SetOptions(&options);
    TfrmNewGame frmNewGame(&frmMain);
    // Then the options dialog, the join dialog and the chat window, in this order.

    // Now that every window exists, the main window gets to know them.
    frmMain.SetNewGameDialog(&frmNewGame);

    frmMain.show();
    return application.exec();
}
