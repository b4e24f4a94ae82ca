#include "services/db_helper.h"

#include <QApplication>
#include <QMainWindow>
#include <iostream>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvanta"));
    QApplication::setApplicationDisplayName(QStringLiteral("拓岚饭店管理系统"));

    // Open (create, upgrade) the station's database; a failure is reported and the window
    // still opens.
    try {
        initDesktopDb();
        DBHelper::init();
    } catch (const std::exception& e) {
        std::cerr << "[BOOT] init-warn " << e.what() << std::endl;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("拓岚饭店管理系统"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
