#include "Messages.h"

#include "I18nLog.h"
#include "TextCodec.h"
#include "TextUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <iterator>

namespace {

const char* const kDefaultMessages[] = {
    "E0=Error",
    "E1=Cannot connect to the game at ;! Check the address, and that the host is still waiting "
    "for players.",
    "E2=An error occurred on the network! The connection was terminated.",
    "E3=Could not add or remove the game in the list on the game server ;! Check View > "
    "Options > Game server.",
    "E4=You must enter your name(s)!",
    "E5=You must enter the IP address of the host computer to connect to!",
    "E6=Cannot retrieve the games list from the game server ;! Check View > Options > Game "
    "server, or tick \"Join at this address\".",
    "M0=Message",
    "M1=You already have the latest version of Tintafall, no update is necessary.",
    "M2=Your opponent disconnected from the game.",
    "M3=The connection to the game has been lost.",
    "M4=; has won the game!",
    "Q0=Question",
    "Q1=A new version of Tintafall is available! Do you want to download it now?",
    "Q2=A game is in progress, do you really want to quit?",
    // The About box: its title and the copyright line.
    "A0=About",
    "A1=Copyright (C) 2026 the Tintafall developers",
    // What a screen reader says about the board: the colour names 1..8, the board's name,
    // its state and the announcements ("%1".."%3" are filled in).
    "S0=blue;red;green;yellow;cyan;purple;orange;grey",
    "S1=Board",
    "S2=%1's turn.",
    "S3=Block from top: %1.",
    "S4=Column %1 of %2.",
    "S5=Column heights: %1.",
    "S6=%1 scores %2 with a chain of %3.",
    "S7=Game over. %1 wins with %2 points.",
    "S8=No game.",
    "S9=empty",
    // Codes added later go last, so every older line keeps its place.
    "E7=The check for a new version failed: the game server ; could not be reached or "
    "publishes no version. Check View > Options > Game server.",
    "E8=This key is already used to ;. Choose another key.",
    "Q3=A game is in progress, do you really want to end it?",
    // Online play: the line over the board while a seat waits for its guest ("%1" the player,
    // "%2" the time left), the guest's own while it reconnects, and the host's question when
    // the time has run out.
    "N0=Waiting for %1 to come back: %2",
    "N1=Connection lost: reconnecting (%1)",
    "N2=%1 has not come back. Shall a computer player take the seat? (No ends the game.)",
    // What the screen reader says of a tie and of a game stopped before its end.
    "S10=Game over. A tie between %1 with %2 points.",
    "S11=The game has stopped.",
    // The mark of a game announced on the local network in the join dialog's list.
    "N3=(LAN)",
    // The join dialog: its line while the game server does not answer ("%1" the server), and
    // the mark of a game that has started and may be watched.
    "N4=The game server %1 does not answer: only games on this network are listed.",
    "N5=(running)",
    // A watcher the host turned away (";" the address).
    "E9=Cannot watch the game at ;! The host takes no more watchers, or its program is too old "
    "to take any.",
    // A guest that left a game under way on purpose ("%1" the player), and the host's question
    // about its seat.
    "N6=%1 has left the game.",
    "N7=%1 has left the game. Shall a computer player take the seat? (No ends the game.)",
    // The reading keys' answers: the column under the block ("%1" of "%2" columns, "%3" cells
    // high, "%4" its top cells from the top), every score ("%1" the list), and the reading
    // cursor's cell ("%1" column, "%2" row from the top, "%3" its colour).
    "S12=Column %1 of %2, height %3: %4.",
    "S13=Scores: %1.",
    "S14=Column %1, row %2: %3.",
    // The host's player stops waiting for a missing guest (";" the player), and the line over
    // the board that says how ("%1" the key).
    "Q4=Stop waiting for ;? Yes: a computer player takes the seat now. No: the game ends. "
    "Cancel: keep waiting.",
    "N8=Press %1 to stop waiting.",
    // The end of a solo challenge: its board's best scores ("%1" the board's side, "%2" the
    // colours), the place the game took ("%1" its number with the ordinal's ending), the
    // endings of 1st, 2nd, 3rd and every other place, and a score that took no place ("%1"
    // how many are kept).
    "B0=Best scores on %1x%1, %2 colors:",
    "B1=You placed %1.",
    "B2=st;nd;rd;th",
    "B3=Your score is not among the best %1.",
    // The aids a game was played with ("%1" the list of B6 and B7), for a solo challenge and
    // for any other game.
    "B4=Played %1: not entered in the best scores.",
    "B5=Played %1.",
    "B6=with hints",
    "B7=with undo",
    // A guest or watcher whose host ended the game while it was under way.
    "M5=The host has ended the game.",
    // A guest's program that was ended in the middle of an online game offers its seat back
    // (";" the host's address and port).
    "Q5=Rejoin your game with ;? The host keeps your seat for a while.",
    // The host's question when a guest has not come back or has left ("%1" the player); Enter
    // answers Yes, Escape Cancel.
    "N9=%1 has not come back. Yes: a computer player takes the seat. No: the game ends. Cancel: "
    "keep waiting.",
    "N10=%1 has left the game. Yes: a computer player takes the seat. No: the game ends. Cancel: "
    "keep waiting.",
    // What the board says at the end of a game for one player ("%1" the player, "%2" the
    // score): there is nobody to win against.
    "S15=Game over. %1 scored %2 points.",
    // The button that closes a box, spelt as the dialogs' own.
    "K1=Ok",
    // A line of the chat window: "%1" the speaker, "%2" what was said.
    "C1=%1: %2",
    // OK on a listed game that has started (";" its host): Enter watches it.
    "Q6=The game of ; has already started and takes no more players. Watch it instead?",
    // The host's count of those watching its game ("%1").
    "N11=Watchers: %1",
    // Game > Statistics...: the dialog's title, the players' table (its caption and its columns,
    // separated by ";"), the best scores of each board (caption and columns), the chart's
    // caption ("%1" the player, "%2" how many games), the buttons, the line shown before any
    // game, the file dialog's title and filter, a win rate ("%1" the percentage, "%2" the
    // wins, "%3" the games) and the chart's scores for a screen reader ("%1" the list).
    "T0=Statistics",
    "T1=&Players:",
    "T2=Player;Games;Wins;Ties;Against easy;Against normal;Against hard;Best score;Best chain;"
    "Points per drop;Unfinished",
    "T3=&Best scores of each board:",
    "T4=Board;Colors;Score;Player;Date",
    "T5=Scores of %1 in the last %2 finished games:",
    "T6=&Export...",
    "T7=&Close",
    "T8=No finished games yet.",
    // The game-over panel's line for a record beaten ("%1" the player, "%2" the board's side,
    // "%3" the colours, "%4" the score).
    "T9=New record! %1 has the best score on %2x%2 with %3 colors: %4.",
    "T10=Export the players' figures",
    "T11=CSV files (*.csv)",
    // The statistics file could not be read ("%1" where it was set aside), and an export that
    // could not be written ("%1" the file).
    "T12=The statistics file could not be read. It was set aside as %1 and a new one started.",
    "T13=The figures could not be written to %1.",
    "T14=%1% (%2 of %3)",
    "T15=Scores, oldest first: %1",
    "R1=&Play",
    "R2=&Pause",
    "R3=&Back",
    "R4=&Forward",
    "R5=&Drop:",
    "R6=&Speed:",
    "R7=&Close replay",
    "R8=Drop %1 of %2",
    "R9=This recording differs from the game at drop %1",
    "R10=Open replay",
    "R11=Recordings (%1)",
    "R12=%1: %2, board %3x%3, %4",
    "R13=finished",
    "R14=unfinished",
    "R15=(no recordings)",
    "R16=The recording %1 cannot be shown: %2",
    "R17=Con&tinue from here",
    // Invite codes: the hosting panel's code ("%1"), its Copy button and what it says, the
    // code being fetched, none to be had ("%1" why), how guests reach this computer; the join
    // dialog's field, a mistyped code, a code no game has, a server not reached ("%1" its
    // address), a relayed game, and a failure of another kind ("%1" the code, "%2" why).
    "I0=Invite code: %1",
    "I1=Copy",
    "I2=The code is on the clipboard.",
    "I3=Getting an invite code...",
    "I4=No invite code (%1). Guests can still join by address.",
    "I5=Guests reach this computer directly.",
    "I6=Guests come through the game server's relay.",
    "I7=Invite code:",
    "I8=%1 is not an invite code: a code has 7 letters and digits, such as 7K3M9QX.",
    "I9=No game has the invite code %1. Check the code, and that the host is still waiting for "
    "players.",
    "I10=The game server %1 could not be reached to look up the invite code.",
    "I11=This game is relayed through the game server.",
    "I12=Cannot join with the invite code %1: %2",
};

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::string::size_type i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// A box opens centred on the main window while it is on screen, otherwise on the active
// window; with neither, on the screen.
QWidget* BoxParent() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("frmMain") && window->isVisible()) {
            return window;
        }
    }
    return QApplication::activeWindow();
}

