#include "PaintBox.h"

#include "UiLog.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

namespace {

// The designed frame pixel under the pointer; positions may carry fractions on scaled
// screens and at a zoom.
QPoint framePixel(const QMouseEvent* event, double zoom) {
    const QPointF at = event->position() / zoom;
    return QPoint(qFloor(at.x()), qFloor(at.y()));
}

} // namespace

TPaintBox::TPaintBox(const QImage& frame, QWidget* parent) : QWidget(parent), FFrame(frame) {
    setObjectName(QStringLiteral("PaintBox"));
    setMouseTracking(true); // movement without a pressed button steers the block
    // The frame covers every pixel; nothing needs erasing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaintBox::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    if (FFrame.isNull()) {
        return;
    }
    QPainter painter(this);
    // Drawn at the widget's size: one frame pixel to one device pixel when the frame was drawn
    // for this zoom and screen, smoothly scaled otherwise.
    QImage shown = FFrame;
    shown.setDevicePixelRatio(double(FFrame.width()) / width());
    if (shown.devicePixelRatio() != painter.device()->devicePixelRatioF()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    painter.drawImage(QPoint(0, 0), shown);
    if (!FFirstFrameShown) {
        FFirstFrameShown = true;
        qCDebug(lcUi) << "first frame shown";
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
