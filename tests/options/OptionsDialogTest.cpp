// The options dialog on its own: key names, key capture through real key events, the colour
// chooser, and what showing, OK and Cancel do with the option values.

#include "ConfigFixture.h"

#include "SystemColors.h"
#include "TextCodec.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace {

// Drives one options dialog without a main window: a test fills the public option values, shows
// the dialog, works its controls through key and mouse events or direct calls, ends with OK or
// Cancel and reads the values back. Showing copies the values into the controls, OK copies the
// controls into the values, and Cancel leaves the values alone. The values and the page last shown
// survive from one showing to the next, so later steps of a test build on earlier ones. The
// program directory points at a temporary folder, which decides what language packs the dialog
// lists.
class OptionsDialog : public ::testing::Test {
  protected:
    QTemporaryDir Folder;
    // Built before SetUp names the folder, so the packs can't come from construction: each showing
    // has to list them afresh. Declared after Folder, it is also destroyed before the folder is
    // removed.
    TfrmOptions Dialog;

    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        SetProgramDirectory(Folder.path());
    }
    void TearDown() override {
        Dialog.hide();
        SetProgramDirectory(QString());
    }

    // Focus and real key events need an active window, so tests that type or tab come through
    // here; the others get by with a plain show().
    void ShowActive() {
        Dialog.show();
        Dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Dialog));
    }
};

// Compares the server, language, update, colour, device and move key fields. Symbols, sound,
// speech, tones, invite codes and port mapping are not part of it; their own tests check those
// values directly.
bool SameOptions(const TOptionValues& a, const TOptionValues& b) {
    return a.GameServer == b.GameServer && a.LanguageFile == b.LanguageFile &&
           a.AutoUpdate == b.AutoUpdate && a.BackgroundColor == b.BackgroundColor &&
           a.BorderColor == b.BorderColor && a.PlayerColor == b.PlayerColor &&
           a.TextColor == b.TextColor && a.UseTheMouse == b.UseTheMouse &&
           a.UseTheKeyboard == b.UseTheKeyboard && a.ControlLeft == b.ControlLeft &&
           a.ControlRight == b.ControlRight && a.ControlUp == b.ControlUp &&
           a.ControlDown == b.ControlDown && a.ControlDrop == b.ControlDrop;
}

TEST_F(OptionsDialog, KeyNamesByCode) {
    struct TCase {
        uint16_t Code;
        const char* Name;
    };
    // Besides the named keys, the list probes the gaps around them: 64 and 91 stand on either side
    // of A to Z, 108 and 110 between the numpad operators, and 48 and 53 are digits of the main
    // row, which have no name although numpad digits do. An empty name means the key cannot be
    // chosen.
    const TCase cases[] = {
        {38, "Up"},       {40, "Down"},      {37, "Left"},      {39, "Right"},     {32, "Space"},
        {96, "Numpad 0"}, {101, "Numpad 5"}, {105, "Numpad 9"}, {45, "Insert"},    {46, "Delete"},
        {36, "Home"},     {35, "End"},       {33, "Page Up"},   {34, "Page Down"}, {107, "Plus"},
        {109, "Minus"},   {106, "Multiply"}, {111, "Divide"},   {65, "A"},         {81, "Q"},
        {90, "Z"},        {0, ""},           {13, ""},          {27, ""},          {48, ""},
        {53, ""},         {64, ""},          {91, ""},          {108, ""},         {110, ""},
        {112, ""},        {4464, ""},        {0xFFFF, ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Dialog.GetKeyName(c.Code), c.Name) << c.Code;
    }
    // The number after Key is a place in the dialog's own order, not a key code: 5 entries for the
    // arrows and Space, 10 for the numpad digits, 6 from Insert to Page Down and 4 operators make
    // 25. Page Up is thus entry 20 while its code is 33.
    ASSERT_EQ(Dialog.KeyNames.size(), 25u);
    EXPECT_EQ(Dialog.KeyNames.front(), "Key01=Up");
    EXPECT_EQ(Dialog.KeyNames.back(), "Key25=Divide");

    // Entries match without regard to case, the first line wins; letters never change.
    Dialog.KeyNames.insert(Dialog.KeyNames.begin(), "KEY20=Bild auf");
    Dialog.KeyNames.push_back("Key01=ignored");
    // A letter's name comes from its code, so a line such as this one has no effect.
    Dialog.KeyNames.push_back("KeyQ=ignored");
    EXPECT_EQ(Dialog.GetKeyName(33), "Bild auf");
    EXPECT_EQ(Dialog.GetKeyName(38), "Up");
    EXPECT_EQ(Dialog.GetKeyName('Q'), "Q");
}

