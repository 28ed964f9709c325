#include "FormOptions.h"

#include "Controls.h"
#include "FitTexts.h"
#include "KeyCodes.h"
#include "Messages.h"
#include "ProgramDirectory.h"
#include "SystemColors.h"
#include "TextCodec.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>

namespace {

const char* const kWaitingText = "Press a key...";

// The entries of KeyNames by key code; letters are named by themselves and need none.
struct TNamedKey {
    uint16_t Code;
    int Entry; // NN of "KeyNN"
};
constexpr std::array<TNamedKey, 25> kNamedKeys = {{
    {38, 1},   {40, 2},   {37, 3},   {39, 4},   {32, 5},   {96, 6},   {97, 7},   {98, 8},  {99, 9},
    {100, 10}, {101, 11}, {102, 12}, {103, 13}, {104, 14}, {105, 15}, {45, 16},  {46, 17}, {36, 18},
    {35, 19},  {33, 20},  {34, 21},  {107, 22}, {109, 23}, {106, 24}, {111, 25},
}};

constexpr std::array<const char*, 25> kDefaultKeyNames = {
    "Up",       "Down",     "Left",     "Right",    "Space",    "Numpad 0", "Numpad 1",
    "Numpad 2", "Numpad 3", "Numpad 4", "Numpad 5", "Numpad 6", "Numpad 7", "Numpad 8",
    "Numpad 9", "Insert",   "Delete",   "Home",     "End",      "Page Up",  "Page Down",
    "Plus",     "Minus",    "Multiply", "Divide"};

std::string EntryName(int entry) {
    return std::string("Key") + (entry < 10 ? "0" : "") + std::to_string(entry);
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return QString::compare(ToQString(a), ToQString(b), Qt::CaseInsensitive) == 0;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption) {
    return MakeNamed<QLabel>(parent, name, caption);
}

QComboBox* makeList(QWidget* parent, const char* name, const QStringList& items) {
    auto* list = MakeNamed<QComboBox>(parent, name);
    // As wide as its longest entry in the language shown, not only in the first one.
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    list->addItems(items);
    list->setEditable(false);
    return list;
}

// The room before a check box's text: a line that belongs to the box starts there.
int CheckBoxTextIndent(const QWidget* widget) {
    const QStyle* style = widget->style();
    return style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget) +
           style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, widget);
}

// A row whose control stands under the text of the check box above it.
QHBoxLayout* indented(QWidget* control, int indent) {
    auto* row = new QHBoxLayout();
    row->addSpacing(indent);
    row->addWidget(control, 1);
    return row;
}

} // namespace

TColorSwatch::TColorSwatch(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Reached with Tab and opened with Space or Enter, like a button.
    setFocusPolicy(Qt::StrongFocus);
}

QSize TColorSwatch::sizeHint() const {
    const int line = fontMetrics().height();
    // Room for the thicker edge of the focused swatch, so that the focus moves nothing.
    return QSize(6 * line, line + 8);
}

QSize TColorSwatch::minimumSizeHint() const {
    return sizeHint();
}

void TColorSwatch::SetColor(int32_t color) {
    FColor = color;
    QPalette colors = palette();
    colors.setColor(QPalette::Window, ResolveColor(color, QGuiApplication::palette()));
    setPalette(colors);
}

TKeyBox::TKeyBox(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
}

int32_t ColorValueOf(const QColor& color) {
    return static_cast<int32_t>(static_cast<uint32_t>(color.red()) |
                                (static_cast<uint32_t>(color.green()) << 8) |
                                (static_cast<uint32_t>(color.blue()) << 16));
}

