#pragma once
// The modal dialog "Options": language, game server, start-up version check, board colours,
// sound and its volume, speech and its rate, input devices and the keys of the five block actions.
// It lives for the whole run and is the home of the option values, which the rest of the program
// reads here.

#include "OptionValues.h"

#include <QColor>
#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QColorDialog;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;

// A colour swatch: shows one colour option value (0x00BBGGRR or a system colour).
class TColorSwatch : public QFrame {
  public:
    explicit TColorSwatch(QWidget* parent = nullptr);
    int32_t Color() const { return FColor; }
    void SetColor(int32_t color);
    // As tall as a line of text in a field, and a few characters wide.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    int32_t FColor = 0;
};

// A read-only key box: its text names the key whose code it holds; 0 while it waits.
class TKeyBox : public QLineEdit {
  public:
    explicit TKeyBox(QWidget* parent = nullptr);
    uint16_t Code = 0;
    uint16_t Previous = 0; // the key it held when it began to wait; Tab puts it back
};

// 0x00BBGGRR of a colour.
int32_t ColorValueOf(const QColor& color);

class TfrmOptions : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmOptions(QWidget* parent = nullptr);

    // The option values; changed only by btnOkClick and the settings file.
    TOptionValues Options;
    // The bare file names of the packs in cmbLanguages, at the same positions.
    std::vector<std::string> LanguageFiles;
    // "Key01=Up" .. "Key25=Divide": the display names of keys; a language pack may translate
    // the names, never the entries.
    std::vector<std::string> KeyNames;

    // The display name of a key code, empty for a key that cannot be assigned.
    std::string GetKeyName(uint16_t code) const;
    // Refills cmbLanguages and LanguageFiles from the packs the game finds (ProgramDirectory.h).
    void ListLanguagePacks();
    // Gives the boxes that hold a key the current name of that key (after a language change).
    void ShowKeyNames();

    QTabWidget* pgcOptions = nullptr;
    QWidget* tbsGeneral = nullptr;
    QCheckBox* chkAutoUpdate = nullptr;
    QLabel* lblUpdateInfo = nullptr;
    QLabel* lblLanguages = nullptr;
    QComboBox* cmbLanguages = nullptr;
    QLabel* lblServer = nullptr;
    QComboBox* cmbGameServer = nullptr;
    QLabel* lblBackColor = nullptr;
    TColorSwatch* pnlBackColor = nullptr;
    QLabel* lblPlayerColor = nullptr;
    TColorSwatch* pnlPlayerColor = nullptr;
    QLabel* lblBorderColor = nullptr;
    TColorSwatch* pnlBorderColor = nullptr;
    QLabel* lblTextColor = nullptr;
    TColorSwatch* pnlTextColor = nullptr;
    QCheckBox* chkSymbols = nullptr;
    QPushButton* btnHighContrast = nullptr;
    QCheckBox* chkSound = nullptr;
    QLabel* lblVolume = nullptr;
    QSlider* sldVolume = nullptr;
    QCheckBox* chkSpeak = nullptr;
    QLabel* lblSpeechRate = nullptr;
    QSlider* sldSpeechRate = nullptr;
    QCheckBox* chkColumnTones = nullptr;
    QWidget* tbsControls = nullptr;
    QLabel* lblControls = nullptr;
    QComboBox* cmbControls = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* lblMouseInfo = nullptr;
    QLabel* lblLeft = nullptr;
    TKeyBox* edtLeft = nullptr;
    QLabel* lblRight = nullptr;
    TKeyBox* edtRight = nullptr;
    QLabel* lblUp = nullptr;
    TKeyBox* edtUp = nullptr;
    QLabel* lblDown = nullptr;
    TKeyBox* edtDown = nullptr;
    QLabel* lblDrop = nullptr;
    TKeyBox* edtDrop = nullptr;
    QCheckBox* chkLandingPreview = nullptr;
    QCheckBox* chkInviteCodes = nullptr;
    QCheckBox* chkPortMapping = nullptr;
    QPushButton* btnGeneralDefaults = nullptr;
    QPushButton* btnControlsDefaults = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QColorDialog* ColorDialog = nullptr; // made when a colour box is first clicked

    void pnlColorClick(TColorSwatch* swatch);
    // Puts the high-contrast scheme into the four colour boxes (kept with OK).
    void btnHighContrastClick();
    void edtControlEnter(TKeyBox* box);
    void edtControlExit(TKeyBox* box, Qt::FocusReason reason);
    void edtControlDblClick(TKeyBox* box);
    void edtControlKeyUp(TKeyBox* box, uint16_t code);

    // "Restore defaults" of each page: its controls show the built-in values again (applied,
    // like every change on the pages, by Ok).
    void btnGeneralDefaultsClick();
    void btnControlsDefaultsClick();

  public slots:
    void btnOkClick();
    void btnCancelClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void FormShow();
    TKeyBox* KeyBoxOf(QObject* object) const;
    TColorSwatch* SwatchOf(QObject* object) const;
    void ShowGeneral(const TOptionValues& values);
    void ShowControls(const TOptionValues& values);
    // The caption of the control whose box holds code, other than box; empty when none does.
    QString KeyTakenBy(const TKeyBox* box, uint16_t code) const;
};
