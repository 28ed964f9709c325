#pragma once
// A real main window on the offscreen platform, shown and active, with its frame timer
// stopped so that every frame is drawn by the test itself.

#include "BoxRecorder.h"
#include "FormMain.h"
#include "OptionValues.h"
#include "Game.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

class WindowFixture : public ::testing::Test {
  protected:
    TOptionValues options;
    TfrmMain frm;

    void SetUp() override {
        frm.SetOptions(&options);
        frm.FrameTimer()->stop();
    }

    void ShowActive() {
        frm.show();
        frm.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frm));
    }

    void StartLocalGame(TTintafall& game, int players, int side) {
        game.SetRandomSeed(5);
        ASSERT_TRUE(game.NewGame(gmLocal, players, 6, side, {"Ann", "Bob", "Cid", "Dee"}));
        game.Start();
    }
};
