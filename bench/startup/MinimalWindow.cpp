// The peer of the start-up benchmark: the smallest Qt Widgets program that shows a
// frameless 1280 x 720 window at the top-left corner, as the launcher's window is.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 1280, 720);
    window.show();
    return app.exec();
}
