#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvanta"));
    QApplication::setApplicationDisplayName(QStringLiteral("拓岚饭店管理系统"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("拓岚饭店管理系统"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
