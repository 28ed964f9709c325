// The program body: the command line, the application, its windows (each created once for
// the whole run) and the event loop.

#include "FormChat.h"
#include "FormJoinGame.h"
#include "FormMain.h"
#include "FormNewGame.h"
#include "FormOptions.h"
#include "ProgramDirectory.h"
#include "SessionBus.h"
#include "TextCodec.h"
#include "TintafallVersion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kSettingsOption = QStringLiteral("settings");
const QString kListLanguagesOption = QStringLiteral("list-languages");

void DescribeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Tintafall, a turn-based color-matching block game for one to four "
                       "players."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({kSettingsOption,
                      QStringLiteral("Read and write the settings in <file> instead of "
                                     "Tintafall.ini in its usual folder."),
                      QStringLiteral("file")});
    parser.addOption({kListLanguagesOption,
                      QStringLiteral("List the language packs the game finds, one a line "
                                     "(file, language, path), and exit.")});
}

// Help, version, the pack list and mistakes are answered in text, without opening a window:
// they must work where no display is at hand.
bool AnswersInText(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        for (const char* text : {"-h", "--help", "--help-all", "-v", "--version", "-?",
                                 "--list-languages"}) {
            if (std::strcmp(argument, text) == 0) {
                return true;
            }
        }
    }
    return false;
}

int AnswerInText(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    parser.process(application); // help and version print and exit here
    if (parser.isSet(kListLanguagesOption)) {
        for (const TPackLocation& pack : FindLanguagePacks()) {
            std::printf("%s\t%s\t%s\n", pack.FileName.c_str(),
                        qPrintable(ToQString(pack.LanguageName)),
                        qPrintable(pack.Path));
        }
    }
    return 0;
}

// A terminate signal (the desktop session ends, or someone runs kill) reaches the event loop
// through a socket pair, where the main window ends the session in order.
int gSignalSockets[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalSockets[0], &byte, 1);
}

void EndSessionOnTerminate(TfrmMain& frmMain, QObject* owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalSockets) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalSockets[1], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [&frmMain, notifier] {
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(gSignalSockets[1], &byte, 1);
        frmMain.EndSession();
    });
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Tintafall"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersionText));
    if (AnswersInText(argc, argv)) {
        return AnswerInText(argc, argv);
    }

    QApplication application(argc, argv);
    // Before the first widget: the first label asks for the session bus.
    AvoidLaunchingSessionBus();
    QCommandLineParser parser;
    DescribeCommandLine(parser);
    parser.process(application); // a mistake prints the usage and exits here
    SetSettingsFile(parser.value(kSettingsOption));
    QGuiApplication::setDesktopFileName(QStringLiteral(TINTAFALL_APP_ID));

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

    // On the first start the window takes a size to suit the screen it opens on.
    frmMain.SetFitsFirstStart(true);
    frmMain.show();
    // A game this program was ended in the middle of is offered back once the window is up.
    QTimer::singleShot(0, &frmMain, [&frmMain] { frmMain.OfferRejoin(); });
    EndSessionOnTerminate(frmMain, &application);
    return application.exec();
}
