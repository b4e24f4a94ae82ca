#pragma once

#include <QPointer>
#include <QWidget>

class Navigator;
class FloatingNoticeHost;

// The application root: the window "拓岚饭店管理系统" with the theme, the Chinese locale,
// the navigator and the floating-notice host. Its first page is the login screen.
class MyApp : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("拓岚饭店管理系统");

    // rootPage: the first page; the login screen when null.
    explicit MyApp(QWidget* rootPage = nullptr, QWidget* parent = nullptr);
    ~MyApp() override;

    Navigator* navigator() const { return m_nav; }
    FloatingNoticeHost* notices() const { return m_notices; }

    // The navigator of the current root, for services that open pages (null before the
    // window is built).
    static Navigator* navKey();
    static MyApp* instance();

private:
    Navigator* m_nav = nullptr;
    FloatingNoticeHost* m_notices = nullptr;
    static inline QPointer<MyApp> s_instance;
};
