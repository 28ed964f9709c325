#pragma once
// The program's windows as the program body creates them, on the offscreen platform, with a
// temporary folder standing in for the executable's folder (settings file and packs), and a
// recorder answering every message box.

#include "BoxRecorder.h"
#include "FileBytes.h"
#include "FormChat.h"
#include "FormJoinGame.h"
#include "FormMain.h"
#include "FormNewGame.h"
#include "FormOptions.h"
#include "Messages.h"
#include "ProgramDirectory.h"
#include "SettingsStore.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Answers No and notes, for each box, whether the main window had drawn a frame when it
// appeared.
class TWindowBoxRecorder final : public TBoxRecorder {
  public:
    TWindowBoxRecorder() : TBoxRecorder(kIdNo) {}

    int Show(TBoxKind kind, const std::string& title, const std::string& text,
             TBoxButtons buttons) override {
        FramesDrawn.push_back(Window != nullptr && !Window->Frame().isNull());
        return TBoxRecorder::Show(kind, title, text, buttons);
    }

    const TfrmMain* Window = nullptr;
    std::vector<bool> FramesDrawn; // one for each of Boxes
};

// Runs action once the next modal dialog has started its own loop.
inline void WhenModal(std::function<void()> action) {
    QTimer::singleShot(0, [action = std::move(action)] { action(); });
}

class ConfigFixture : public ::testing::Test {
  protected:
    QTemporaryDir Folder;
    TWindowBoxRecorder Recorder;
    std::unique_ptr<TfrmMain> frmMain;
    TfrmNewGame* frmNewGame = nullptr;
    TfrmOptions* frmOptions = nullptr;
    TfrmJoinGame* frmJoinGame = nullptr;
    TfrmChat* frmChat = nullptr;

    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        SetProgramDirectory(Folder.path());
        ResetMessages();
        frmMain = std::make_unique<TfrmMain>();
        frmNewGame = new TfrmNewGame(frmMain.get());
        frmOptions = new TfrmOptions(frmMain.get());
        frmJoinGame = new TfrmJoinGame(frmMain.get());
        frmChat = new TfrmChat(frmMain.get());
        frmMain->SetNewGameDialog(frmNewGame);
        frmMain->SetOptionsDialog(frmOptions);
        frmMain->SetJoinGameDialog(frmJoinGame);
        frmMain->SetChatWindow(frmChat);
        Recorder.Window = frmMain.get();
    }

    void TearDown() override {
        frmMain.reset();
        SetProgramDirectory(QString());
        ResetMessages();
    }

    QString IniPath() const { return Folder.filePath(QStringLiteral("Tintafall.ini")); }
    std::string IniText() const { return ReadAll(IniPath()); }
    void WriteIni(const std::string& text) { ASSERT_TRUE(WriteAll(IniPath(), text)); }

    // The packs the build made beside the test executable.
    void CopyPacks() {
        for (const char* name : {"GameEn.lang", "GameFr.lang", "GameDe.lang"}) {
            const QString from =
                QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(name));
            ASSERT_TRUE(QFile::copy(from, Folder.filePath(QLatin1String(name))))
                << "missing " << from.toStdString();
        }
    }

    // Opens the options dialog from the menu; choose runs inside it before OK or Cancel.
    void RunOptions(const std::function<void(TfrmOptions&)>& choose, bool ok) {
        WhenModal([this, choose, ok] {
            ASSERT_TRUE(frmOptions->isVisible());
            choose(*frmOptions);
            if (ok) {
                frmOptions->btnOkClick();
            } else {
                frmOptions->btnCancelClick();
            }
        });
        frmMain->Menu_View_Options->trigger();
        ASSERT_FALSE(frmOptions->isVisible());
    }

    static void SelectLanguage(TfrmOptions& dialog, const std::string& file) {
        for (std::size_t index = 0; index < dialog.LanguageFiles.size(); ++index) {
            if (dialog.LanguageFiles[index] == file) {
                dialog.cmbLanguages->setCurrentIndex(static_cast<int>(index));
                return;
            }
        }
        ADD_FAILURE() << file << " is not in the language list";
    }
};
