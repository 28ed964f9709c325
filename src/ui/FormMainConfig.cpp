// The main window's configuration: the settings file at the first showing and at exit, the
// language pack, the version check at start-up and the options command.

#include "EffectSoundPlayer.h"
#include "FormChat.h"
#include "FormHowToPlay.h"
#include "FormJoinGame.h"
#include "FormMain.h"
#include "FormNewGame.h"
#include "FormOptions.h"
#include "GameSounds.h"
#include "LanguagePack.h"
#include "Messages.h"
#include "OptionValues.h"
#include "PaintBox.h"
#include "ProgramDirectory.h"
#include "ReplayView.h"
#include "SettingsStore.h"
#include "Speaker.h"
#include "TextCodec.h"
#include "UiLog.h"
#include "Update.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QTranslator>
#include <algorithm>

namespace {

// Enough of the window to take hold of it with the mouse.
constexpr int kGrip = 32;
// Where a window goes that would lie on no screen, from the primary screen's corner.
constexpr int kFallbackOffset = 25;

QString SettingsPath() {
    return SettingsFile();
}

bool LiesOnAScreen(const QRect& frame) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
        const QRect shared = screen->geometry().intersected(frame);
        return shared.width() >= std::min(kGrip, frame.width()) &&
               shared.height() >= std::min(kGrip, frame.height());
    });
}

// A pack gives the player-count list all of its entries, as a local game shows them, while an
// online game lists them from two players on; and the dialog refills the list from
// PlayerCountTexts, so those take the pack's texts as well.
void KeepPlayerCountsInStep(TfrmNewGame& dialog, const TLangPack& pack, int selected) {
    const TLangText* text = pack.FindText("frmNewGame", "cmbPlayers");
    if (text == nullptr || text->Value.empty()) {
        return;
    }
    dialog.PlayerCountTexts = SplitPackList(text->Value);
    const bool online = dialog.cmbGameType->currentIndex() > 0;
    QStringList entries;
    for (std::size_t index = online ? 1 : 0; index < dialog.PlayerCountTexts.size(); ++index) {
        entries << ToQString(dialog.PlayerCountTexts[index]);
    }
    const QSignalBlocker quiet(dialog.cmbPlayers);
    dialog.cmbPlayers->clear();
    dialog.cmbPlayers->addItems(entries);
    dialog.cmbPlayers->setCurrentIndex(selected >= 0 && selected < entries.size() ? selected : -1);
}

} // namespace

void TfrmMain::SetOptionsDialog(TfrmOptions* dialog) {
    FOptionsDialog = dialog;
    if (dialog != nullptr) {
        FOptions = &dialog->Options;
    }
}

void TfrmMain::FormShow() {
    if (FShownBefore) {
        return;
    }
    FShownBefore = true;
    LoadSettings();
    LoadOptions();
    ApplySoundOptions();
    ApplyLanguage(CurrentOptions().LanguageFile);
    FConfigured = true;
    // The check goes out in the background: the first frame does not wait for the server,
    // and a newer version is offered when the answer comes.
    if (CurrentOptions().AutoUpdate) {
        RunUpdateCheck(false);
    }
    // The first frame is drawn now, for the window's first showing, not a timer tick later.
    // The sound starts when it has been painted (PaintBox->OnFirstFrameShown).
    RenderFrame();
}

void TfrmMain::StartSound() {
    if (FSounds->Player() == nullptr) {
        FSounds->SetPlayer(std::make_unique<TEffectSoundPlayer>());
    }
}

void TfrmMain::ApplySoundOptions() {
    const TOptionValues& options = CurrentOptions();
    FSounds->SetEnabled(options.Sound);
    FSounds->SetVolume(options.SoundVolume);
    FSounds->SetColumnTones(options.ColumnTones);
    Menu_View_Sound->setChecked(options.Sound);
}

void TfrmMain::SetSpeaker(std::unique_ptr<TSpeaker> speaker) {
    FSpeaker = std::move(speaker);
}

void TfrmMain::Menu_View_SoundClick(bool checked) {
    if (FOptions == nullptr) {
        Menu_View_Sound->setChecked(CurrentOptions().Sound);
        return;
    }
    FOptions->Sound = checked;
    ApplySoundOptions();
    SaveOptions();
}