TEST_F(OptionsDialog, KeyBoxTakesOnlyKeysWithAName) {
    struct TCase {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        uint16_t Code;
        const char* Text;
    };
    // The same Qt key gives different codes with and without the keypad modifier: Key_5 alone is
    // refused and the box goes on waiting with code 0, while Key_5 from the keypad becomes 101.
    const TCase cases[] = {
        {Qt::Key_5, Qt::NoModifier, 0, "Press a key..."},
        {Qt::Key_5, Qt::KeypadModifier, 101, "Numpad 5"},
        {Qt::Key_PageUp, Qt::NoModifier, 33, "Page Up"},
        {Qt::Key_Q, Qt::NoModifier, 81, "Q"},
        {Qt::Key_F1, Qt::NoModifier, 0, "Press a key..."},
    };
    // The key boxes stand on this page, and a widget on a hidden page cannot take the focus.
    Dialog.pgcOptions->setCurrentWidget(Dialog.tbsControls);
    ShowActive();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // After a round that filled the box, moving to OK lets the next setFocus enter it anew,
        // which clears the code to 0. After a refused key the box is still waiting and takes the
        // focus back, which leads to the same state.
        Dialog.btnOk->setFocus();
        Dialog.edtDrop->setFocus();
        ASSERT_TRUE(Dialog.edtDrop->hasFocus());
        EXPECT_EQ(Dialog.edtDrop->Code, 0);
        EXPECT_EQ(Dialog.edtDrop->text(), QStringLiteral("Press a key..."));
        // A release alone is enough: the box takes its key when the key comes up, not when it goes
        // down.
        QTest::keyRelease(Dialog.edtDrop, c.Key, c.Modifiers);
        EXPECT_EQ(Dialog.edtDrop->Code, c.Code);
        EXPECT_EQ(Dialog.edtDrop->text(), QString::fromLatin1(c.Text));
    }
}

TEST_F(OptionsDialog, WaitingBoxKeepsTheFocusButTabLeavesItAndAFilledBoxIgnoresKeys) {
    Dialog.pgcOptions->setCurrentWidget(Dialog.tbsControls);
    ShowActive();
    Dialog.edtLeft->setFocus();
    ASSERT_EQ(Dialog.edtLeft->Code, 0);
    // Tab leaves a waiting box, which keeps the key it had; the next box waits.
    QTest::keyClick(Dialog.edtLeft, Qt::Key_Tab);
    EXPECT_FALSE(Dialog.edtLeft->hasFocus());
    // Code was 0 while the box waited, so this shows that leaving by Tab puts the stored key back
    // instead of leaving the move without one.
    EXPECT_EQ(Dialog.edtLeft->Code, Dialog.Options.ControlLeft);
    EXPECT_EQ(Dialog.edtLeft->text(), QStringLiteral("Left"));
    ASSERT_TRUE(Dialog.edtRight->hasFocus());
    EXPECT_EQ(Dialog.edtRight->Code, 0);
    // Any other way out puts the focus back into the waiting box.
    Dialog.edtUp->setFocus();
    EXPECT_TRUE(Dialog.edtRight->hasFocus());
    // The box that was asked for the focus but did not keep it must not be left waiting: its code
    // is still the stored one, not 0.
    EXPECT_EQ(Dialog.edtUp->Code, Dialog.Options.ControlUp);

    QTest::keyRelease(Dialog.edtRight, Qt::Key_A);
    ASSERT_EQ(Dialog.edtRight->Code, 'A');
    QTest::keyRelease(Dialog.edtRight, Qt::Key_B);
    EXPECT_EQ(Dialog.edtRight->Code, 'A');
    EXPECT_EQ(Dialog.edtRight->text(), QStringLiteral("A"));
    // A box that holds a key lets the focus go; double-clicking makes it wait again.
    Dialog.btnOk->setFocus();
    EXPECT_FALSE(Dialog.edtRight->hasFocus());
    QTest::mouseDClick(Dialog.edtRight, Qt::LeftButton);
    EXPECT_EQ(Dialog.edtRight->Code, 0);
    EXPECT_EQ(Dialog.edtRight->text(), QStringLiteral("Press a key..."));
    QTest::keyRelease(Dialog.edtRight, Qt::Key_Insert);
    EXPECT_EQ(Dialog.edtRight->Code, 45);
}

