/*
 * Plays a recording back by stepping a replay and copying its match into a second game, which the
 * board draws. Buttons, slider, number box, keys and timer all change the position through
 * SeekDrop, which moves the replay, copies the state, refreshes the bar and then emits
 * shownChanged. FUpdating keeps the bar's own refresh from being taken for user input. Playing is
 * a chain of single-shot waits, each armed for the gap to the next drop. Closing and continuing
 * are only asked for by signal; the owner acts on them.
 */
#include "ReplayView.h"

#include "Game.h"
#include "Messages.h"
#include "Replay.h"
#include "TextCodec.h"
#include "UiLog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

// Looked up at each call, so ApplyTexts picks up a language changed since.
QString Text(const char* code) {
    return ToQString(MessageText(code));
}

} // namespace

TReplayView::TReplayView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ReplayView"));
    btnPlay = new QPushButton(this);
    btnPlay->setObjectName(QStringLiteral("btnReplayPlay"));
    btnBack = new QPushButton(this);
    btnBack->setObjectName(QStringLiteral("btnReplayBack"));
    btnForward = new QPushButton(this);
    btnForward->setObjectName(QStringLiteral("btnReplayForward"));
    sldDrop = new QSlider(Qt::Horizontal, this);
    sldDrop->setObjectName(QStringLiteral("sldReplayDrop"));
    sldDrop->setMinimumWidth(160);
    spnDrop = new QSpinBox(this);
    spnDrop->setObjectName(QStringLiteral("spnReplayDrop"));
    // The number typed is reached on Enter, not at every digit.
    spnDrop->setKeyboardTracking(false);
    cmbSpeed = new QComboBox(this);
    cmbSpeed->setObjectName(QStringLiteral("cmbReplaySpeed"));
    // The items stand in the order of kSpeeds, so the box's index is also the index into that
    // array. 200 shows as "x2", 50 as "x0.5".
    for (const int speed : kSpeeds) {
        cmbSpeed->addItem(QStringLiteral("x%1").arg(speed % 100 == 0 ? QString::number(speed / 100)
                                                                      : QString::number(speed / 100.0)));
    }
    // Index 1 is 100, the recorded pace.
    cmbSpeed->setCurrentIndex(1);
    btnClose = new QPushButton(this);
    btnClose->setObjectName(QStringLiteral("btnReplayClose"));
    btnContinue = new QPushButton(this);
    btnContinue->setObjectName(QStringLiteral("btnReplayContinue"));
    lblDrop = new QLabel(this);
    lblDrop->setBuddy(spnDrop);
    lblSpeed = new QLabel(this);
    lblSpeed->setBuddy(cmbSpeed);
    lblPosition = new QLabel(this);
    lblPosition->setObjectName(QStringLiteral("lblReplayPosition"));
    lblVerdict = new QLabel(this);
    lblVerdict->setObjectName(QStringLiteral("lblReplayVerdict"));
    lblVerdict->setWordWrap(true);
    lblVerdict->hide();

    auto* controls = new QHBoxLayout;
    controls->addWidget(btnPlay);
    controls->addWidget(btnBack);
    controls->addWidget(btnForward);
    controls->addWidget(sldDrop, 1);
    controls->addWidget(lblDrop);
    controls->addWidget(spnDrop);
    controls->addWidget(lblSpeed);
    controls->addWidget(cmbSpeed);
    controls->addWidget(btnContinue);
    controls->addWidget(btnClose);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->addLayout(controls);
    rows->addWidget(lblPosition);
    rows->addWidget(lblVerdict);

    FPlayTimer = new QTimer(this);
    FPlayTimer->setObjectName(QStringLiteral("ReplayPlayTimer"));
    // The gaps between drops differ, so PlayNext arms the timer anew after each step.
    FPlayTimer->setSingleShot(true);
    connect(FPlayTimer, &QTimer::timeout, this, &TReplayView::PlayNext);
    connect(btnPlay, &QPushButton::clicked, this, &TReplayView::TogglePlay);
    connect(btnBack, &QPushButton::clicked, this, [this] {
        // The buttons stay clickable with nothing open, when there is no replay to ask for its
        // drop.
        if (IsOpen()) {
            SeekDrop(FReplay->CurrentDrop() - 1);
        }
    });
    connect(btnForward, &QPushButton::clicked, this, [this] {
        if (IsOpen()) {
            SeekDrop(FReplay->CurrentDrop() + 1);
        }
    });
    connect(sldDrop, &QSlider::valueChanged, this, [this](int value) {
        if (!FUpdating) {
            SeekDrop(value);
        }
    });
    connect(spnDrop, &QSpinBox::valueChanged, this, [this](int value) {
        if (!FUpdating) {
            SeekDrop(value);
        }
    });
    connect(cmbSpeed, &QComboBox::currentIndexChanged, this, [this] {
        // A new speed starts the wait for the next drop over at its new length.
        if (Playing()) {
            ArmTimer();
        }
    });
    connect(btnClose, &QPushButton::clicked, this, &TReplayView::closeAsked);
    connect(btnContinue, &QPushButton::clicked, this, &TReplayView::continueAsked);
    // Comes last because it writes to widgets created above.
    ApplyTexts();
}