void TfrmMain::LoadSettings() {
    TStoredSettings settings;
    ReadStoredSettings(TIniFile(SettingsPath()), settings);
    // The position is that of the client area, read and written the same way: a window
    // manager adds its frame only once the window is shown, so frame positions would creep by
    // the title bar's height at every run.
    QRect client = geometry();
    client.moveTopLeft(QPoint(settings.FormLeft, settings.FormTop));
    if (LiesOnAScreen(client) || QGuiApplication::primaryScreen() == nullptr) {
        setGeometry(client);
    } else {
        // A screen that has gone away must not hide the window; the file keeps its values
        // until the next exit writes where the window really was.
        client.moveTopLeft(QGuiApplication::primaryScreen()->availableGeometry().topLeft() +
                           QPoint(kFallbackOffset, kFallbackOffset));
        setGeometry(client);
    }
    if (FNewGameDialog != nullptr) {
        FNewGameDialog->PlayerNames = settings.PlayerNames;
        FNewGameDialog->ComputerSeats = settings.ComputerSeats;
        FNewGameDialog->SeatStrengths = settings.SeatStrengths;
        FNewGameDialog->TurnLimit = settings.TurnClock;
    }
    if (FJoinGameDialog != nullptr) {
        FJoinGameDialog->PlayerName = settings.JoinPlayer;
        FJoinGameDialog->Address = settings.LastAddress;
    }
    int zoom = settings.Zoom;
    if (!settings.ZoomStored && FFitsFirstStart && screen() != nullptr) {
        zoom = FirstStartZoom(screen()->availableGeometry());
    }
    SetZoom(zoom);
    // The player's own size, no larger than the screen's free area allows.
    if (settings.ClientWidth > 0 && settings.ClientHeight > 0 && screen() != nullptr) {
        const int menuHeight = height() - pnlBoard->height();
        const QSize room = screen()->availableGeometry().size() -
                           (frameGeometry().size() - geometry().size()) - QSize(0, menuHeight);
        const QSize client = QSize(settings.ClientWidth, settings.ClientHeight)
                                 .boundedTo(room)
                                 .expandedTo(pnlBoard->minimumSize());
        resize(client.width(), client.height() + menuHeight);
        FSizedByPlayer = client != FFittedClient;
    }
    // Maximised once the showing that reads the settings is over: the window system would
    // otherwise give the window its normal size back as it maps it.
    if (settings.Maximized) {
        QTimer::singleShot(0, this,
                           [this] { setWindowState(windowState() | Qt::WindowMaximized); });
    }
}

void TfrmMain::SaveSettings() {
    TIniFile ini(SettingsPath());
    // A window that is missing keeps what the file holds.
    TStoredSettings settings;
    ReadStoredSettings(ini, settings);
    // A maximised or full-screen window keeps the place and size it comes back to.
    const bool normal = !isMaximized() && !isFullScreen();
    const QRect place = normal ? geometry() : normalGeometry();
    settings.FormLeft = place.x();
    settings.FormTop = place.y();
    settings.Zoom = FZoom;
    const int menuHeight = height() - pnlBoard->height();
    settings.ClientWidth = FSizedByPlayer ? place.width() : 0;
    settings.ClientHeight = FSizedByPlayer ? place.height() - menuHeight : 0;
    settings.Maximized = isMaximized() || (isFullScreen() && FWasMaximized);
    if (FNewGameDialog != nullptr) {
        settings.PlayerNames = FNewGameDialog->PlayerNames;
        settings.ComputerSeats = FNewGameDialog->ComputerSeats;
        settings.SeatStrengths = FNewGameDialog->SeatStrengths;
        settings.TurnClock = FNewGameDialog->TurnLimit;
    }
    if (FJoinGameDialog != nullptr) {
        settings.JoinPlayer = FJoinGameDialog->PlayerName;
        settings.LastAddress = FJoinGameDialog->Address;
    }
    ini.BeginUpdate();
    const bool written = WriteStoredSettings(ini, settings);
    if (!ini.EndUpdate() || !written) {
        ShowErrorText(ini.LastError());
    }
}

void TfrmMain::LoadOptions() {
    if (FOptions != nullptr) {
        ReadOptions(TIniFile(SettingsPath()), *FOptions);
    }
}

void TfrmMain::SaveOptions() {
    if (FOptions == nullptr) {
        return;
    }
    TIniFile ini(SettingsPath());
    ini.BeginUpdate();
    const bool written = WriteOptions(ini, *FOptions);
    if (!ini.EndUpdate() || !written) {
        ShowErrorText(ini.LastError());
    }
}

