#pragma once
// The chat window: a small modeless tool window in which the players of an online game
// exchange lines. It lives for the whole run; closing it only hides it, and the conversation
// is never cleared, except that only the latest kMaxLines lines are kept.

#include <QWidget>
#include <cstdint>
#include <string>

class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TfrmMain;

// Who a line of the conversation is from: a player, or somebody watching the game.
enum class TChatSpeaker : uint8_t { Player, Watcher };

class TfrmChat : public QWidget {
    Q_OBJECT

  public:
    // Lines are sent through the main window's engine; the window also floats above it.
    explicit TfrmChat(TfrmMain* mainWindow);

    // However long the conversation, the window holds no more lines than this.
    static constexpr int kMaxLines = 1000;

    // Opens the input for the rest of the run.
    void EnableChat();
    // One line of plain text; the first line of the conversation replaces the empty line of
    // a fresh memo.
    void AddLine(const std::string& text);
    // One line said by speaker (the name as shown, a watcher's with its mark). Its text is
    // "speaker : text", as screen readers and copies read it; the speaker is drawn apart from
    // what was said (in bold, a watcher's in bold italic, the rest plain), so that no name and
    // no text can pass for another speaker's line.
    void AddMessage(const std::string& speaker, const std::string& text,
                    TChatSpeaker kind = TChatSpeaker::Player);

    QPlainTextEdit* memChat = nullptr;
    QFrame* pnlBottom = nullptr;
    QLineEdit* edtMessage = nullptr;
    QPushButton* btnSend = nullptr;

  public slots:
    void btnSendClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  public:
    // Places the input row for the window's width and the Send button's caption.
    void FormResize();

  private:
    void PlaceBesideMainWindow();
    void FormShow();

    TfrmMain* FMainWindow = nullptr;
    bool FPlaced = false; // put beside the main window the first time it is shown
};
