// Keys, wheel, pointer movement and clicks reaching the engine through real Qt events, checked
// against a second engine on which the expected operations are called directly.

#include "GameSounds.h"
#include "KeyCodes.h"
#include "PaintBox.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <functional>

namespace {

// The key alone does not decide the code: Qt reports the same Key_5 for both fives, and the keypad
// modifier turns 53 into 101. Shift and Control leave the code as it is, so Ctrl+A is still 65. A
// key that has no code gives 0, as Key_Plus does away from the keypad.
TEST(KeyCodes, QtKeysMapToVirtualKeyCodes) {
    const Qt::KeyboardModifiers none = Qt::NoModifier, keypad = Qt::KeypadModifier;
    struct TCase {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        uint16_t Code;
    };
    const TCase cases[] = {
        {Qt::Key_Left, none, 37},
        {Qt::Key_Up, none, 38},
        {Qt::Key_Right, none, 39},
        {Qt::Key_Down, none, 40},
        {Qt::Key_Left, Qt::ShiftModifier, 37},
        {Qt::Key_Left, keypad, 37}, // keypad 4 without Num Lock
        {Qt::Key_Space, none, 32},
        {Qt::Key_5, keypad, 101},
        {Qt::Key_5, none, 53},
        {Qt::Key_0, keypad, 96},
        {Qt::Key_9, keypad, 105},
        {Qt::Key_0, none, 48},
        {Qt::Key_Plus, keypad, 107},
        {Qt::Key_Minus, keypad, 109},
        {Qt::Key_Asterisk, keypad, 106},
        {Qt::Key_Slash, keypad, 111},
        {Qt::Key_Insert, none, 45},
        {Qt::Key_Delete, none, 46},
        {Qt::Key_Home, none, 36},
        {Qt::Key_End, none, 35},
        {Qt::Key_PageUp, none, 33},
        {Qt::Key_PageDown, none, 34},
        {Qt::Key_A, none, 65},
        {Qt::Key_Z, none, 90},
        {Qt::Key_A, Qt::ControlModifier, 65},
        {Qt::Key_Return, none, 13},
        {Qt::Key_Enter, keypad, 13},
        {Qt::Key_Escape, none, 27},
        {Qt::Key_Tab, none, 9},
        {Qt::Key_Backspace, none, 8},
        {Qt::Key_F1, none, 112},
        {Qt::Key_F12, none, 123},
        {Qt::Key_Shift, Qt::ShiftModifier, 16},
        {Qt::Key_Control, none, 17},
        {Qt::Key_Alt, none, 18},
        {Qt::Key_Plus, none, 0},
        {Qt::Key_unknown, none, 0},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(VirtualKeyFromQt(c.Key, c.Modifiers), c.Code)
            << std::hex << c.Key << " " << c.Modifiers.toInt();
    }
}

// Goes round the two mappings: each code from 1 to 255 that has a Qt key must come back unchanged
// when that key and its modifiers are mapped again. Codes without a Qt key are skipped, so the
// count is kept to show how many were really checked.
TEST(KeyCodes, EveryKnownCodeComesBackFromItsQtKey) {
    int known = 0;
    for (int code = 1; code < 256; ++code) {
        const std::optional<TQtKey> key = QtKeyFromVirtualKey(static_cast<uint16_t>(code));
        if (!key) {
            continue;
        }
        ++known;
        EXPECT_EQ(VirtualKeyFromQt(key->Key, key->Modifiers), code) << code;
    }
    // The sum is 82. Without this floor the loop above would also pass if no code had a Qt key at
    // all.
    EXPECT_GE(known, 26 + 10 + 10 + 12 + 4 + 20);
    const std::optional<TQtKey> keypadFive = QtKeyFromVirtualKey(101);
    ASSERT_TRUE(keypadFive);
    EXPECT_EQ(keypadFive->Key, Qt::Key_5);
    EXPECT_EQ(keypadFive->Modifiers, Qt::KeypadModifier);
    // Return and the keypad's Enter both map to 13, so the way back has to settle on one of them,
    // and it is Return.
    EXPECT_EQ(QtKeyFromVirtualKey(13)->Key, Qt::Key_Return);
    EXPECT_FALSE(QtKeyFromVirtualKey(0));
    EXPECT_FALSE(QtKeyFromVirtualKey(7));
}

// What one input is expected to do to the engine. Up and Down are rotations, not movements, and
// None means that the engine must stay as it was.
enum class TOp { None, Left, Right, Up, Down, Drop };

// Holds two engines started alike, with two players on a grid of 9. The window's engine gets Qt
// events, the reference gets direct calls, and the tests compare the two after each input. A test
// that changes one engine by hand must change the other in the same way, or the comparison fails
// for that reason.
class Input : public WindowFixture {
  protected:
    TTintafall reference;
    // Not owned: the window's sounds hold the player, and this pointer is good for as long as they
    // keep it.
    TRecordingSoundPlayer* heard = nullptr;

