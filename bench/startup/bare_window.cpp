// The yardstick of the start-up measurement: a bare Qt window with a menu bar and a central
// widget of the game window's size, which says when it has drawn its first frame, exactly as
// the game does (debug message of "tintafall.ui").

#include <QApplication>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QWidget>

namespace {

Q_LOGGING_CATEGORY(lcBare, "tintafall.ui", QtInfoMsg)

class TSurface : public QWidget {
  public:
    TSurface() { setFixedSize(397, 284); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        if (!FShown) {
            FShown = true;
            qCDebug(lcBare) << "first frame shown";
        }
    }

  private:
    bool FShown = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    for (const char* title : {"&Game", "&View", "&Help"}) {
        QMenu* menu = window.menuBar()->addMenu(QString::fromLatin1(title));
        menu->addAction(QStringLiteral("&First"));
        menu->addAction(QStringLiteral("&Second"));
    }
    window.setCentralWidget(new TSurface);
    window.show();
    return application.exec();
}