// Qt's own texts (standard buttons, the colour chooser, context menus) in the pack's language,
// from Qt's translations (Debian: qt6-translations-l10n). A pack names its language in a
// section of its own, [Language] Code=fr, which older readers of the format never look at;
// a pack without one, or English, leaves Qt's texts English.
static void ApplyQtLanguage(const TLangPack& pack) {
    static QTranslator* installed = nullptr;
    static QString installedLanguage;
    const TLangText* code = pack.FindText("Language", "Code");
    const QString language = code != nullptr ? ToQString(code->Value).trimmed() : QString();
    if (language == installedLanguage) {
        return;
    }
    installedLanguage = language;
    if (installed != nullptr) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (language.isEmpty() || language == QLatin1String("en")) {
        return;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_") + language,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCWarning(lcUi) << "no Qt translation for" << language;
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

void TfrmMain::ApplyLanguage(const std::string& fileName) {
    TLangPack pack;
    if (!pack.Load(LanguagePackPath(ToQString(fileName)))) {
        return;
    }
    ApplyQtLanguage(pack);
    const int playerCount =
        FNewGameDialog != nullptr ? FNewGameDialog->cmbPlayers->currentIndex() : -1;
    pack.ApplyToForm(FChatWindow);
    if (FChatWindow != nullptr) {
        FChatWindow->FormResize(); // the Send button takes its new caption's width
    }
    pack.ApplyToForm(FJoinGameDialog);
    // The pack names the window; a watcher's line follows that name.
    setWindowTitle(FTitle);
    pack.ApplyToForm(this);
    FTitle = windowTitle();
    ShowTitle();
    if (FReplayView != nullptr) {
        FReplayView->ApplyTexts();
    }
    if (FNewGameDialog != nullptr) {
        FNewGameDialog->ResetSeatTexts(); // what the pack does not name stays English
    }
    pack.ApplyToForm(FNewGameDialog);
    pack.ApplyToForm(FOptionsDialog);
    pack.ApplyToForm(FHowToPlay);
    if (FNewGameDialog != nullptr) {
        KeepPlayerCountsInStep(*FNewGameDialog, pack, playerCount);
    }
    if (FOptionsDialog != nullptr) {
        pack.ApplyToStrings("frmOptions", FOptionsDialog->KeyNames);
        FOptionsDialog->ShowKeyNames();
    }
    pack.ApplyToStrings("messages", Messages());
    PaintBox->AccessibleName = ToQString(MessageText("S1"));
    // Texts of the message table in the windows follow the pack too.
    if (FJoinGameDialog != nullptr) {
        FJoinGameDialog->ApplyTexts();
    }
    ShowInviteState();
}

void TfrmMain::Menu_View_OptionsClick() {
    if (FOptionsDialog == nullptr) {
        return;
    }
    const TClockHold hold(*this);
    if (FOptionsDialog->exec() != QDialog::Accepted) {
        return;
    }
    ApplyLanguage(FOptionsDialog->Options.LanguageFile);
    ApplySoundOptions();
    SaveOptions();
}

void TfrmMain::Menu_Help_UpdateClick() {
    RunUpdateCheck(true);
}

void TfrmMain::RunUpdateCheck(bool fromMenu) {
    const std::string server = CurrentOptions().GameServer;
    FServerQuestions->Drop(FUpdateTicket);
    FUpdateTicket = CheckForUpdate(
        *FServerQuestions, *FUpdate, server, [this, fromMenu, server](TUpdateResult result) {
            FUpdateTicket = 0;
            TellLater([this, result, fromMenu, server] { TellUpdate(result, fromMenu, server); });
        });
}

void TfrmMain::TellUpdate(TUpdateResult result, bool fromMenu, const std::string& server) {
    const TClockHold hold(*this);
    switch (result) {
    case TUpdateResult::Failed:
        // A check that could not be made must not pass for "up to date".
        if (fromMenu) {
            ShowError(7, server);
        }
        break;
    case TUpdateResult::Current:
        if (fromMenu) {
            ShowInfo(1);
        }
        break;
    case TUpdateResult::Newer:
        if (AskQuestion(1) == kIdYes) {
            OpenDownload(*FUpdate);
        }
        break;
    }
}