    // The raw pointer is taken before the move, since the unique_ptr is empty afterwards. The
    // window is shown and active before the games start, because keys and pointer movement depend
    // on the focus.
    void SetUp() override {
        WindowFixture::SetUp();
        auto player = std::make_unique<TRecordingSoundPlayer>();
        heard = player.get();
        frm.Sounds().SetPlayer(std::move(player));
        ShowActive();
        StartLocalGame(frm.Game(), 2, 9);
        StartLocalGame(reference, 2, 9);
    }

    void Apply(TOp op) {
        switch (op) {
        case TOp::None:
            break;
        case TOp::Left:
            reference.MoveLeft();
            break;
        case TOp::Right:
            reference.MoveRight();
            break;
        case TOp::Up:
            reference.RotateUp();
            break;
        case TOp::Down:
            reference.RotateDown();
            break;
        case TOp::Drop:
            reference.Drop();
            break;
        }
    }

    // The ASSERT in the loops leaves this function at the first differing cell, so a shifted board
    // gives one message instead of up to 81. The caller still goes on, as a fatal failure ends
    // just the function it is in.
    void ExpectSameAsReference() {
        const TTintafall& game = frm.Game();
        EXPECT_EQ(game.FColumn, reference.FColumn);
        EXPECT_EQ(game.FBlock[0], reference.FBlock[0]);
        EXPECT_EQ(game.FBlock[1], reference.FBlock[1]);
        EXPECT_EQ(game.FBlock[2], reference.FBlock[2]);
        EXPECT_EQ(game.FCurrentPlayer, reference.FCurrentPlayer);
        for (int column = 0; column < game.FSize; ++column) {
            for (int row = 0; row < game.FSize; ++row) {
                ASSERT_EQ(game.Cell(column, row)->Color, reference.Cell(column, row)->Color)
                    << column << "," << row;
            }
        }
    }

    // Runs input, applies op to the reference, and expects both engines to agree.
    void Step(const std::function<void()>& input, TOp op) {
        // With TOp::None the reference is left alone, so the comparison then shows that the input
        // changed neither block, column, player nor board.
        input();
        Apply(op);
        ExpectSameAsReference();
    }

    // Sent to the window handle and not to a widget, so that Qt itself chooses the receiver by
    // focus and shortcuts. The tests with a line edit or the menu bar depend on that route.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(frm.windowHandle(), static_cast<Qt::Key>(key), modifiers);
    }
    // delta is the vertical angle in Qt's unit, where 120 is one notch of a usual wheel. sendEvent
    // returns after the event was handled, so the engine can be compared at once.
    void Wheel(int delta) {
        QWheelEvent event(QPointF(200, 100), frm.mapToGlobal(QPointF(200, 100)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&frm, &event);
    }
    // Hands the movement straight to the paint box, with no button held. It therefore arrives even
    // when another window is active, which the focus test needs.
    void Move(int x, int y = 60) {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, y),
                          frm.PaintBox->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(frm.PaintBox, &event);
    }
    // Sends a press and a release. The default point lies over column 2, since (200 - 120) / 30 is
    // 2 and a rest.
    void Click(Qt::MouseButton button, int x = 200, int y = 100) {
        QTest::mouseClick(frm.PaintBox, button, Qt::NoModifier, QPoint(x, y));
    }
    // The pointer goes to x, y over the board as the window system reports it: one movement,
    // however far from where it was.
    void Point(int x, int y) { QTest::mouseMove(frm.PaintBox, QPoint(x, y)); }
    // The reference's block steps to column as the keys would take it.
    void ReferenceTo(int column) {
        // At most one of the two loops runs. They end when the column is reached, so it must lie
        // on the board with no obstacle on the way there.
        while (reference.FColumn < column) {
            reference.MoveRight();
        }
        while (reference.FColumn > column) {
            reference.MoveLeft();
        }
    }
    // The x of a column's middle in the paint box at 100% zoom: the board begins at 120 and a
    // column is 30 wide, so column 7 gives 120 + 210 + 15 = 345.
    static int Middle(int column) { return 120 + 30 * column + 15; }
};