TfrmOptions::TfrmOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(tr("Options"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    for (std::size_t index = 0; index < kDefaultKeyNames.size(); ++index) {
        KeyNames.push_back(EntryName(static_cast<int>(index) + 1) + "=" + kDefaultKeyNames[index]);
    }

    pgcOptions = MakeNamed<QTabWidget>(this, "pgcOptions");

    tbsGeneral = new QWidget();
    tbsGeneral->setObjectName(QStringLiteral("tbsGeneral"));
    pgcOptions->addTab(tbsGeneral, tr("General"));
    chkAutoUpdate =
        MakeNamed<QCheckBox>(tbsGeneral, "chkAutoUpdate", tr("Check for new version on startup."));
    // As many lines as its language needs.
    lblUpdateInfo = MakeNamed<QLabel>(tbsGeneral, "lblUpdateInfo",
                                      tr("(This option may slow down the opening of the game)."));
    lblUpdateInfo->setWordWrap(true);
    lblLanguages = makeLabel(tbsGeneral, "lblLanguages", tr("Language:"));
    cmbLanguages = makeList(tbsGeneral, "cmbLanguages", {});
    lblServer = makeLabel(tbsGeneral, "lblServer", tr("Game server:"));
    cmbGameServer =
        makeList(tbsGeneral, "cmbGameServer", {QString::fromLatin1(kDefaultGameServer)});
    chkInviteCodes = MakeNamed<QCheckBox>(tbsGeneral, "chkInviteCodes",
                                          tr("Give the games I host an invite code."));
    chkPortMapping = MakeNamed<QCheckBox>(tbsGeneral, "chkPortMapping",
                                          tr("Open the game's port on my router (UPnP)."));
    lblBackColor = makeLabel(tbsGeneral, "lblBackColor", tr("Background color:"));
    pnlBackColor = MakeNamed<TColorSwatch>(tbsGeneral, "pnlBackColor");
    lblPlayerColor = makeLabel(tbsGeneral, "lblPlayerColor", tr("Player color:"));
    pnlPlayerColor = MakeNamed<TColorSwatch>(tbsGeneral, "pnlPlayerColor");
    lblBorderColor = makeLabel(tbsGeneral, "lblBorderColor", tr("Border color:"));
    pnlBorderColor = MakeNamed<TColorSwatch>(tbsGeneral, "pnlBorderColor");
    lblTextColor = makeLabel(tbsGeneral, "lblTextColor", tr("Text color:"));
    pnlTextColor = MakeNamed<TColorSwatch>(tbsGeneral, "pnlTextColor");
    chkSymbols = MakeNamed<QCheckBox>(tbsGeneral, "chkSymbols", tr("Show a symbol on each color."));
    chkLandingPreview = MakeNamed<QCheckBox>(tbsGeneral, "chkLandingPreview",
                                             tr("Show where the block will land."));
    // Before the buttons below it, so that Tab reaches them in the order they stand.
    chkSound = MakeNamed<QCheckBox>(tbsGeneral, "chkSound", tr("Play sounds."));
    lblVolume = MakeNamed<QLabel>(tbsGeneral, "lblVolume", tr("Volume:"));
    sldVolume = MakeNamed<QSlider>(tbsGeneral, "sldVolume", Qt::Horizontal);
    sldVolume->setRange(0, kMaxSoundVolume);
    sldVolume->setPageStep(kMaxSoundVolume / 10);
    lblVolume->setBuddy(sldVolume);
    chkSpeak = MakeNamed<QCheckBox>(tbsGeneral, "chkSpeak", tr("Describe the game aloud."));
    lblSpeechRate = makeLabel(tbsGeneral, "lblSpeechRate", tr("Speech rate:"));
    sldSpeechRate = MakeNamed<QSlider>(tbsGeneral, "sldSpeechRate", Qt::Horizontal);
    sldSpeechRate->setRange(kSlowestSpeechRate, kFastestSpeechRate);
    lblSpeechRate->setBuddy(sldSpeechRate);
    chkColumnTones = MakeNamed<QCheckBox>(tbsGeneral, "chkColumnTones",
                                          tr("Play a tone for the column under the block."));
    btnHighContrast = MakeNamed<TCaptionButton>(tbsGeneral, "btnHighContrast",
                                             tr("High contrast colors"));
    btnHighContrast->setAutoDefault(false);
    btnGeneralDefaults =
        MakeNamed<TCaptionButton>(tbsGeneral, "btnGeneralDefaults", tr("Restore defaults"));
    btnGeneralDefaults->setAutoDefault(false);

    // Two columns: captions over their fields, the check boxes across both, the buttons at
    // the foot of the page.
    const int indent = CheckBoxTextIndent(chkAutoUpdate);
    auto* general = new QGridLayout(tbsGeneral);
    general->setColumnStretch(0, 1);
    general->setColumnStretch(1, 1);
    general->addWidget(chkAutoUpdate, 0, 0, 1, 2);
    general->addLayout(indented(lblUpdateInfo, indent), 1, 0, 1, 2);
    general->addWidget(lblLanguages, 2, 0);
    general->addWidget(lblServer, 2, 1);
    general->addWidget(cmbLanguages, 3, 0);
    general->addWidget(cmbGameServer, 3, 1);
    general->addWidget(chkInviteCodes, 4, 0, 1, 2);
    general->addWidget(chkPortMapping, 5, 0, 1, 2);
    general->addWidget(lblBackColor, 6, 0);
    general->addWidget(lblPlayerColor, 6, 1);
    general->addWidget(pnlBackColor, 7, 0);
    general->addWidget(pnlPlayerColor, 7, 1);
    general->addWidget(lblBorderColor, 8, 0);
    general->addWidget(lblTextColor, 8, 1);
    general->addWidget(pnlBorderColor, 9, 0);
    general->addWidget(pnlTextColor, 9, 1);
    general->addWidget(chkSymbols, 10, 0, 1, 2);
    general->addWidget(chkLandingPreview, 11, 0, 1, 2);
    general->addWidget(chkSound, 12, 0);
    auto* volume = new QHBoxLayout();
    volume->addWidget(lblVolume);
    volume->addWidget(sldVolume, 1);
    general->addLayout(volume, 12, 1);
    general->addWidget(chkSpeak, 13, 0, 1, 2);
    general->addLayout(indented(lblSpeechRate, indent), 14, 0);
    general->addWidget(sldSpeechRate, 14, 1);
    general->addWidget(chkColumnTones, 15, 0, 1, 2);
    general->setRowStretch(16, 1);
    general->addWidget(btnHighContrast, 17, 0);
    general->addWidget(btnGeneralDefaults, 17, 1);

    tbsControls = new QWidget();
    tbsControls->setObjectName(QStringLiteral("tbsControls"));
    pgcOptions->addTab(tbsControls, tr("Controls"));
    lblControls = makeLabel(tbsControls, "lblControls", tr("Enabled controls:"));
    cmbControls = makeList(tbsControls, "cmbControls",
                           {tr("Keyboard and mouse"), tr("Mouse only"), tr("Keyboard only")});
    Panel1 = MakeNamed<QFrame>(tbsControls, "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblMouseInfo = MakeNamed<QLabel>(
        Panel1, "lblMouseInfo",
        tr("When enabling mouse controls, move the mouse to change column, "
           "click with left button to drop, right button or wheel "
           "up/down to rotate colors."));
    lblMouseInfo->setWordWrap(true);
    auto* mouseInfo = new QVBoxLayout(Panel1);
    mouseInfo->addWidget(lblMouseInfo);
    lblLeft = makeLabel(tbsControls, "lblLeft", tr("Move left:"));
    edtLeft = MakeNamed<TKeyBox>(tbsControls, "edtLeft");
    lblRight = makeLabel(tbsControls, "lblRight", tr("Move right:"));
    edtRight = MakeNamed<TKeyBox>(tbsControls, "edtRight");
    lblUp = makeLabel(tbsControls, "lblUp", tr("Rotate up:"));
    edtUp = MakeNamed<TKeyBox>(tbsControls, "edtUp");
    lblDown = makeLabel(tbsControls, "lblDown", tr("Rotate down:"));
    edtDown = MakeNamed<TKeyBox>(tbsControls, "edtDown");
    lblDrop = makeLabel(tbsControls, "lblDrop", tr("Drop:"));
    edtDrop = MakeNamed<TKeyBox>(tbsControls, "edtDrop");
    btnControlsDefaults =
        MakeNamed<TCaptionButton>(tbsControls, "btnControlsDefaults", tr("Restore defaults"));
    btnControlsDefaults->setAutoDefault(false);

    // The list and the note across the page (the longest entry, and its translations, must
    // fit), then the keys in two columns, the button at the foot on the right.
    auto* controls = new QGridLayout(tbsControls);
    controls->setColumnStretch(0, 1);
    controls->setColumnStretch(1, 1);
    controls->addWidget(lblControls, 0, 0, 1, 2);
    controls->addWidget(cmbControls, 1, 0, 1, 2);
    controls->addWidget(Panel1, 2, 0, 1, 2);
    controls->addWidget(lblLeft, 3, 0);
    controls->addWidget(lblRight, 3, 1);
    controls->addWidget(edtLeft, 4, 0);
    controls->addWidget(edtRight, 4, 1);
    controls->addWidget(lblUp, 5, 0);
    controls->addWidget(lblDown, 5, 1);
    controls->addWidget(edtUp, 6, 0);
    controls->addWidget(edtDown, 6, 1);
    controls->addWidget(lblDrop, 7, 0);
    controls->addWidget(edtDrop, 8, 0);
    controls->setRowStretch(9, 1);
    controls->addWidget(btnControlsDefaults, 10, 1);

    btnOk = MakeNamed<TCaptionButton>(this, "btnOk", tr("Ok"));
    btnOk->setDefault(true);
    btnCancel = MakeNamed<TCaptionButton>(this, "btnCancel", tr("Cancel"));
    btnCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* page = new QVBoxLayout(this);
    page->addWidget(pgcOptions, 1);
    page->addLayout(buttons);

    for (TColorSwatch* swatch : {pnlBackColor, pnlPlayerColor, pnlBorderColor, pnlTextColor}) {
        swatch->installEventFilter(this);
    }
    for (TKeyBox* box : {edtLeft, edtRight, edtUp, edtDown, edtDrop}) {
        box->installEventFilter(this);
    }
    connect(btnOk, &QPushButton::clicked, this, &TfrmOptions::btnOkClick);
    connect(btnHighContrast, &QPushButton::clicked, this, &TfrmOptions::btnHighContrastClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmOptions::btnCancelClick);
    connect(btnGeneralDefaults, &QPushButton::clicked, this,
            &TfrmOptions::btnGeneralDefaultsClick);
    connect(btnControlsDefaults, &QPushButton::clicked, this,
            &TfrmOptions::btnControlsDefaultsClick);

    pgcOptions->setCurrentIndex(0);
}

std::string TfrmOptions::GetKeyName(uint16_t code) const {
    if (code >= 'A' && code <= 'Z') {
        return std::string(1, static_cast<char>(code));
    }
    for (const TNamedKey& key : kNamedKeys) {
        if (key.Code != code) {
            continue;
        }
        const std::string entry = EntryName(key.Entry);
        for (const std::string& line : KeyNames) {
            const auto equals = line.find('=');
            const std::string name = line.substr(0, equals);
            if (SameTextIgnoringCase(name, entry)) {
                return equals == std::string::npos ? std::string() : line.substr(equals + 1);
            }
        }
        return std::string();
    }
    return std::string();
}

void TfrmOptions::ListLanguagePacks() {
    cmbLanguages->clear();
    LanguageFiles.clear();
    for (const TPackLocation& pack : FindLanguagePacks()) {
        cmbLanguages->addItem(ToQString(pack.LanguageName));
        LanguageFiles.push_back(pack.FileName);
    }
}

void TfrmOptions::ShowKeyNames() {
    for (TKeyBox* box : {edtLeft, edtRight, edtUp, edtDown, edtDrop}) {
        if (box->Code != 0) {
            box->setText(ToQString(GetKeyName(box->Code)));
        }
    }
}

void TfrmOptions::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TfrmOptions::FormShow() {
    ListLanguagePacks();
    ShowGeneral(Options);
    ShowControls(Options);
    // The focus starts on the pages, never in a key box: entering a box clears its key.
    pgcOptions->setFocus();
}

void TfrmOptions::ShowGeneral(const TOptionValues& values) {
    cmbGameServer->setCurrentIndex(-1);
    for (int index = 0; index < cmbGameServer->count(); ++index) {
        if (SameTextIgnoringCase(ToBytes(cmbGameServer->itemText(index)), values.GameServer)) {
            cmbGameServer->setCurrentIndex(index);
            break;
        }
    }

    cmbLanguages->setCurrentIndex(-1);
    for (std::size_t index = 0; index < LanguageFiles.size(); ++index) {
        if (SameTextIgnoringCase(LanguageFiles[index], values.LanguageFile)) {
            cmbLanguages->setCurrentIndex(static_cast<int>(index));
            break;
        }
    }

    chkAutoUpdate->setChecked(values.AutoUpdate);
    chkInviteCodes->setChecked(values.InviteCodes);
    chkPortMapping->setChecked(values.PortMapping);
    chkLandingPreview->setChecked(values.LandingPreview);
    chkSymbols->setChecked(values.SymbolsOnTiles);
    chkSound->setChecked(values.Sound);
    sldVolume->setValue(values.SoundVolume);
    chkSpeak->setChecked(values.SpeakAloud);
    chkColumnTones->setChecked(values.ColumnTones);
    sldSpeechRate->setValue(values.SpeechRate);

    pnlBackColor->SetColor(values.BackgroundColor);
    pnlPlayerColor->SetColor(values.PlayerColor);
    pnlBorderColor->SetColor(values.BorderColor);
    pnlTextColor->SetColor(values.TextColor);
}

void TfrmOptions::ShowControls(const TOptionValues& values) {
    if (values.UseTheMouse && values.UseTheKeyboard) {
        cmbControls->setCurrentIndex(0);
    } else if (values.UseTheMouse) {
        cmbControls->setCurrentIndex(1);
    } else {
        cmbControls->setCurrentIndex(2);
    }

    const std::array<std::pair<TKeyBox*, uint16_t>, 5> boxes = {{
        {edtLeft, values.ControlLeft},
        {edtRight, values.ControlRight},
        {edtUp, values.ControlUp},
        {edtDown, values.ControlDown},
        {edtDrop, values.ControlDrop},
    }};
    for (const auto& [box, code] : boxes) {
        box->setText(ToQString(GetKeyName(code)));
        box->Code = code;
        box->Previous = code;
    }
}

void TfrmOptions::btnGeneralDefaultsClick() {
    ShowGeneral(TOptionValues{});
}

void TfrmOptions::btnControlsDefaultsClick() {
    ShowControls(TOptionValues{});
}

QString TfrmOptions::KeyTakenBy(const TKeyBox* box, uint16_t code) const {
    const std::pair<const TKeyBox*, const QLabel*> controls[] = {
        {edtLeft, lblLeft}, {edtRight, lblRight}, {edtUp, lblUp},
        {edtDown, lblDown}, {edtDrop, lblDrop},
    };
    for (const auto& [other, label] : controls) {
        if (other != box && other->Code == code) {
            QString caption = label->text();
            if (caption.endsWith(QLatin1Char(':'))) {
                caption.chop(1);
            }
            return caption.trimmed();
        }
    }
    return QString();
}

TKeyBox* TfrmOptions::KeyBoxOf(QObject* object) const {
    for (TKeyBox* box : {edtLeft, edtRight, edtUp, edtDown, edtDrop}) {
        if (box == object) {
            return box;
        }
    }
    return nullptr;
}

TColorSwatch* TfrmOptions::SwatchOf(QObject* object) const {
    for (TColorSwatch* swatch : {pnlBackColor, pnlPlayerColor, pnlBorderColor, pnlTextColor}) {
        if (swatch == object) {
            return swatch;
        }
    }
    return nullptr;
}

bool TfrmOptions::eventFilter(QObject* watched, QEvent* event) {
    if (TKeyBox* box = KeyBoxOf(watched)) {
        switch (event->type()) {
        case QEvent::FocusIn:
            edtControlEnter(box);
            break;
        case QEvent::FocusOut:
            edtControlExit(box, static_cast<QFocusEvent*>(event)->reason());
            break;
        case QEvent::MouseButtonDblClick:
            edtControlDblClick(box);
            break;
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat()) {
                edtControlKeyUp(box, VirtualKeyFromQt(key->key(), key->modifiers()));
            }
            break;
        }
        default:
            break;
        }
    } else if (TColorSwatch* swatch = SwatchOf(watched)) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The swatch with the focus wears a plain, thicker edge.
            const bool focused = event->type() == QEvent::FocusIn;
            swatch->setFrameStyle(focused ? QFrame::Box | QFrame::Plain
                                          : QFrame::Panel | QFrame::Sunken);
            swatch->setLineWidth(focused ? 2 : 1);
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                pnlColorClick(swatch);
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && swatch->rect().contains(mouse->pos())) {
                pnlColorClick(swatch);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmOptions::pnlColorClick(TColorSwatch* swatch) {
    // Made at its first use: building the chooser costs more than the rest of the dialog,
    // and nothing needs it before a colour box is clicked.
    if (ColorDialog == nullptr) {
        ColorDialog = new QColorDialog(this);
        ColorDialog->setObjectName(QStringLiteral("ColorDialog"));
        // Qt's own chooser always shows the custom colours; the desktop's may hide them.
        ColorDialog->setOption(QColorDialog::DontUseNativeDialog);
    }
    // The chooser opens at the colour the swatch shows.
    ColorDialog->setCurrentColor(ResolveColor(swatch->Color(), QGuiApplication::palette()));
    if (ColorDialog->exec() != QDialog::Accepted) {
        return;
    }
    swatch->SetColor(ColorValueOf(ColorDialog->selectedColor()));
}

void TfrmOptions::btnHighContrastClick() {
    pnlBackColor->SetColor(kHighContrastBackground);
    pnlPlayerColor->SetColor(kHighContrastPlayer);
    pnlBorderColor->SetColor(kHighContrastBorder);
    pnlTextColor->SetColor(kHighContrastText);
}

void TfrmOptions::edtControlEnter(TKeyBox* box) {
    if (box->Code != 0) {
        box->Previous = box->Code;
    }
    box->Code = 0;
    box->setText(QString::fromLatin1(kWaitingText));
}

void TfrmOptions::edtControlExit(TKeyBox* box, Qt::FocusReason reason) {
    if (box->Code != 0) {
        return;
    }
    // Tab and Shift+Tab leave a waiting box: it keeps the key it had.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
        box->Code = box->Previous;
        box->setText(ToQString(GetKeyName(box->Code)));
        return;
    }
    // Otherwise a waiting box keeps the focus until it gets a key. Losing the focus to another
    // window, to a popup, or because its page was hidden is not leaving it.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
        !box->isVisible()) {
        return;
    }
    box->setFocus(Qt::OtherFocusReason);
}

