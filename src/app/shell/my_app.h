#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

class Navigator;
class QScreen;
class FloatingNoticeHost;

// The application root: the window "拓岚饭店管理系统" with the theme, the Chinese locale,
// the navigator and the floating-notice host. Its first page is the login screen.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("拓岚饭店管理系统");
    // The size the screens are laid out for, and the room a title bar takes above it.
    static constexpr QSize kDesignSize { 1280, 800 };
    static constexpr int kTitleBarAllowance = 40;

    // rootPage: the first page; the login screen when null.
    explicit MyApp(QWidget* rootPage = nullptr, QWidget* parent = nullptr);
    ~MyApp() override;

    Navigator* navigator() const { return m_nav; }

    // Fits the window to the available area of `screen` (the window's own, else the primary
    // one) before it is shown: the design size centred where it fits with its title bar,
    // otherwise the whole available area, maximised, so nothing lies below the screen's edge.
    void fitToScreen(QScreen* screen = nullptr);
    static bool fitsDesignSize(const QSize& available);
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
