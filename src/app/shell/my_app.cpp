#include "app/shell/my_app.h"

#include "app/shell/file_open_state.h"
#include "app/shell/floating_notices.h"
#include "app/shell/login_page.h"
#include "app/shell/navigator.h"
#include "app/shell/theme.h"
#include "app/shell/unopened_page.h"
#include "core/notify/notice_host.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

MyApp::MyApp(QWidget* rootPage, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("myApp"));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        Theme::installLocale(*app);
        Theme::apply(*app);
    }
    setLocale(QLocale(QLocale::Chinese, QLocale::China));
    setWindowTitle(kTitle);
    resize(kDesignSize);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    m_nav = new Navigator(this);
    col->addWidget(m_nav);
    m_notices = new FloatingNoticeHost(this);
    // Core services show floating notices through this host from now on.
    NoticeHost::setHost(m_notices);
    s_instance = this;

    m_nav->open(rootPage ? rootPage : new LoginPage);

    // The station's file stopped opening while the window showed other screens (the closing
    // open of a restore or a reset failed): the not-serving page takes their place, as at a
    // start. After the signal has been handled, not inside the call that failed.
    connect(&FileOpenState::instance(), &FileOpenState::changed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (!FileOpenState::instance().isOpen() && !qobject_cast<UnopenedPage*>(m_nav->top()))
                m_nav->resetTo(new UnopenedPage);
        });
    });
}

MyApp::~MyApp()
{
    if (NoticeHost::host() == m_notices)
        NoticeHost::setHost(nullptr);
}

bool MyApp::fitsDesignSize(const QSize& available)
{
    return available.width() >= kDesignSize.width()
        && available.height() >= kDesignSize.height() + kTitleBarAllowance;
}

void MyApp::fitToScreen(QScreen* screen)
{
    if (!screen)
        screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    if (!fitsDesignSize(available.size())) {
        // The geometry too, for window systems that ignore the maximised state.
        setGeometry(available);
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMaximized);
    QRect frame(QPoint(0, 0), kDesignSize);
    frame.moveCenter(available.center());
    setGeometry(frame);
}

Navigator* MyApp::navKey()
{
    return s_instance ? s_instance->m_nav : nullptr;
}

MyApp* MyApp::instance()
{
    return s_instance.data();
}