TEST_F(Input, KeysSteerTheBlockWhateverTheModifiers) {
    struct TCase {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        TOp Op;
    };
    // The rows run on one game, each from where the last one left the block, so their order
    // counts. Right, Right, Left, Right ends in column 2, which is where Space then drops it.
    const TCase cases[] = {
        {Qt::Key_Right, Qt::NoModifier, TOp::Right},
        {Qt::Key_Right, Qt::ShiftModifier, TOp::Right},
        {Qt::Key_Left, Qt::ShiftModifier, TOp::Left},
        {Qt::Key_Right, Qt::NoModifier, TOp::Right},
        {Qt::Key_Up, Qt::NoModifier, TOp::Up},
        {Qt::Key_Down, Qt::ControlModifier, TOp::Down},
        {Qt::Key_Down, Qt::NoModifier, TOp::Down},
        {Qt::Key_A, Qt::NoModifier, TOp::None},
        {Qt::Key_Space, Qt::NoModifier, TOp::Drop},
        {Qt::Key_Left, Qt::NoModifier, TOp::Left},
    };
    for (const TCase& c : cases) {
        // The distance from the first row is the row's index, which names the failing case in the
        // output.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        Step([&] { Key(c.Key, c.Modifiers); }, c.Op);
    }
    // Looks at the window's board itself: two engines that had both ignored the drop would agree
    // as well. Row 8 is the bottom of the 9 rows.
    EXPECT_NE(frm.Game().Cell(2, 8)->Color, 0); // the drop landed in column 2
}

// The options are changed between key presses with no call to apply them, so each press has to
// read them afresh.
TEST_F(Input, ControlsAreReadAtEveryKeyAndTheFirstOfTwoEqualOnesWins) {
    options.ControlDrop = 101; // keypad 5
    // Without the keypad modifier this key is code 53, which does not match 101.
    Step([&] { Key(Qt::Key_5); }, TOp::None);
    Step([&] { Key(Qt::Key_5, Qt::KeypadModifier); }, TOp::Drop);
    options.ControlLeft = options.ControlUp; // Left arrow now also names RotateUp's key
    // Both controls now hold the same code. The rotation has to win, so its control must be
    // compared before the one for moving left.
    Step([&] { Key(Qt::Key_Up); }, TOp::Up);
    options.UseTheKeyboard = false;
    Step([&] { Key(Qt::Key_Right); }, TOp::None);
    Step([&] { Click(Qt::RightButton); }, TOp::Down); // the mouse still works
}

TEST_F(Input, KeysReachTheWindowBeforeTheFocusedControlAndStillReachIt) {
    auto* edit = new QLineEdit(frm.pnlBoard);
    edit->show();
    edit->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), edit);
    // A letter's code equals its capital, here 68. The edit below still receives a small d, as the
    // key is pressed without Shift.
    options.ControlRight = 'D';
    Step([&] { Key(Qt::Key_D); }, TOp::Right);
    EXPECT_EQ(edit->text(), QStringLiteral("d"));
}

