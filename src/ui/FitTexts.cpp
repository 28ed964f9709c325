/*
 * Widens a dialog until its captions and title fit, whatever language they are in. A dialog with a
 * layout is resized to what that layout asks for. One whose controls sit at fixed places is
 * stretched sideways by a single factor, the smallest step at which the title and each caption
 * fit, up to a limit. Places are always computed from the designed geometry, kept as a property on
 * each widget, so fitting again after a change of texts starts afresh instead of adding to the
 * last growth.
 */
#include "FitTexts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStackedWidget>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr const char* kDesigned = "tintafallDesignedGeometry";
// Room a title bar takes besides the title: icon, three buttons, margins.
constexpr int kTitleBarReserve = 110;
// A dialog never grows beyond twice its designed width.
constexpr double kMostGrowth = 2.0;

// The controls the dialog placed itself: named by its code, not a window of their own, not
// a page a tab widget places, not one of Qt's inner parts.
std::vector<QWidget*> PlacedControls(QWidget* dialog) {
    // The search is recursive, so containers and the controls inside them are both listed.
    // Geometry is relative to the parent, so scaling both by the same factor keeps them aligned.
    std::vector<QWidget*> controls;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || widget->isWindow() ||
            qobject_cast<QStackedWidget*>(widget->parentWidget()) != nullptr) {
            continue;
        }
        // Inside a control of Qt's own making (a window of its own like the colour chooser).
        bool inOwnWindow = false;
        for (QWidget* up = widget->parentWidget(); up != nullptr && up != dialog;
             up = up->parentWidget()) {
            inOwnWindow = inOwnWindow || up->isWindow();
        }
        if (!inOwnWindow) {
            controls.push_back(widget);
        }
    }
    return controls;
}

// The first call fixes the baseline, so it must come before anything stretches the widget; later
// calls ignore the current geometry.
QRect Designed(QWidget* widget) {
    const QVariant stored = widget->property(kDesigned);
    if (stored.isValid()) {
        return stored.toRect();
    }
    const QRect now = widget->geometry();
    widget->setProperty(kDesigned, now);
    return now;
}

int Scaled(int length, double factor) {
    return int(std::lround(length * factor));
}

} // namespace

int CaptionWidth(const QWidget* control) {
    // Must be tested before QAbstractButton, which a push button also is: that branch asks for
    // sizeHint(), and TCaptionButton::sizeHint() calls back here, which would never end.
    if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        if (button->text().isEmpty()) {
            return 0;
        }
        // "&&" shows one ampersand; a single "&" marks the access key and shows nothing.
        QString shown = button->text();
        // The pairs are parked as a control character while single ampersands are removed: "Save
        // && E&xit" is measured as "Save & Exit".
        shown.replace(QLatin1String("&&"), QStringLiteral("\x01"));
        shown.remove(QLatin1Char('&'));
        shown.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        const QStyle* style = button->style();
        return button->fontMetrics().horizontalAdvance(shown) +
               2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
               2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
        return button->text().isEmpty() ? 0 : button->sizeHint().width();
    }
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        return label->text().isEmpty() ? 0 : label->sizeHint().width();
    }
    return 0;
}

QSize TCaptionButton::sizeHint() const {
    QSize size = QPushButton::sizeHint();
    size.setWidth(std::max(size.width(), CaptionWidth(this)));
    return size;
}

QSize TCaptionButton::minimumSizeHint() const {
    QSize size = QPushButton::minimumSizeHint();
    size.setWidth(std::max(size.width(), CaptionWidth(this)));
    return size;
}

bool CaptionFits(const QWidget* control, int width, int height) {
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        // Only a wrapped label can trade width for height, so it is the one case where the height
        // decides.
        if (label->wordWrap() && !label->text().isEmpty()) {
            return label->heightForWidth(width) <= height;
        }
    }
    return CaptionWidth(control) <= width;
}

int TitleWidth(const QWidget* window) {
    QFont font = QApplication::font();
    font.setBold(true);
    // A font sized in pixels reports -1 points; the lower bound of 9 covers that too.
    font.setPointSizeF(std::max(9.0, font.pointSizeF()));
    return QFontMetrics(font).horizontalAdvance(window->windowTitle()) + kTitleBarReserve;
}

void FitToTexts(QWidget* dialog) {
    if (dialog == nullptr) {
        return;
    }
    // A dialog its layout places needs no widening: it takes the size its texts ask for, wide
    // enough for its title too while its screen has the room.
    if (QLayout* layout = dialog->layout(); layout != nullptr) {
        layout->activate();
        QSize size = dialog->sizeHint().expandedTo(dialog->minimumSizeHint());
        int widest = TitleWidth(dialog);
        if (const QScreen* screen = dialog->screen(); screen != nullptr) {
            // The screen limits only the width wanted for the title; a wider size hint still wins
            // below.
            widest = std::min(widest, screen->availableGeometry().width());
        }
        size.setWidth(std::max(size.width(), widest));
        // Wrapped texts need a height that depends on the width, so it is asked for once the width
        // is final.
        if (layout->hasHeightForWidth()) {
            size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
        }
        dialog->resize(size);
        return;
    }
    const std::vector<QWidget*> controls = PlacedControls(dialog);
    QVariant storedSize = dialog->property(kDesigned);
    if (!storedSize.isValid()) {
        dialog->setProperty(kDesigned, QRect(QPoint(0, 0), dialog->size()));
        storedSize = dialog->property(kDesigned);
    }
    const QSize designedSize = storedSize.toRect().size();
    // Every place is recorded before the dialog or a control is resized, so no stretched geometry
    // can become a baseline.
    for (QWidget* control : controls) {
        Designed(control);
    }

    double factor = std::max(1.0, double(TitleWidth(dialog)) / designedSize.width());
    for (QWidget* control : controls) {
        const QRect place = Designed(control);
        // Zero times any factor stays zero, so such a control would drive the factor to its limit
        // for nothing.
        if (place.width() <= 0) {
            continue;
        }
        // The factor carries over from control to control and only rises here. With a designed
        // width of 80 and a caption needing 100, it climbs from 1.0 to 1.26: 1.24 gives 99, 1.26
        // gives 101.
        while (factor < kMostGrowth &&
               !CaptionFits(control, Scaled(place.width(), factor), place.height())) {
            factor += 0.02;
        }
    }
    // The title alone can ask for more than the limit, and the last step can overshoot it.
    factor = std::min(factor, kMostGrowth);

    dialog->setFixedSize(Scaled(designedSize.width(), factor), designedSize.height());
    for (QWidget* control : controls) {
        const QRect place = Designed(control);
        const QRect grown(Scaled(place.x(), factor), place.y(), Scaled(place.width(), factor),
                          place.height());
        // setGeometry() keeps within the minimum and maximum sizes, so a fixed width has to be
        // raised first or the control would stay narrow.
        if (control->minimumWidth() == control->maximumWidth() && control->minimumWidth() > 0) {
            control->setFixedWidth(grown.width());
        }
        control->setGeometry(grown);
    }
}