TEST_F(OptionsDialog, EnterWhileABoxWaitsKeepsItsKey) {
    // A key other than the default, so that a box restored from the options can be told from one
    // reset to the defaults.
    Dialog.Options.ControlUp = 'W';
    Dialog.pgcOptions->setCurrentWidget(Dialog.tbsControls);
    ShowActive();
    Dialog.edtUp->setFocus();
    ASSERT_EQ(Dialog.edtUp->Code, 0); // waiting
    // Return has no name as a key, so the waiting box does not capture it and it confirms the
    // dialog instead.
    QTest::keyClick(Dialog.edtUp, Qt::Key_Return);
    EXPECT_FALSE(Dialog.isVisible());
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    // No move is left without a key.
    EXPECT_EQ(Dialog.Options.ControlUp, 'W');
    EXPECT_EQ(Dialog.Options.ControlDown, 40);

    Dialog.show();
    EXPECT_EQ(Dialog.edtUp->text(), QStringLiteral("W"));
    EXPECT_EQ(Dialog.edtUp->Code, 'W');
    // Showing does not enter a box: the keys stay as they are.
    EXPECT_EQ(Dialog.edtDown->text(), QStringLiteral("Down"));
}

TEST_F(OptionsDialog, ShowingSelectsWhatTheOptionsHold) {
    struct TCase {
        const char* Name;
        bool Packs;
        std::string GameServer;
        std::string LanguageFile;
        int ServerIndex;
        bool LanguageSelected;
    };
    // ServerIndex and LanguageSelected are what the lists must show; -1 stands for no selection.
    // In the second case the spelling differs only in case: the entry is still found, and OK then
    // stores the list's own spelling, so gamefr.LANG becomes GameFr.lang.
    const TCase cases[] = {
        {"matching", true, kDefaultGameServer, "GameFr.lang", 0, true},
        {"other case", true, "HTTP://LOCALHOST:2581", "gamefr.LANG", 0, true},
        {"unknown server, absent pack", true, "http://127.0.0.1:1", "Gone.lang", -1, false},
        {"no packs", false, kDefaultGameServer, "GameFr.lang", 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a folder of its own, so packs copied for one case cannot show up in the
        // next.
        QTemporaryDir folder;
        SetProgramDirectory(folder.path());
        if (c.Packs) {
            for (const char* name : {"GameEn.lang", "GameFr.lang", "GameDe.lang"}) {
                ASSERT_TRUE(QFile::copy(
                    QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(name)),
                    folder.filePath(QLatin1String(name))));
            }
            // Folders are not packs, whatever their name.
            ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Folder.lang")));
        }
        Dialog.Options.GameServer = c.GameServer;
        Dialog.Options.LanguageFile = c.LanguageFile;
        Dialog.show();
        // Three with packs, not four: the directory named Folder.lang must be passed over.
        EXPECT_EQ(Dialog.LanguageFiles.size(), c.Packs ? 3u : 0u);
        EXPECT_EQ(Dialog.cmbLanguages->count(), static_cast<int>(Dialog.LanguageFiles.size()));
        EXPECT_EQ(Dialog.cmbGameServer->currentIndex(), c.ServerIndex);
        // An assertion that stops the test, because the index is used below to reach into
        // LanguageFiles and -1 would turn into a huge position.
        ASSERT_EQ(Dialog.cmbLanguages->currentIndex() >= 0, c.LanguageSelected);
        if (c.LanguageSelected) {
            const auto index = static_cast<std::size_t>(Dialog.cmbLanguages->currentIndex());
            EXPECT_EQ(Dialog.LanguageFiles[index], "GameFr.lang");
        }
        Dialog.btnOkClick();
        // OK takes the selected entries; with none selected the values stay.
        EXPECT_EQ(Dialog.Options.LanguageFile, c.LanguageSelected ? "GameFr.lang" : c.LanguageFile);
        EXPECT_EQ(Dialog.Options.GameServer,
                  c.ServerIndex >= 0 ? std::string(kDefaultGameServer) : c.GameServer);
    }
}

