// The window's own commands and the options dialog as a player meets them: the version check
// telling every outcome (a failed check is not "up to date"), one key per control, the
// defaults of each page, the colour chooser, the keyboard walk through the dialog and the
// clock that waits while the dialog is open.

#include "ConfigFixture.h"
#include "PortSupport.h"
#include "ServerProcess.h"
#include "TabWalk.h"

#include "OptionValues.h"
#include "SystemColors.h"
#include "Game.h"
#include "Update.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

namespace {


// Runs the same check against a real server process for each outcome, changing only the versions
// file, the server address and the answer given to the question box.
TEST_F(ConfigFixture, VersionCheckTellsEveryOutcomeFromTheMenu) {
    QTemporaryDir serverFolder;
    const QString versions = serverFolder.filePath(QStringLiteral("versions.inf"));
    TServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({QStringLiteral("--versions"), versions}, &error))
        << error.toStdString();
    // A port with no listener stands for a server that is down, as opposed to one that runs but
    // answers 404.
    const std::string down = "http://127.0.0.1:" + std::to_string(FreeTcpPort());
    frmMain->show();

    const std::string http = "http://dl.invalid/tintafall.zip";
    auto file = [](const std::string& version, const std::string& address) {
        return "TintafallVersion=" + version + "\r\nTintafallURL=" + address + "\r\n";
    };
    struct TCase {
        const char* Name;
        std::optional<std::string> File; // none: the server answers 404
        bool ServerDown;
        bool FromMenu;
        int Answer;
        std::optional<std::string> Box; // the code of the one box shown, if any
        bool NamesServer;
        bool Opens;
    };
    // Version 201 counts as newer and 200 as the same. From the menu every outcome shows a box; at
    // start-up only a newer version does. A newer version with a file address still asks Q1, but
    // yes opens nothing. "2x1" is not a number and is reported as a failure, not as up to date.
    const TCase cases[] = {
        {"newer, yes", file("201", http), false, true, kIdYes, "Q1", false, true},
        {"newer, no", file("201", http), false, true, kIdNo, "Q1", false, false},
        {"newer, not a web address", file("201", "file:///etc/passwd"), false, true, kIdYes, "Q1",
         false, false},
        {"newer at start-up", file("201", http), false, false, kIdYes, "Q1", false, true},
        {"same version", file("200", http), false, true, kIdYes, "M1", false, false},
        {"same version at start-up", file("200", http), false, false, kIdYes, std::nullopt, false,
         false},
        {"404", std::nullopt, false, true, kIdYes, "E7", true, false},
        {"404 at start-up", std::nullopt, false, false, kIdYes, std::nullopt, false, false},
        {"letters", file("2x1", http), false, true, kIdYes, "E7", true, false},
        {"server down", std::nullopt, true, true, kIdYes, "E7", true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The previous case's file goes first; a case without a file then really gets 404 instead
        // of the old text.
        QFile::remove(versions);
        if (c.File) {
            ASSERT_TRUE(WriteAll(versions, *c.File));
        }
        const std::string base = c.ServerDown ? down : server.BaseUrl();
        frmOptions->Options.GameServer = base;
        std::vector<std::string> opened;
        // Addresses are recorded instead of opened, so no browser starts during the test.
        SetUrlOpener([&](const std::string& address) { opened.push_back(address); });
        Recorder.Boxes.clear();
        Recorder.Answer = c.Answer;
        frmMain->RunUpdateCheck(c.FromMenu);
        // Told when the answer has come, never before.
        EXPECT_TRUE(Recorder.Boxes.empty());
        // The check runs asynchronously; results are read only when no request is out any more.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !frmMain->ServerRequestsOut(); }, 60000));
        // The opener holds a reference to this round's local vector, so it is removed before the
        // vector goes out of scope.
        SetUrlOpener(nullptr);

        if (c.Box) {
            ASSERT_EQ(Recorder.Boxes.size(), 1u);
            const std::string text = Recorder.Boxes[0].Text;
            // The failure text contains the server's address, which differs from run to run, so it
            // is checked in pieces; the other boxes must match their message text exactly.
            if (c.NamesServer) {
                EXPECT_EQ(Recorder.Boxes[0].Kind, TBoxKind::Error);
                EXPECT_NE(text.find(base), std::string::npos) << text;
                EXPECT_NE(text.find("failed"), std::string::npos) << text;
            } else {
                EXPECT_EQ(text, MessageText(*c.Box));
            }
            // The words "latest version" must appear for M1 and for no other code. For Q1 both
            // sides are true: the words are absent and the code is not M1.
            EXPECT_EQ(text.find("latest version") == std::string::npos, *c.Box != "M1") << text;
        } else {
            EXPECT_TRUE(Recorder.Boxes.empty());
        }
        EXPECT_EQ(opened, c.Opens ? std::vector<std::string>{http} : std::vector<std::string>{});
    }
}

// Shared opening step for the tests that drive the options dialog by keyboard and focus.
class OptionsDialogKeys : public ConfigFixture {
  protected:
    // The first showing of the main window reads the options from the settings file: values a
    // test sets go in after it.
    void Open(const std::optional<TOptionValues>& values = std::nullopt) {
        frmMain->show();
        if (values) {
            // Set before the dialog is shown, so the controls take up these values. Without an
            // argument the options stay as the last Ok left them.
            frmOptions->Options = *values;
        }
        frmOptions->show();
        frmOptions->activateWindow();
        // Focus and key handling depend on an active window, so the tests wait for it before
        // sending keys.
        ASSERT_TRUE(QTest::qWaitForWindowActive(frmOptions));
    }
};

TEST_F(OptionsDialogKeys, AKeyThatAnotherControlHasIsRefusedWithAMessage) {
    Open();
    // Page 1 holds the key boxes; page 0 is the general page.
    frmOptions->pgcOptions->setCurrentIndex(1);
    frmOptions->edtUp->setFocus(Qt::MouseFocusReason);
    // Taking focus empties the box: Code 0 means it waits for the next key.
    ASSERT_EQ(frmOptions->edtUp->Code, 0); // waiting
    QTest::keyClick(frmOptions->edtUp, Qt::Key_Space); // Space drops
    ASSERT_EQ(Recorder.Boxes.size(), 1u);
    EXPECT_EQ(Recorder.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_EQ(Recorder.Boxes[0].Text, "This key is already used to Drop. Choose another key.");
    EXPECT_EQ(frmOptions->edtUp->Code, 0); // still waiting

    // The refusal left the box waiting, so a free key is accepted without focusing it again.
    QTest::keyClick(frmOptions->edtUp, Qt::Key_W);
    EXPECT_EQ(frmOptions->edtUp->Code, 'W');
    EXPECT_EQ(Recorder.Boxes.size(), 1u);
    // Giving a control its own key again is no clash.
    frmOptions->edtDrop->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(frmOptions->edtDrop, Qt::Key_Space);
    // 32 is the code of Space, the key this box had before it was focused.
    EXPECT_EQ(frmOptions->edtDrop->Code, 32);
    EXPECT_EQ(Recorder.Boxes.size(), 1u);
    frmOptions->btnOkClick();
    // The new key is read from Options only after Ok, which carries the controls' values over.
    EXPECT_EQ(frmOptions->Options.ControlUp, 'W');
}

// Each page is reset in its own showing, starting from values that differ from the defaults, so a
// reset that reached too far or not far enough shows up.
TEST_F(OptionsDialogKeys, RestoreDefaultsPutsBackTheBuiltInValuesOfItsPageOnly) {
    TOptionValues changed;
    changed.GameServer = "http://192.0.2.5:2581";
    changed.AutoUpdate = true;
    changed.LandingPreview = false;
    changed.BackgroundColor = 0x123456;
    changed.PlayerColor = 0x00FF00;
    changed.BorderColor = 0x0000FF;
    changed.TextColor = 0xFF0000;
    changed.UseTheKeyboard = false;
    changed.ControlLeft = 'A';
    changed.ControlRight = 'D';
    changed.ControlUp = 'W';
    changed.ControlDown = 'S';
    changed.ControlDrop = 'X';
    Open(changed);

    // The controls page first: the general page keeps what it had.
    frmOptions->btnControlsDefaults->click();
    frmOptions->btnOkClick();
    // The expected values come from a default-constructed object, so the test follows the built-in
    // defaults if they change.
    const TOptionValues defaults;
    EXPECT_EQ(frmOptions->Options.UseTheKeyboard, defaults.UseTheKeyboard);
    EXPECT_EQ(frmOptions->Options.UseTheMouse, defaults.UseTheMouse);
    EXPECT_EQ(frmOptions->Options.ControlLeft, defaults.ControlLeft);
    EXPECT_EQ(frmOptions->Options.ControlRight, defaults.ControlRight);
    EXPECT_EQ(frmOptions->Options.ControlUp, defaults.ControlUp);
    EXPECT_EQ(frmOptions->Options.ControlDown, defaults.ControlDown);
    EXPECT_EQ(frmOptions->Options.ControlDrop, defaults.ControlDrop);
    EXPECT_EQ(frmOptions->Options.BackgroundColor, changed.BackgroundColor);
    EXPECT_EQ(frmOptions->Options.AutoUpdate, changed.AutoUpdate);

    // Opened without values on purpose: the general page still carries the changed settings, which
    // gives its reset something to undo.
    Open();
    frmOptions->btnGeneralDefaults->click();
    frmOptions->btnOkClick();
    EXPECT_EQ(frmOptions->Options.GameServer, defaults.GameServer);
    EXPECT_EQ(frmOptions->Options.AutoUpdate, defaults.AutoUpdate);
    EXPECT_EQ(frmOptions->Options.LandingPreview, defaults.LandingPreview);
    EXPECT_EQ(frmOptions->Options.BackgroundColor, defaults.BackgroundColor);
    EXPECT_EQ(frmOptions->Options.PlayerColor, defaults.PlayerColor);
    EXPECT_EQ(frmOptions->Options.BorderColor, defaults.BorderColor);
    EXPECT_EQ(frmOptions->Options.TextColor, defaults.TextColor);
}

TEST_F(OptionsDialogKeys, TheColourChooserOpensAtTheSwatchColourAndSpaceOpensIt) {
    TOptionValues values;
    values.PlayerColor = 0x3366CC; // 0x00BBGGRR
    Open(values);
    QColor shown;
    // The chooser blocks in its own event loop until it is closed, so the code that inspects and
    // cancels it must be queued before the key is sent.
    QTimer::singleShot(0, [&] {
        shown = frmOptions->ColorDialog->currentColor();
        frmOptions->ColorDialog->reject();
    });
    frmOptions->pnlPlayerColor->setFocus(Qt::TabFocusReason);
    QTest::keyClick(frmOptions->pnlPlayerColor, Qt::Key_Space);
    // The stored value has blue in the high byte: 0x3366CC is blue 33, green 66, red CC, and
    // QColor takes them as red, green, blue.
    EXPECT_EQ(shown, QColor(0xCC, 0x66, 0x33));
    EXPECT_EQ(frmOptions->pnlPlayerColor->Color(), 0x3366CC); // cancelled: unchanged
}

// Compares pointers, so it asks for this very control and not for one of the same kind or name.
bool Reached(const std::vector<QWidget*>& walk, const QWidget* control) {
    return std::find(walk.begin(), walk.end(), control) != walk.end();
}

// Checks that each expected control is part of the Tab round, not the order in which they come.
TEST_F(OptionsDialogKeys, TabReachesEveryControlOfBothPagesAndLeavesTheKeyBoxes) {
    Open();
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        frmOptions->pgcOptions->setCurrentIndex(page);
        frmOptions->btnOk->setFocus(Qt::TabFocusReason);
        const std::vector<QWidget*> walk = TabWalk(frmOptions);
        ASSERT_FALSE(walk.empty());
        // The focus must be back on the first control of the walk, which shows that the round
        // closed instead of getting stuck on the way.
        EXPECT_EQ(QApplication::focusWidget(), walk.front()) << "the walk went round";
        // Ok and Cancel lie outside the pages and are expected on both; the rest depends on the
        // page in front.
        std::vector<QWidget*> expected = {frmOptions->btnOk, frmOptions->btnCancel};
        if (page == 0) {
            expected.insert(expected.end(),
                            {frmOptions->chkAutoUpdate, frmOptions->cmbLanguages,
                             frmOptions->cmbGameServer, frmOptions->pnlBackColor,
                             frmOptions->pnlPlayerColor, frmOptions->pnlBorderColor,
                             frmOptions->pnlTextColor, frmOptions->chkLandingPreview,
                             frmOptions->btnGeneralDefaults});
        } else {
            expected.insert(expected.end(),
                            {frmOptions->cmbControls, frmOptions->edtLeft, frmOptions->edtRight,
                             frmOptions->edtUp, frmOptions->edtDown, frmOptions->edtDrop,
                             frmOptions->btnControlsDefaults});
        }
        for (QWidget* control : expected) {
            EXPECT_TRUE(Reached(walk, control)) << control->objectName().toStdString();
        }
    }
    // Walking through the key boxes changed no key.
    frmOptions->btnOkClick();
    // Ok has just stored what the key boxes held, so a box emptied or altered by the walk would
    // differ from the defaults here.
    const TOptionValues defaults;
    EXPECT_EQ(frmOptions->Options.ControlLeft, defaults.ControlLeft);
    EXPECT_EQ(frmOptions->Options.ControlDrop, defaults.ControlDrop);
    EXPECT_TRUE(Recorder.Boxes.empty());
}

TEST_F(ConfigFixture, ALocalGameClockWaitsWhileTheOptionsDialogIsOpen) {
    frmMain->show();
    TTintafall& game = frmMain->Game();
    ASSERT_TRUE(game.NewGame(gmLocal, 2, 6, 9, {"Ann", "Bob"}));
    game.Start();
    ASSERT_TRUE(game.ClockActive());
    // Starts as true so that the test also fails if the callback is never run.
    bool runningInside = true;
    RunOptions([&](TfrmOptions&) { runningInside = game.ClockActive(); }, false);
    EXPECT_FALSE(runningInside);
    EXPECT_TRUE(game.ClockActive());
    // Paused before: still paused after.
    game.Pause();
    RunOptions([](TfrmOptions&) {}, true);
    EXPECT_FALSE(game.ClockActive());
    // Closing the dialog restarts only a clock that was running when it opened; a match the player
    // paused stays paused.
    EXPECT_EQ(game.State(), TMatchState::Paused);
}

} // namespace