// Defined here, where the types behind the two unique_ptr members are complete; the header only
// declares them.
TReplayView::~TReplayView() = default;

void TReplayView::ApplyTexts() {
    btnPlay->setText(Text(Playing() ? "R2" : "R1"));
    btnBack->setText(Text("R3"));
    btnForward->setText(Text("R4"));
    lblDrop->setText(Text("R5"));
    lblSpeed->setText(Text("R6"));
    btnClose->setText(Text("R7"));
    btnContinue->setText(Text("R17"));
    if (IsOpen()) {
        ShowCurrent();
    }
}

// Everything that can fail is built in local variables first, so a failed Open leaves the
// recording already open as it was. Only then does Close drop the old one and the members take
// over the new.
bool TReplayView::Open(const QString& path, QString* error) {
    std::string reason;
    std::optional<replay::TRecording> recording = replay::ParseFile(path.toStdString(), &reason);
    auto played = std::make_unique<replay::TReplay>();
    if (!recording || !played->Open(std::move(*recording), &reason)) {
        if (error != nullptr) {
            *error = ToQString(reason);
        }
        return false;
    }
    const replay::TRules& rules = played->Recording().Rules;
    std::vector<std::string> names;
    for (const replay::TPlayerInfo& player : rules.Players) {
        names.push_back(player.Name);
    }
    auto shown = std::make_unique<TTintafall>();
    shown->SetOwnClock(false);
    if (!shown->Setup(static_cast<int32_t>(rules.Players.size()), rules.Colors, rules.Size,
                      names)) {
        if (error != nullptr) {
            *error = ToQString(std::string("the recorded board cannot be shown"));
        }
        return false;
    }
    shown->SetDropLimit(rules.DropLimit);
    Close();
    FReplay = std::move(played);
    FShown = std::move(shown);
    // The index is the drop number: drops at 1200 and 3000 ms give {0, 1200, 3000}. Events of
    // other types are left out.
    FDropTimes.assign(1, 0);
    for (const replay::TEvent& event : FReplay->Recording().Events) {
        if (event.Type == replay::rtDrop) {
            FDropTimes.push_back(event.TimeMs);
        }
    }
    const replay::TVerdict& verdict = FReplay->Verdict();
    // A recording that differs from its game still opens, with a line naming the first bad drop.
    // Setting the visibility either way also clears the line of the recording before.
    lblVerdict->setVisible(!verdict.Ok);
    if (!verdict.Ok) {
        lblVerdict->setText(Text("R9").arg(verdict.FirstBadDrop));
        qCWarning(lcUi, "the recording %s differs from its game: %s", qUtf8Printable(path),
                  verdict.Message.c_str());
    }
    // A smaller range can push the old value down and emit valueChanged, which would seek while
    // the bar is only half set up.
    FUpdating = true;
    sldDrop->setRange(0, FReplay->DropTotal());
    spnDrop->setRange(0, FReplay->DropTotal());
    FUpdating = false;
    // Fills the shown game for the first time, even if the replay already stands at drop 0, and
    // tells the window through shownChanged.
    SeekDrop(0);
    return true;
}

void TReplayView::Close() {
    FPlayTimer->stop();
    if (!IsOpen()) {
        return;
    }
    // Released before the signal, so listeners find IsOpen() false while Shown() still refers to a
    // living game.
    FReplay.reset();
    emit shownChanged();
    // The shown game goes last: the window lets go of it on shownChanged.
    FShown.reset();
    btnPlay->setText(Text("R1"));
}

void TReplayView::SeekDrop(int32_t drop) {
    if (!IsOpen()) {
        return;
    }
    // Callers may pass one step too far: with 40 drops, -1 becomes 0 and 41 becomes 40.
    drop = std::clamp(drop, 0, FReplay->DropTotal());
    if (drop != FReplay->CurrentDrop()) {
        FReplay->SeekDrop(drop);
    }
    // Done even when the drop stays the same, as Open relies on it. A running timer is left alone,
    // so playing goes on from the new position.
    FShown->ShowStateOf(FReplay->Match());
    ShowCurrent();
    emit shownChanged();
}

