#pragma once
// The surface the board is shown on: it paints the main window's off-screen frame in one copy
// and hands pointer movement and button releases, in the frame's designed pixels, to its
// owner. The frame may hold more pixels than the widget (zoom, high-resolution screens).

#include <QWidget>
#include <functional>

class QImage;

// Makes screen readers use the board's own accessible interface for every TPaintBox.
void InstallBoardAccessibility();

class TPaintBox : public QWidget {
    Q_OBJECT

  public:
    explicit TPaintBox(const QImage& frame, QWidget* parent = nullptr);

    // The frame's designed pixels per widget pixel; pointer positions are handed on in
    // designed pixels at every zoom.
    void SetZoom(double zoom) { FZoom = zoom; }

    // Screen readers: the board's name and state, read through the accessible interface that
    // InstallBoardAccessibility registers, and the latest announcement.
    std::function<QString()> OnDescribe;
    QString AccessibleName;
    QString Announcement() const { return FAnnouncement; }
    // Says text at once: it becomes the board's value, and screen readers are told.
    void Announce(const QString& text);
    // Tells screen readers that the board's state changed.
    void DescriptionChanged();

    std::function<void(int x, int y)> OnMouseMove;
    std::function<void(Qt::MouseButton button, int x, int y)> OnMouseUp;
    // Once, when the first frame has been painted: what may wait until the window shows.
    std::function<void()> OnFirstFrameShown;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    const QImage& FFrame;
    double FZoom = 1.0;
    QString FAnnouncement;
    bool FFirstFrameShown = false;
};
