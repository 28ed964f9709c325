#include "PaintBox.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

namespace {

// The frame pixel under the pointer; positions may carry fractions on scaled screens.
QPoint framePixel(const QMouseEvent* event) {
    const QPointF at = event->position();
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
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), FFrame);
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) {
        const QPoint at = framePixel(event);
        OnMouseMove(at.x(), at.y());
    }
    QWidget::mouseMoveEvent(event);
}

void TPaintBox::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) {
        const QPoint at = framePixel(event);
        OnMouseUp(event->button(), at.x(), at.y());
    }
    QWidget::mouseReleaseEvent(event);
}
