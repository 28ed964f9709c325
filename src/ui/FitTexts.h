#pragma once
// The dialogs place their controls at fixed spots designed for English text. After a
// language is applied, FitToTexts widens a dialog so that every caption fits: the horizontal
// place and width of every control grow by one factor (columns stay aligned and the layout
// keeps its look), and the dialog grows with them, far enough for its title too. It always
// starts again from the designed layout, so a shorter language brings the dialog back.
// A dialog placed by a Qt layout is only brought to the size its layout asks for (and the
// width of its title): its layout already makes room for every caption.

#include <QPushButton>

class QWidget;

void FitToTexts(QWidget* dialog);

// The width a control needs to show its caption whole: a push button its text and the style's
// margins (not the style's smallest button), a check box or label its size hint; 0 for other
// controls and empty captions. Word-wrapped labels are measured by CaptionFits instead.
int CaptionWidth(const QWidget* control);
// Whether the control's caption fits a place of that size.
bool CaptionFits(const QWidget* control, int width, int height);

// The width the window manager needs to show a window title whole: the text in a title bar
// font plus room for the icon and the buttons.
int TitleWidth(const QWidget* window);

// A push button for dialogs that Qt layouts place: it asks its layout for the width
// CaptionWidth measures (its text with the style's margins on both sides), never less than
// a plain push button asks for.
class TCaptionButton : public QPushButton {
  public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