// The real boxes: no icon, modal over every window of the program.
class TQtMessageBoxService final : public TMessageBoxService {
  public:
    int Show(TBoxKind kind, const std::string& title, const std::string& text,
             TBoxButtons buttons) override {
        return ShowWithDefault(kind, title, text, buttons, ShowDefault(buttons));
    }

    int ShowWithDefault(TBoxKind kind, const std::string& title, const std::string& text,
                        TBoxButtons buttons, int defaultButton) override {
        (void)kind; // the game's boxes carry no icon, whatever their kind
        QMessageBox::StandardButtons standard = QMessageBox::Ok;
        switch (buttons) {
        case TBoxButtons::Ok:
            standard = QMessageBox::Ok;
            break;
        case TBoxButtons::YesNo:
            standard = QMessageBox::Yes | QMessageBox::No;
            break;
        case TBoxButtons::YesNoCancel:
            standard = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        }
        QMessageBox box(QMessageBox::NoIcon, ToQString(title), ToQString(text), standard,
                        BoxParent());
        if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
            ok->setText(ToQString(MessageText("K1")));
        }
        box.setWindowModality(Qt::ApplicationModal);
        if (buttons != TBoxButtons::Ok) {
            box.setDefaultButton(defaultButton == kIdYes      ? QMessageBox::Yes
                                 : defaultButton == kIdCancel ? QMessageBox::Cancel
                                                              : QMessageBox::No);
            box.setEscapeButton(buttons == TBoxButtons::YesNoCancel ? QMessageBox::Cancel
                                                                    : QMessageBox::No);
        }
        const int pressed = box.exec();
        switch (pressed) {
        case QMessageBox::Ok:
            return kIdOk;
        case QMessageBox::Yes:
            return kIdYes;
        case QMessageBox::No:
            return kIdNo;
        case QMessageBox::Cancel:
            return kIdCancel;
        default:
            break;
        }
        // Closed some other way: the answer that commits to nothing.
        if (buttons == TBoxButtons::Ok) {
            return kIdOk;
        }
        return buttons == TBoxButtons::YesNoCancel ? kIdCancel : kIdNo;
    }
};