void TfrmOptions::edtControlDblClick(TKeyBox* box) {
    edtControlEnter(box);
}

void TfrmOptions::edtControlKeyUp(TKeyBox* box, uint16_t code) {
    if (box->Code != 0) {
        return;
    }
    const std::string name = GetKeyName(code);
    if (name.empty()) {
        return;
    }
    // One key, one control: a key that another control has would make one move impossible.
    const QString owner = KeyTakenBy(box, code);
    if (!owner.isEmpty()) {
        ShowError(8, ToBytes(owner));
        return; // still waiting for another key
    }
    box->setText(ToQString(name));
    box->Code = code;
    box->Previous = code;
}

void TfrmOptions::btnOkClick() {
    const int language = cmbLanguages->currentIndex();
    if (language >= 0 && static_cast<std::size_t>(language) < LanguageFiles.size()) {
        Options.LanguageFile = LanguageFiles[static_cast<std::size_t>(language)];
    }
    // With no matching server in the list, the address in use stays.
    if (cmbGameServer->currentIndex() >= 0) {
        Options.GameServer = ToBytes(cmbGameServer->currentText());
    }
    Options.AutoUpdate = chkAutoUpdate->isChecked();
    Options.InviteCodes = chkInviteCodes->isChecked();
    Options.PortMapping = chkPortMapping->isChecked();
    Options.SymbolsOnTiles = chkSymbols->isChecked();
    Options.Sound = chkSound->isChecked();
    Options.SoundVolume = sldVolume->value();
    Options.SpeakAloud = chkSpeak->isChecked();
    Options.ColumnTones = chkColumnTones->isChecked();
    Options.SpeechRate = sldSpeechRate->value();
    Options.BackgroundColor = pnlBackColor->Color();
    Options.BorderColor = pnlBorderColor->Color();
    Options.PlayerColor = pnlPlayerColor->Color();
    Options.TextColor = pnlTextColor->Color();
    const int controls = cmbControls->currentIndex();
    Options.UseTheMouse = controls == 0 || controls == 1;
    Options.UseTheKeyboard = controls == 0 || controls == 2;
    // A box still waiting for its key keeps the one it had: no move is left without a key.
    const auto keyOf = [](const TKeyBox* box) { return box->Code != 0 ? box->Code : box->Previous; };
    Options.ControlLeft = keyOf(edtLeft);
    Options.ControlRight = keyOf(edtRight);
    Options.ControlUp = keyOf(edtUp);
    Options.ControlDown = keyOf(edtDown);
    Options.ControlDrop = keyOf(edtDrop);
    Options.LandingPreview = chkLandingPreview->isChecked();
    accept();
}

void TfrmOptions::btnCancelClick() {
    reject();
}
