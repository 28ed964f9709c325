#pragma once
// The surface the board is shown on: it paints the main window's off-screen frame in one copy
// and hands pointer movement and button releases, in frame pixels, to its owner.

#include <QWidget>
#include <functional>

class QImage;

class TPaintBox : public QWidget {
    Q_OBJECT

  public:
    explicit TPaintBox(const QImage& frame, QWidget* parent = nullptr);

    std::function<void(int x, int y)> OnMouseMove;
    std::function<void(Qt::MouseButton button, int x, int y)> OnMouseUp;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    const QImage& FFrame;
};
