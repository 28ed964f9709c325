#pragma once
// The message table: every error, information and question box takes its title and text
// from here by code (E0..E9, M0..M5, Q0..Q6), the About box its title and copyright line
// (A0, A1), and the board's screen-reader texts theirs (S0..S9). A language pack replaces the
// texts; a pack made before a code existed leaves that code's built-in English text in place.
// The boxes themselves go through one service, so a test can answer them without a person.

#include <string>
#include <vector>

inline constexpr int kLastError = 9;
inline constexpr int kLastInfo = 5;
inline constexpr int kLastQuestion = 6;

// Lines "code=text"; filled with the built-in lines on first use.
std::vector<std::string>& Messages();
// Puts the built-in lines back (tests).
void ResetMessages();
// The text of a code ("E2"), looked up without regard to case; empty when absent.
std::string MessageText(const std::string& code);

enum class TBoxKind { Error, Info, Question };
// A question's default button is No (or Cancel): a stray Enter never confirms.
enum class TBoxButtons { Ok, YesNo, YesNoCancel };

// Button identifiers, with the values the game has always used.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class TMessageBoxService {
  public:
    virtual ~TMessageBoxService() = default;
    // Shows one modal box and returns the identifier of the button pressed.
    virtual int Show(TBoxKind kind, const std::string& title, const std::string& text,
                     TBoxButtons buttons) = 0;
    // The same with the button that Enter presses named (kIdYes, kIdNo, kIdCancel): for a
    // question whose safe answer is not No. A service that does not care shows it as Show.
    virtual int ShowWithDefault(TBoxKind kind, const std::string& title, const std::string& text,
                                TBoxButtons buttons, int defaultButton) {
        (void)defaultButton;
        return Show(kind, title, text, buttons);
    }
};

// Installs the service that shows boxes (null: the default QMessageBox service).
// Returns the one it replaces. The caller keeps ownership.
TMessageBoxService* SetMessageBoxService(TMessageBoxService* service);

void ShowError(int code, const std::string& extra = std::string());
void ShowInfo(int code, const std::string& extra = std::string());
int AskQuestion(int code, const std::string& extra = std::string(), bool withCancel = false);
// An error box under the title of E0 with a text that is not in the table, such as the
// settings file's "Unable to write to ..." (the text is shown as given, ";" included).
void ShowErrorText(const std::string& text);
// An information box under the title of M0 with a text built by the caller.
void ShowInfoText(const std::string& text);
// A yes/no question under the title of Q0 with a text built by the caller (kIdYes or kIdNo).
int AskQuestionText(const std::string& text);
// A question built by the caller or of a code, with the buttons given and defaultButton the
// one Enter presses (Escape presses Cancel, or No without Cancel).
int AskQuestionText(const std::string& text, TBoxButtons buttons, int defaultButton);
int AskQuestionWithDefault(int code, const std::string& extra, TBoxButtons buttons,
                           int defaultButton);
// The default button of Show: No for a question, OK for an Ok box.
int ShowDefault(TBoxButtons buttons);