TEST_F(Input, OneRotationPerWholeWheelNotch) {
    struct TCase {
        int Delta;
        std::vector<TOp> Ops;
    };
    // One running sequence, in which the rest of a notch carries over to the next row. After -60,
    // the +60 drops the old rest and starts a new one, so the next +60 completes a notch. A plain
    // sum would be back at 0 and then reach just 60, with no rotation.
    const TCase cases[] = {
        {120, {TOp::Up}},
        {-120, {TOp::Down}},
        {60, {}},
        {60, {TOp::Up}},
        {240, {TOp::Up, TOp::Up}},
        {-60, {}},
        {60, {}}, // turning back forgets the
                  // unfinished notch
        {60, {TOp::Up}},
        {-40, {}},
        {-40, {}},
        {-40, {TOp::Down}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        Wheel(c.Delta);
        // One event may ask for several rotations, as 240 does for two, so the operations are
        // applied one by one and the engines compared after the last.
        for (const TOp op : c.Ops) {
            Apply(op);
        }
        ExpectSameAsReference();
    }
    options.UseTheMouse = false;
    Step([&] { Wheel(120); }, TOp::None);
    Step([&] { Key(Qt::Key_Right); }, TOp::Right); // the keys still work
}

// However far the pointer went between two reports, the block goes to the column under it,
// heard as one step; beside the board it stays where it is.
TEST_F(Input, PointerMovementTakesTheBlockToThePointedColumnInsideTheBoardOnly) {
    // The first row relies on this start: going from column 0 to 8 is what makes its sound a step
    // to the right.
    ASSERT_EQ(frm.Game().FColumn, 0);
    struct TCase {
        int X, Y;
        int Column;
        std::vector<TSound> Sounds;
    };
    // The column is (X - 120) / 30 without the rest: 239 gives 3, 240 gives 4, and 389 is the last
    // pixel of column 8. Each row starts in the column of the row before, which decides the
    // direction of its sound.
    const TCase cases[] = {
        {389, 60, 8, {TSound::StepRight}}, // the whole board in one movement
        {121, 70, 0, {TSound::StepLeft}},
        {120, 80, 0, {}}, // the board's left edge
        {300, 80, 6, {TSound::StepRight}},
        {390, 90, 6, {}}, // its right edge
        {60, 200, 6, {}}, // the panel beside it
        {215, 60, 3, {TSound::StepLeft}},
        {240, 250, 4, {TSound::StepRight}},
        {239, 250, 3, {TSound::StepLeft}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        // Leaves just this row's sounds to compare, so a second step sound for a long jump would
        // show.
        heard->Played.clear();
        Point(c.X, c.Y);
        ReferenceTo(c.Column);
        ExpectSameAsReference();
        EXPECT_EQ(frm.Game().FColumn, c.Column);
        EXPECT_EQ(heard->Played, c.Sounds);
    }
    // With column tones, a jump is heard as the tone of the column it ends in, once.
    frm.Sounds().SetColumnTones(true);
    // The way from column 3 to 7 crosses four columns but may give one tone. Tones is not cleared
    // before, so the count also shows that the movements above recorded none.
    Point(Middle(7), 100);
    ASSERT_EQ(heard->Tones.size(), 1u);
    EXPECT_EQ(heard->Tones[0].Column, 7);
}

// A click drops the block in the column under the pointer, wherever the last reported
// movement left it.
TEST_F(Input, AClickDropsUnderThePointer) {
    struct TCase {
        int Column;
        int Y;
    };
    // The heights differ to show that the row under the pointer plays no part in where the block
    // goes.
    const TCase cases[] = {{6, 100}, {1, 150}, {8, 40}, {0, 200}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Column);
        heard->Played.clear();
        Click(Qt::LeftButton, Middle(c.Column), c.Y);
        // No movement is sent before the click, so the click alone has to bring the window's block
        // to this column.
        ReferenceTo(c.Column);
        reference.Drop();
        ExpectSameAsReference();
        EXPECT_EQ(std::count(heard->Played.begin(), heard->Played.end(), TSound::StepLeft) +
                      std::count(heard->Played.begin(), heard->Played.end(), TSound::StepRight),
                  0)
            << "the drop is heard, not the way to it";
    }
    EXPECT_NE(frm.Game().Cell(6, 8)->Color, 0);
    EXPECT_NE(frm.Game().Cell(1, 8)->Color, 0);
}

// The menu bar takes the focus on a lone Alt, and keeps it after a menu opened with Alt and
// closed with Escape. The pointer steers the block all the same, and a click drops it under
// the pointer.
TEST_F(Input, ThePointerSteersWhateverTheMenuBarDidWithTheKeys) {
    struct TKey {
        int Key;
        Qt::KeyboardModifiers Modifiers;
    };
    struct TCase {
        const char* Name;
        std::vector<TKey> Keys;
    };
    const TCase cases[] = {
        {"a lone Alt", {{Qt::Key_Alt, Qt::AltModifier}}},
        {"Alt+G, then Escape", {{Qt::Key_G, Qt::AltModifier}, {Qt::Key_Escape, Qt::NoModifier}}},
        {"Alt+G, then Escape twice",
         {{Qt::Key_G, Qt::AltModifier},
          {Qt::Key_Escape, Qt::NoModifier},
          {Qt::Key_Escape, Qt::NoModifier}}},
    };
    // The steps of 5 and 3, taken modulo 9, give the columns 7, 1, 6, 0, 5 and 8: each on the
    // board and different from the one before, so neither the movement nor the click can pass by
    // standing still.
    int column = 2;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const TKey& key : c.Keys) {
            Key(key.Key, key.Modifiers);
        }
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        // Checks the premise of the case. With the focus elsewhere the steps below would pass
        // without showing anything about the menu bar.
        EXPECT_EQ(QApplication::focusWidget(), frm.menuBar()) << "the case puts the focus there";
        column = (column + 5) % 9;
        Point(Middle(column), 60 + column);
        ReferenceTo(column);
        ExpectSameAsReference();
        EXPECT_EQ(frm.Game().FColumn, column);

        column = (column + 3) % 9;
        Click(Qt::LeftButton, Middle(column), 100);
        ReferenceTo(column);
        reference.Drop();
        ExpectSameAsReference();
    }
}

