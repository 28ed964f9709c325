// The main window's reading keys and its own voice: what a player who does not see the board
// asks of it, and the game described aloud for one who runs no screen reader.

#include "FormMain.h"

#include "Game.h"
#include "OptionValues.h"
#include "PaintBox.h"
#include "SpeechSpeaker.h"

#include <QAccessible>

namespace {

// Virtual-key codes of the letters, which are their capitals.
constexpr uint16_t kReadColumnKey = 'C';
constexpr uint16_t kReadBlockKey = 'B';
constexpr uint16_t kReadScoresKey = 'S';
constexpr uint16_t kReadTurnKey = 'T';
constexpr uint16_t kReadingCursorKey = 'R';

} // namespace

bool TfrmMain::ReadingKey(uint16_t key, Qt::KeyboardModifiers modifiers) {
    const TOptionValues& options = CurrentOptions();
    for (const uint16_t control : {options.ControlLeft, options.ControlRight, options.ControlUp,
                                   options.ControlDown, options.ControlDrop}) {
        if (options.UseTheKeyboard && key == control) {
            return false;
        }
    }
    // Ctrl and Alt belong to the menus.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    const TTintafall& game = ShownGame();
    switch (key) {
    case kReadColumnKey:
        Tell(FNarrator.ReadColumn(game));
        return true;
    case kReadBlockKey:
        Tell(FNarrator.ReadBlock(game));
        return true;
    case kReadScoresKey:
        Tell(FNarrator.ReadScores(game));
        return true;
    case kReadTurnKey:
        Tell(FNarrator.ReadTurn(game));
        return true;
    case kReadingCursorKey: {
        const int cells = game.FSize * game.FSize;
        if (cells <= 0) {
            Tell(FNarrator.ReadTurn(game)); // says there is no game
            return true;
        }
        const int step = modifiers.testFlag(Qt::ShiftModifier) ? cells - 1 : 1;
        FReadingCell =
            FReadingCell < 0 || FReadingCell >= cells ? 0 : (FReadingCell + step) % cells;
        Tell(
            FNarrator.ReadCell(game, FReadingCell % game.FSize + 1, FReadingCell / game.FSize + 1));
        return true;
    }
    default:
        return false;
    }
}

void TfrmMain::Tell(const QString& text) {
    PaintBox->Announce(text);
    Speak(text);
}

void TfrmMain::Speak(const QString& text) {
    const TOptionValues& options = CurrentOptions();
    // With a screen reader running, the texts go to it alone.
    if (!options.SpeakAloud || text.isEmpty() || QAccessible::isActive()) {
        return;
    }
    if (!FSpeaker) {
        FSpeaker = std::make_unique<TSpeechSpeaker>();
    }
    FSpeaker->SetRate(options.SpeechRate);
    FSpeaker->Say(text);
}