TMessageBoxService* gInstalledService = nullptr;

TMessageBoxService& CurrentService() {
    static TQtMessageBoxService qtService;
    return gInstalledService != nullptr ? *gInstalledService : qtService;
}

int ShowCoded(char letter, int code, int lastCode, const std::string& extra, TBoxKind kind,
              TBoxButtons buttons) {
    if (code < 1 || code > lastCode) {
        qCWarning(lcI18n, "no message %c%d (the codes run 1..%d); no box shown", letter, code,
                  lastCode);
        return 0;
    }
    const std::string title = MessageText(std::string(1, letter) + "0");
    const std::string text =
        ReplaceText(MessageText(std::string(1, letter) + std::to_string(code)), ";", extra);
    return CurrentService().Show(kind, title, text, buttons);
}

} // namespace

std::vector<std::string>& Messages() {
    static std::vector<std::string> table(std::begin(kDefaultMessages), std::end(kDefaultMessages));
    return table;
}

void ResetMessages() {
    Messages().assign(std::begin(kDefaultMessages), std::end(kDefaultMessages));
}

std::string MessageText(const std::string& code) {
    for (const std::string& line : Messages()) {
        const auto equals = line.find('=');
        const std::string name = line.substr(0, equals);
        if (SameTextIgnoringCase(name, code)) {
            return equals == std::string::npos ? std::string() : line.substr(equals + 1);
        }
    }
    return {};
}

TMessageBoxService* SetMessageBoxService(TMessageBoxService* service) {
    TMessageBoxService* previous = gInstalledService;
    gInstalledService = service;
    return previous;
}

void ShowError(int code, const std::string& extra) {
    ShowCoded('E', code, kLastError, extra, TBoxKind::Error, TBoxButtons::Ok);
}

void ShowInfo(int code, const std::string& extra) {
    ShowCoded('M', code, kLastInfo, extra, TBoxKind::Info, TBoxButtons::Ok);
}

int AskQuestion(int code, const std::string& extra, bool withCancel) {
    return ShowCoded('Q', code, kLastQuestion, extra, TBoxKind::Question,
                     withCancel ? TBoxButtons::YesNoCancel : TBoxButtons::YesNo);
}

void ShowErrorText(const std::string& text) {
    CurrentService().Show(TBoxKind::Error, MessageText("E0"), text, TBoxButtons::Ok);
}

void ShowInfoText(const std::string& text) {
    CurrentService().Show(TBoxKind::Info, MessageText("M0"), text, TBoxButtons::Ok);
}

int AskQuestionText(const std::string& text) {
    return CurrentService().Show(TBoxKind::Question, MessageText("Q0"), text, TBoxButtons::YesNo);
}

int AskQuestionText(const std::string& text, TBoxButtons buttons, int defaultButton) {
    return CurrentService().ShowWithDefault(TBoxKind::Question, MessageText("Q0"), text, buttons,
                                            defaultButton);
}

int AskQuestionWithDefault(int code, const std::string& extra, TBoxButtons buttons,
                           int defaultButton) {
    if (code < 1 || code > kLastQuestion) {
        qCWarning(lcI18n, "no message Q%d (the codes run 1..%d); no box shown", code,
                  kLastQuestion);
        return 0;
    }
    const std::string text = ReplaceText(MessageText("Q" + std::to_string(code)), ";", extra);
    return CurrentService().ShowWithDefault(TBoxKind::Question, MessageText("Q0"), text, buttons,
                                            defaultButton);
}

int ShowDefault(TBoxButtons buttons) {
    return buttons == TBoxButtons::Ok ? kIdOk : kIdNo;
}
