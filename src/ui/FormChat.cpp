#include "FormChat.h"

#include "FitTexts.h"
#include "FormMain.h"
#include "Messages.h"
#include "TextCodec.h"
#include "Game.h"

#include <QFont>
#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <algorithm>

namespace {

constexpr int kDesignedWidth = 336;
constexpr int kDesignedHeight = 115;
// The sizeable border the window was designed with plus the margin inside it: at the
// minimum width the input row keeps its designed 240-pixel field.
constexpr int kMargin = 8;
constexpr int kBottomHeight = 29;
constexpr int kRowTop = 4;
constexpr int kRowHeight = 25;
constexpr int kButtonWidth = 74;
constexpr int kGap = 6;
constexpr int kMaxMessageLength = 100;

} // namespace

TfrmChat::TfrmChat(TfrmMain* mainWindow)
    : QWidget(mainWindow,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FMainWindow(mainWindow) {
    setObjectName(QStringLiteral("frmChat"));
    setWindowTitle(tr("Chat"));
    setFont(QFont(QStringLiteral("Verdana"), 8));
    const QFont fieldFont(QStringLiteral("MS Sans Serif"), 8);

    memChat = new QPlainTextEdit(this);
    memChat->setObjectName(QStringLiteral("memChat"));
    memChat->setReadOnly(true);
    memChat->setFont(fieldFont);
    memChat->setFrameStyle(QFrame::Box | QFrame::Plain);
    memChat->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memChat->setFocusPolicy(Qt::ClickFocus); // skipped by Tab
    memChat->setMaximumBlockCount(kMaxLines); // the oldest lines go first

    pnlBottom = new QFrame(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom->setFrameStyle(QFrame::NoFrame);

    edtMessage = new QLineEdit(pnlBottom);
    edtMessage->setObjectName(QStringLiteral("edtMessage"));
    edtMessage->setFont(fieldFont);
    edtMessage->setFrame(true);
    edtMessage->setMaxLength(kMaxMessageLength);
    edtMessage->setEnabled(false);

    btnSend = new QPushButton(tr("Send"), pnlBottom);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setDefault(true);
    btnSend->setEnabled(false);

    connect(btnSend, &QPushButton::clicked, this, &TfrmChat::btnSendClick);
    // Escape hides the window whichever control has the focus, and goes no further.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::hide);

    // The conversation takes whatever height the window has; the input row keeps its own
    // under it, the field taking the width the Send button leaves.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(0);
    layout->addWidget(memChat, 1);
    layout->addWidget(pnlBottom);
    pnlBottom->setFixedHeight(kBottomHeight);
    auto* row = new QHBoxLayout(pnlBottom);
    row->setContentsMargins(0, kRowTop, 0, kBottomHeight - kRowTop - kRowHeight);
    row->setSpacing(kGap);
    row->addWidget(edtMessage, 1);
    row->addWidget(btnSend);
    edtMessage->setFixedHeight(kRowHeight);
    btnSend->setFixedHeight(kRowHeight);
    memChat->setMinimumSize(0, 0);

    setMinimumSize(kDesignedWidth, kDesignedHeight);
    resize(kDesignedWidth, kDesignedHeight);
    FormResize();
    // Laid out now, not only when the window first appears.
    layout->activate();
}

void TfrmChat::EnableChat() {
    edtMessage->setEnabled(true);
    btnSend->setEnabled(true);
}

namespace {

// A cursor at the start of a new line at the end of the conversation; a fresh memo's empty
// line is the first.
QTextCursor NewLine(QPlainTextEdit* memo) {
    QTextCursor cursor(memo->document());
    cursor.movePosition(QTextCursor::End);
    if (!memo->document()->lastBlock().text().isEmpty()) {
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    return cursor;
}

void ShowLastLine(QPlainTextEdit* memo) {
    memo->moveCursor(QTextCursor::End);
    memo->ensureCursorVisible();
}

} // namespace

void TfrmChat::AddLine(const std::string& text) {
    QTextCursor cursor = NewLine(memChat);
    // Plain text only: whatever a peer sends is shown as typed, never as markup.
    cursor.insertText(ToQString(text), QTextCharFormat());
    ShowLastLine(memChat);
}

void TfrmChat::AddMessage(const std::string& speaker, const std::string& text, TChatSpeaker kind) {
    QTextCursor cursor = NewLine(memChat);
    // Names are chosen freely, and may hold ": " or blanks enough to wrap: only the format
    // tells where the speaker ends, so nothing else on the line may share it.
    QTextCharFormat speakerFormat;
    speakerFormat.setFontWeight(QFont::Bold);
    speakerFormat.setFontItalic(kind == TChatSpeaker::Watcher);
    // The language's own layout of a line, such as "%1: %2"; the speaker's part keeps its
    // format wherever the layout puts it.
    QString layout = ToQString(MessageText("C1"));
    if (!layout.contains(QLatin1String("%1")) || !layout.contains(QLatin1String("%2")) ||
        layout.indexOf(QLatin1String("%1")) > layout.indexOf(QLatin1String("%2"))) {
        layout = QStringLiteral("%1: %2");
    }
    const int speakerAt = int(layout.indexOf(QLatin1String("%1")));
    const int textAt = int(layout.indexOf(QLatin1String("%2")));
    cursor.insertText(layout.left(speakerAt), QTextCharFormat());
    cursor.insertText(ToQString(speaker), speakerFormat);
    cursor.insertText(layout.mid(speakerAt + 2, textAt - speakerAt - 2) + ToQString(text) +
                          layout.mid(textAt + 2),
                      QTextCharFormat());
    ShowLastLine(memChat);
}

void TfrmChat::btnSendClick() {
    if (!btnSend->isEnabled() || edtMessage->text().isEmpty()) {
        return;
    }
    const std::string text = ToBytes(edtMessage->text());
    TTintafall& game = FMainWindow->Game();
    game.SendChat(text);
    const TPlayerRec* local = game.Player(game.FLocalPlayer);
    if (game.Watching()) {
        AddMessage(FMainWindow->WatcherLabel(game.WatcherName()), text, TChatSpeaker::Watcher);
    } else {
        AddMessage(local != nullptr ? local->Name : std::string(), text);
    }
    edtMessage->clear();
}

void TfrmChat::showEvent(QShowEvent* event) {
    if (!FPlaced) {
        FPlaced = true;
        PlaceBesideMainWindow();
    }
    QWidget::showEvent(event);
    FormShow();
}

// A tool window would otherwise open in the screen's corner, over the board; the first time
// it opens it goes to the right of the main window, or below, left of or above it, whichever
// has room first, and always inside the screen's free area, title bar included.
void TfrmChat::PlaceBesideMainWindow() {
    if (FMainWindow == nullptr || FMainWindow->screen() == nullptr) {
        return;
    }
    const QRect area = FMainWindow->screen()->availableGeometry();
    const QRect main = FMainWindow->frameGeometry();
    // The chat's own frame is not known before it first shows: the main window's stands in.
    const QRect inner = FMainWindow->geometry();
    const QMargins frame(inner.left() - main.left(), inner.top() - main.top(),
                         main.right() - inner.right(), main.bottom() - inner.bottom());
    const QSize outer = size().grownBy(frame);
    const QPoint places[] = {
        {main.right() + 1 + kMargin, main.top()},
        {main.left(), main.bottom() + 1 + kMargin},
        {main.left() - kMargin - outer.width(), main.top()},
        {main.left(), main.top() - kMargin - outer.height()},
    };
    QPoint place = places[0];
    for (const QPoint& candidate : places) {
        if (area.contains(QRect(candidate, outer))) {
            place = candidate;
            break;
        }
    }
    // Without room beside the main window it overlaps it, but stays whole on the screen.
    place.setX(std::max(area.left(), std::min(place.x(), area.right() + 1 - outer.width())));
    place.setY(std::max(area.top(), std::min(place.y(), area.bottom() + 1 - outer.height())));
    // The inside of the window is placed, below its frame: a window manager that puts the
    // inside where a not yet shown window's frame was asked for would push the title bar up,
    // off the top of the screen.
    setGeometry(QRect(place + QPoint(frame.left(), frame.top()), size()));
}

void TfrmChat::FormShow() {
    if (edtMessage->isEnabled()) {
        edtMessage->setFocus();
    }
}

void TfrmChat::resizeEvent(QResizeEvent* event) {
    // The layouts place the controls.
    QWidget::resizeEvent(event);
}

void TfrmChat::FormResize() {
    // Wide enough for the caption of every language.
    btnSend->setFixedWidth(std::max(kButtonWidth, CaptionWidth(btnSend)));
}

void TfrmChat::keyPressEvent(QKeyEvent* event) {
    // Send is the window's default button: Enter that no control took sends the line.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        btnSendClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