// While the menu bar is being walked with the keys (after a lone Alt, or a menu closed with
// Escape), the arrows and Space are the menu bar's: they never move or drop the block too. Once
// it is left, they steer the block again.
TEST_F(Input, KeysWalkingTheMenuBarLeaveTheBlockAlone) {
    struct TKey {
        int Key;
        Qt::KeyboardModifiers Modifiers;
    };
    struct TCase {
        const char* Name;
        std::vector<TKey> Keys;
    };
    const TCase cases[] = {
        {"a lone Alt", {{Qt::Key_Alt, Qt::AltModifier}}},
        {"Alt+G, then Escape", {{Qt::Key_G, Qt::AltModifier}, {Qt::Key_Escape, Qt::NoModifier}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const TKey& key : c.Keys) {
            Key(key.Key, key.Modifiers);
        }
        ASSERT_NE(frm.menuBar()->activeAction(), nullptr) << "the menu bar is being walked";
        // Kept to show that Right was used by the menu bar. The block standing still would not
        // tell that from a key that got lost.
        QAction* before = frm.menuBar()->activeAction();
        Step([&] { Key(Qt::Key_Right); }, TOp::None);
        EXPECT_NE(frm.menuBar()->activeAction(), before) << "Right went to the next menu";
        Step([&] { Key(Qt::Key_Left); }, TOp::None);

        // Escape leaves the menu bar: the keys are the block's again.
        for (int presses = 0; presses < 3 && frm.menuBar()->activeAction() != nullptr; ++presses) {
            Key(Qt::Key_Escape);
        }
        ASSERT_EQ(frm.menuBar()->activeAction(), nullptr);
        Step([&] { Key(Qt::Key_Right); }, TOp::Right);
    }
}

TEST_F(Input, PointerMovementNeedsTheWindowItselfToHoldTheFocus) {
    auto* edit = new QLineEdit(frm.pnlBoard);
    edit->show();
    edit->setFocus();
    Step([&] { Move(389); }, TOp::None);
    // The click lies over column 2, yet the reference drops where it stands, in column 0: without
    // the focus the pointer does not choose the column, though the button still drops.
    Step([&] { Click(Qt::LeftButton); }, TOp::Drop); // a click still counts

    edit->clearFocus();
    frm.setFocus();
    Move(389);
    ReferenceTo(8);
    ExpectSameAsReference();

    // The second window takes the activation from the main one. Activation arrives through the
    // event loop, so the test waits for it before sending the movement.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    Step([&] { Move(121); }, TOp::None);
}

TEST_F(Input, ButtonReleasesDropAndRotateAnywhereOverTheBoard) {
    struct TCase {
        Qt::MouseButton Button;
        int X, Y;
        TOp Op;
    };
    // X 50 and 95 lie left of the board, which begins at 120, and the buttons act there too. No
    // row changes the column, not even the right click over column 2.
    const TCase cases[] = {
        {Qt::RightButton, 200, 100, TOp::Down},
        {Qt::MiddleButton, 200, 100, TOp::None},
        {Qt::LeftButton, 50, 150, TOp::Drop},
        {Qt::RightButton, 95, 50, TOp::Down},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        Step([&] { Click(c.Button, c.X, c.Y); }, c.Op);
    }
    options.UseTheMouse = false;
    Step([&] { Click(Qt::LeftButton); }, TOp::None);
    Step([&] { Move(389); }, TOp::None);
}

TEST_F(Input, AnOnlineGameSteersOnlyWhileThisComputersPlayerIsOnTurn) {
    // Both engines get the same values because the comparison includes the current player. Player
    // 1 is on turn while the local player is 0, so each input below must be ignored.
    for (TTintafall* game : {&frm.Game(), &reference}) {
        game->FGameMode = gmHost;
        game->FCurrentPlayer = 1;
        game->FLocalPlayer = 0;
    }
    const std::function<void()> inputs[] = {
        [&] { Key(Qt::Key_Right); },
        [&] { Key(Qt::Key_Space); },
        [&] { Wheel(120); },
        [&] { Move(389); },
        [&] { Click(Qt::LeftButton); },
        [&] { Click(Qt::RightButton); },
    };
    for (const auto& input : inputs) {
        Step(input, TOp::None);
    }
    // Gives the turn to the local player and changes nothing else, so the inputs that now work
    // were held back by the turn alone.
    for (TTintafall* game : {&frm.Game(), &reference}) {
        game->FCurrentPlayer = 0;
    }
    Step([&] { Key(Qt::Key_Right); }, TOp::Right);
    Step([&] { Wheel(-120); }, TOp::Down);
    Move(389);
    ReferenceTo(8);
    ExpectSameAsReference();
}

} // namespace