TEST_F(OptionsDialog, DevicesMapToTheControlsListAndBack) {
    struct TCase {
        bool Mouse, Keyboard;
        int Item;
        bool StoredMouse, StoredKeyboard;
    };
    // Four combinations share three list items. With both devices off the list falls back to item
    // 2, keyboard alone, and OK stores that, so a player is not left without any control.
    const TCase cases[] = {
        {true, true, 0, true, true},
        {true, false, 1, true, false},
        {false, true, 2, false, true},
        {false, false, 2, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Item);
        Dialog.Options.UseTheMouse = c.Mouse;
        Dialog.Options.UseTheKeyboard = c.Keyboard;
        Dialog.show();
        EXPECT_EQ(Dialog.cmbControls->currentIndex(), c.Item);
        Dialog.btnOkClick();
        EXPECT_EQ(Dialog.Options.UseTheMouse, c.StoredMouse);
        EXPECT_EQ(Dialog.Options.UseTheKeyboard, c.StoredKeyboard);
    }
}

TEST_F(OptionsDialog, ColourChooserOpensOnTheColourOfItsSwatch) {
    ShowActive();
    const QColor playerBefore = ResolveColor(Dialog.Options.PlayerColor, QGuiApplication::palette());
    const QColor backShown =
        ResolveColor(Dialog.Options.BackgroundColor, QGuiApplication::palette());
    const QColor textShown = ResolveColor(Dialog.Options.TextColor, QGuiApplication::palette());
    std::vector<QColor> openedOn;
    // Must be called before the click: the click does not return until the chooser closes, so the
    // answer has to be queued already. pick and confirm are copied because the queued action runs
    // after this call has returned.
    auto answer = [&](const QColor& pick, bool confirm) {
        WhenModal([&, pick, confirm] {
            ASSERT_TRUE(Dialog.ColorDialog->isVisible());
            openedOn.push_back(Dialog.ColorDialog->currentColor());
            Dialog.ColorDialog->setCurrentColor(pick);
            if (confirm) {
                Dialog.ColorDialog->accept();
            } else {
                Dialog.ColorDialog->reject();
            }
        });
    };
    const int32_t backBefore = Dialog.pnlBackColor->Color();

    answer(QColor(255, 0, 0), true);
    QTest::mouseClick(Dialog.pnlPlayerColor, Qt::LeftButton);
    // Colours are stored with red in the lowest byte, as 0x00BBGGRR: pure red is 0x000000FF, and
    // the pick 0x12, 0x34, 0x56 further down becomes 0x00563412.
    EXPECT_EQ(Dialog.pnlPlayerColor->Color(), 0x000000FF);

    answer(QColor(0, 128, 0), false);
    QTest::mouseClick(Dialog.pnlBackColor, Qt::LeftButton);
    EXPECT_EQ(Dialog.pnlBackColor->Color(), backBefore);

    answer(QColor(0x12, 0x34, 0x56), true);
    QTest::mouseClick(Dialog.pnlTextColor, Qt::LeftButton);
    EXPECT_EQ(Dialog.pnlTextColor->Color(), 0x00563412);

    // One entry for each click, the cancelled one included, which shows that each chooser really
    // opened.
    ASSERT_EQ(openedOn.size(), 3u);
    // Compared in 8-bit channels, as the chooser holds them.
    EXPECT_EQ(openedOn[0].rgb(), playerBefore.rgb());
    EXPECT_EQ(openedOn[1].rgb(), backShown.rgb()); // the swatch's own, not the last confirmed
    EXPECT_EQ(openedOn[2].rgb(), textShown.rgb());

    Dialog.btnOkClick();
    EXPECT_EQ(Dialog.Options.PlayerColor, 0x000000FF);
    EXPECT_EQ(Dialog.Options.TextColor, 0x00563412);
    // The green pick was cancelled, so OK writes back the colour the swatch had from the start.
    EXPECT_EQ(Dialog.Options.BackgroundColor, backBefore);
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double Luminance(const QColor& color) {
    // Turns a channel from 0 to 1 into linear light, since the weights below apply to light and
    // not to stored channel values.
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// The order of the two colours does not matter, as the lighter one goes on top. Black and white
// give (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
double Contrast(int32_t a, int32_t b) {
    const QPalette none;
    const double la = Luminance(ResolveColor(a, none)), lb = Luminance(ResolveColor(b, none));
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(OptionsDialog, HighContrastIsOneClickAndKeptWithOk) {
    ShowActive();
    QTest::mouseClick(Dialog.btnHighContrast, Qt::LeftButton);
    EXPECT_TRUE(Dialog.isVisible());
    Dialog.btnOkClick();
    const TOptionValues& o = Dialog.Options;
    // Text reads at the strictest level (7:1) on the background and on the player's mark.
    EXPECT_GE(Contrast(o.TextColor, o.BackgroundColor), 7.0);
    EXPECT_GE(Contrast(o.TextColor, o.PlayerColor), 7.0);
    EXPECT_GE(Contrast(o.BorderColor, o.BackgroundColor), 7.0);
    // The ratios above hold for any strong enough palette; these lines tie the button to the named
    // constants, swatch by swatch.
    EXPECT_EQ(o.BackgroundColor, kHighContrastBackground);
    EXPECT_EQ(o.PlayerColor, kHighContrastPlayer);
    EXPECT_EQ(o.BorderColor, kHighContrastBorder);
    EXPECT_EQ(o.TextColor, kHighContrastText);
}

TEST_F(OptionsDialog, SymbolsAreOffByDefaultAndFollowTheirCheckBox) {
    EXPECT_FALSE(TOptionValues().SymbolsOnTiles);
    ShowActive();
    EXPECT_FALSE(Dialog.chkSymbols->isChecked());
    Dialog.chkSymbols->setChecked(true);
    Dialog.btnOkClick();
    EXPECT_TRUE(Dialog.Options.SymbolsOnTiles);
}

TEST_F(OptionsDialog, SoundAndItsVolumeFollowTheirControlsAndRestoreToTheirDefaults) {
    // Both start away from what the test sets later, so the controls can match only if showing
    // really loaded them.
    Dialog.Options.Sound = false;
    Dialog.Options.SoundVolume = 25;
    ShowActive();
    EXPECT_FALSE(Dialog.chkSound->isChecked());
    EXPECT_EQ(Dialog.sldVolume->value(), 25);
    EXPECT_EQ(Dialog.sldVolume->maximum(), kMaxSoundVolume);
    Dialog.chkSound->setChecked(true);
    // End takes the slider to its maximum through a real key event, so keyboard use is covered
    // along with the value.
    QTest::keyClick(Dialog.sldVolume, Qt::Key_End);
    Dialog.btnOkClick();
    EXPECT_TRUE(Dialog.Options.Sound);
    EXPECT_EQ(Dialog.Options.SoundVolume, kMaxSoundVolume);

    ShowActive();
    // The button changes the controls and not the stored values, which is why Cancel below can
    // still drop its effect.
    Dialog.btnGeneralDefaultsClick();
    EXPECT_TRUE(Dialog.chkSound->isChecked());
    EXPECT_EQ(Dialog.sldVolume->value(), kDefaultSoundVolume);
    Dialog.chkSound->setChecked(false);
    Dialog.btnCancelClick();
    EXPECT_TRUE(Dialog.Options.Sound) << "Cancel keeps what OK took";
    EXPECT_EQ(Dialog.Options.SoundVolume, kMaxSoundVolume);
}

TEST_F(OptionsDialog, SpeakingAloudItsRateAndColumnTonesFollowTheirControls) {
    EXPECT_FALSE(TOptionValues().SpeakAloud) << "screen reader users keep their own voice";
    Dialog.Options.SpeechRate = 3;
    ShowActive();
    EXPECT_FALSE(Dialog.chkSpeak->isChecked());
    EXPECT_EQ(Dialog.sldSpeechRate->value(), 3);
    EXPECT_EQ(Dialog.sldSpeechRate->minimum(), kSlowestSpeechRate);
    EXPECT_EQ(Dialog.sldSpeechRate->maximum(), kFastestSpeechRate);
    EXPECT_FALSE(Dialog.chkColumnTones->isChecked());
    Dialog.chkSpeak->setChecked(true);
    Dialog.chkColumnTones->setChecked(true);
    // Home takes the slider from 3 to its minimum, so OK must store a rate that differs from the
    // loaded one.
    QTest::keyClick(Dialog.sldSpeechRate, Qt::Key_Home);
    Dialog.btnOkClick();
    EXPECT_TRUE(Dialog.Options.ColumnTones);
    EXPECT_TRUE(Dialog.Options.SpeakAloud);
    EXPECT_EQ(Dialog.Options.SpeechRate, kSlowestSpeechRate);
}

TEST_F(OptionsDialog, InviteCodesAndPortMappingFollowTheirControlsAndRestoreToOn) {
    EXPECT_TRUE(TOptionValues().InviteCodes);
    EXPECT_TRUE(TOptionValues().PortMapping);
    // Opposite values, so that two check boxes wired to each other's option would be noticed.
    // Space then flips both, to true and false.
    Dialog.Options.InviteCodes = false;
    Dialog.Options.PortMapping = true;
    ShowActive();
    EXPECT_FALSE(Dialog.chkInviteCodes->isChecked());
    EXPECT_TRUE(Dialog.chkPortMapping->isChecked());
    // Tab reaches them right after the game server, in the order they stand.
    Dialog.cmbGameServer->setFocus();
    // Sent to whatever holds the focus, since a combo box can pass it on to an inner widget.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Dialog.chkInviteCodes);
    QTest::keyClick(Dialog.chkInviteCodes, Qt::Key_Space);
    QTest::keyClick(Dialog.chkInviteCodes, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Dialog.chkPortMapping);
    QTest::keyClick(Dialog.chkPortMapping, Qt::Key_Space);
    Dialog.btnOkClick();
    EXPECT_TRUE(Dialog.Options.InviteCodes);
    EXPECT_FALSE(Dialog.Options.PortMapping);

    ShowActive();
    Dialog.btnGeneralDefaultsClick();
    EXPECT_TRUE(Dialog.chkInviteCodes->isChecked());
    EXPECT_TRUE(Dialog.chkPortMapping->isChecked());
    Dialog.btnCancelClick();
    EXPECT_FALSE(Dialog.Options.PortMapping) << "Cancel keeps what Ok took";
}

TEST_F(OptionsDialog, CancelChangesNothingAndTheNextShowingReloads) {
    // A stored code without a name shows as an empty box, yet OK has to keep it: the last
    // comparison fails if 112 is lost on the way through the dialog.
    Dialog.Options.ControlDrop = 112; // no name
    const TOptionValues before = Dialog.Options;
    Dialog.pgcOptions->setCurrentWidget(Dialog.tbsControls);
    ShowActive();
    Dialog.chkAutoUpdate->setChecked(true);
    Dialog.cmbControls->setCurrentIndex(1);
    Dialog.pnlBackColor->SetColor(0x00FF00FF);
    Dialog.edtRight->setFocus();
    // The box is filled first, so Escape has a captured key to throw away: 36 must not reach the
    // options, and the next showing reads Right again.
    QTest::keyRelease(Dialog.edtRight, Qt::Key_Home);
    ASSERT_EQ(Dialog.edtRight->Code, 36);
    QTest::keyClick(Dialog.edtRight, Qt::Key_Escape);
    EXPECT_FALSE(Dialog.isVisible());
    EXPECT_EQ(Dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(SameOptions(Dialog.Options, before));

    // It reopens on the page last shown, with every control taken from the options again.
    Dialog.show();
    EXPECT_EQ(Dialog.pgcOptions->currentWidget(), Dialog.tbsControls);
    EXPECT_FALSE(Dialog.chkAutoUpdate->isChecked());
    EXPECT_EQ(Dialog.cmbControls->currentIndex(), 0);
    EXPECT_EQ(Dialog.pnlBackColor->Color(), before.BackgroundColor);
    EXPECT_EQ(Dialog.edtRight->text(), QStringLiteral("Right"));
    EXPECT_EQ(Dialog.edtDrop->text(), QString());
    Dialog.btnOkClick();
    EXPECT_TRUE(SameOptions(Dialog.Options, before));
}

// Does without the fixture because the dialog is not shown: the language list is still empty,
// while the server and controls lists are filled on construction.
TEST(OptionsDialogCreation, StartsOnTheFirstPageWithTheDefaults) {
    TfrmOptions dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("frmOptions"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Options"));
    EXPECT_EQ(dialog.pgcOptions->currentWidget(), dialog.tbsGeneral);
    ASSERT_EQ(dialog.cmbGameServer->count(), 1);
    EXPECT_EQ(ToBytes(dialog.cmbGameServer->itemText(0)), dialog.Options.GameServer);
    EXPECT_EQ(dialog.cmbControls->count(), 3);
    EXPECT_TRUE(dialog.LanguageFiles.empty());
}

} // namespace
