// The program body: the application, its windows (each created once for the whole run) and
// the event loop.

#include "FormChat.h"
#include "FormJoinGame.h"
#include "FormMain.h"
#include "FormNewGame.h"
#include "FormOptions.h"

#include <QApplication>
#include <QFont>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tintafall"));
    // The windows are laid out for 8-point text; larger defaults would cut their captions.
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);

    // The main window first: closing it ends the program, and it must not touch the others
    // while it is being created.
    TfrmMain frmMain;
    TfrmNewGame frmNewGame(&frmMain);
    // Then the options dialog, home of the option values, the join dialog and the chat
    // window, in this order.
    TfrmOptions frmOptions(&frmMain);
    TfrmJoinGame frmJoinGame(&frmMain);
    TfrmChat frmChat(&frmMain);

    // Now that every window exists, the main window gets to know them.
    frmMain.SetNewGameDialog(&frmNewGame);
    frmMain.SetOptionsDialog(&frmOptions);
    frmMain.SetJoinGameDialog(&frmJoinGame);
    frmMain.SetChatWindow(&frmChat);

    frmMain.show();
    return application.exec();
}
