#include "PaintBox.h"

#include "UiLog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <cmath>

namespace {

// The designed frame pixel under the pointer; positions may carry fractions on scaled
// screens and at a zoom.
QPoint framePixel(const QMouseEvent* event, double zoom) {
    const QPointF at = event->position() / zoom;
    return QPoint(qFloor(at.x()), qFloor(at.y()));
}

// The board as screen readers see it: a canvas whose name says what it is, whose description
// is the whole state of the game and whose value is the latest announcement.
class TBoardAccessible final : public QAccessibleWidget {
  public:
    explicit TBoardAccessible(TPaintBox* box) : QAccessibleWidget(box, QAccessible::Canvas) {}

    QString text(QAccessible::Text kind) const override {
        const auto* box = static_cast<const TPaintBox*>(widget());
        switch (kind) {
        case QAccessible::Name:
            return box->AccessibleName;
        case QAccessible::Description:
            return box->OnDescribe ? box->OnDescribe() : QString();
        case QAccessible::Value:
            return box->Announcement();
        default:
            return QAccessibleWidget::text(kind);
        }
    }
};

QAccessibleInterface* BoardAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("TPaintBox") && object != nullptr && object->isWidgetType()) {
        return new TBoardAccessible(static_cast<TPaintBox*>(object));
    }
    return nullptr;
}

} // namespace

void InstallBoardAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(BoardAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void TPaintBox::Announce(const QString& text) {
    FAnnouncement = text;
    QAccessibleValueChangeEvent changed(this, text);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TPaintBox::DescriptionChanged() {
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

TPaintBox::TPaintBox(const QImage& frame, QWidget* parent) : QWidget(parent), FFrame(frame) {
    setObjectName(QStringLiteral("PaintBox"));
    setMouseTracking(true); // movement without a pressed button steers the block
    // The frame covers every pixel; nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    InstallBoardAccessibility();
}

void TPaintBox::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    if (FFrame.isNull() || width() <= 0) {
        return;
    }
    QPainter painter(this);
    // Drawn at the widget's size: one frame pixel to one device pixel when the frame was drawn
    // for this zoom and screen, smoothly scaled up or down otherwise (a window the player
    // sized shows the board between the artwork's scales).
    const double devicePixels = painter.device()->devicePixelRatioF();
    if (std::abs(FFrame.width() - width() * devicePixels) >= 0.5 ||
        std::abs(FFrame.height() - height() * devicePixels) >= 0.5) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    painter.drawImage(QRectF(rect()), FFrame, QRectF(FFrame.rect()));
    if (!FFirstFrameShown) {
        FFirstFrameShown = true;
        qCDebug(lcUi) << "first frame shown";
        if (OnFirstFrameShown) {
            OnFirstFrameShown();
        }
    }
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) {
        const QPoint at = framePixel(event, FZoom);
        OnMouseMove(at.x(), at.y());
    }
    QWidget::mouseMoveEvent(event);
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) {
        const QPoint at = framePixel(event, FZoom);
        OnMouseUp(event->button(), at.x(), at.y());
    }
    QWidget::mouseReleaseEvent(event);
}