void TReplayView::ShowCurrent() {
    // setValue emits valueChanged when the number changes; without the flag each refresh would
    // start another seek.
    FUpdating = true;
    sldDrop->setValue(FReplay->CurrentDrop());
    spnDrop->setValue(FReplay->CurrentDrop());
    FUpdating = false;
    lblPosition->setText(Text("R8").arg(FReplay->CurrentDrop()).arg(FReplay->DropTotal()));
    // A game goes on only from a position that still has a move to make.
    btnContinue->setEnabled(FShown->IsRunning() && !FShown->GameOver());
}

bool TReplayView::Playing() const {
    // The timer is the only record of playing. A single-shot timer is already inactive when its
    // timeout arrives, so this is false inside PlayNext until the timer is armed again.
    return FPlayTimer->isActive();
}

void TReplayView::TogglePlay() {
    if (!IsOpen()) {
        return;
    }
    if (Playing()) {
        FPlayTimer->stop();
    } else {
        // Play from the start again once the end is reached.
        if (FReplay->CurrentDrop() >= FReplay->DropTotal()) {
            SeekDrop(0);
        }
        ArmTimer();
    }
    // Asked after the timer was started or stopped, so the button shows the new state.
    btnPlay->setText(Text(Playing() ? "R2" : "R1"));
}

// Waits from the current drop to the next. Times 1200 and 3000 give a gap of 1800 ms, which at x2
// is a wait of 900 ms.
void TReplayView::ArmTimer() {
    const int32_t drop = FReplay->CurrentDrop();
    int64_t gap = 0;
    // After the last drop there is no next time; the gap stays 0 and the shortest step applies.
    if (static_cast<std::size_t>(drop + 1) < FDropTimes.size()) {
        gap = FDropTimes[static_cast<std::size_t>(drop + 1)] -
              FDropTimes[static_cast<std::size_t>(drop)];
    }
    // The limit holds before the speed is applied: a pause of 10000 ms becomes 2000, and at x0.5
    // lasts 4000. Times that run backwards count as no gap.
    gap = std::clamp<int64_t>(gap, 0, kLongestPauseMs);
    const int speed = kSpeeds[SpeedIndex()];
    // At x16 a gap of 100 ms would come to 6 and is raised to 15. The largest result is 4000, so
    // the cast to int loses nothing.
    const int64_t wait = std::max<int64_t>(kShortestStepMs, gap * 100 / speed);
    FPlayTimer->start(static_cast<int>(wait));
}

void TReplayView::PlayNext() {
    if (!IsOpen()) {
        return;
    }
    SeekDrop(FReplay->CurrentDrop() + 1);
    // At the last drop no new wait is armed, which is what ends the playing.
    if (FReplay->CurrentDrop() < FReplay->DropTotal()) {
        ArmTimer();
    }
    btnPlay->setText(Text(Playing() ? "R2" : "R1"));
}

void TReplayView::SetSpeedIndex(int index) {
    cmbSpeed->setCurrentIndex(std::clamp(index, 0, static_cast<int>(std::size(kSpeeds)) - 1));
}

int TReplayView::SpeedIndex() const {
    // A combo box reports -1 when nothing is selected; the clamp keeps the index valid for
    // kSpeeds.
    return std::clamp(cmbSpeed->currentIndex(), 0, static_cast<int>(std::size(kSpeeds)) - 1);
}

// False leaves the key to the caller. The order of the tests matters: Escape and Ctrl+L work even
// while the drop number has the focus, the keys after them do not.
bool TReplayView::HandleKey(const QKeyEvent& key) {
    if (!IsOpen()) {
        return false;
    }
    // Shift and the keypad flag are dropped, so that plus counts whether it comes from the keypad
    // or needs Shift on the layout.
    const Qt::KeyboardModifiers modifiers =
        key.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (key.key() == Qt::Key_Escape) {
        emit closeAsked();
        return true;
    }
    if (key.key() == Qt::Key_L && modifiers == Qt::ControlModifier) {
        spnDrop->setFocus(Qt::ShortcutFocusReason);
        spnDrop->selectAll();
        return true;
    }
    // The drop number takes its own keys while it is being typed.
    if (spnDrop->hasFocus() || modifiers != Qt::NoModifier) {
        return false;
    }
    switch (key.key()) {
    case Qt::Key_Space:
        TogglePlay();
        return true;
    case Qt::Key_Left:
        SeekDrop(FReplay->CurrentDrop() - 1);
        return true;
    case Qt::Key_Right:
        SeekDrop(FReplay->CurrentDrop() + 1);
        return true;
    case Qt::Key_Home:
        SeekDrop(0);
        return true;
    case Qt::Key_End:
        SeekDrop(FReplay->DropTotal());
        return true;
    case Qt::Key_Plus:
        // SetSpeedIndex clamps, so at the fastest or slowest speed a further press changes
        // nothing.
        SetSpeedIndex(SpeedIndex() + 1);
        return true;
    case Qt::Key_Minus:
        SetSpeedIndex(SpeedIndex() - 1);
        return true;
    default:
        return false;
    }
}
