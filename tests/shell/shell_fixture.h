#pragma once

// Shared set-up of the shell's screen tests: a temporary station (files, preferences,
// a fixed clock, a seeded database) and small helpers that drive widgets by object name.

#include "app/shell/floating_notices.h"
#include "app/shell/login_page.h"
#include "app/shell/my_app.h"
#include "app/shell/navigator.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/platform/app_paths.h"
#include "core/platform/clock.h"
#include "core/platform/prefs.h"
#include "core/server/api_server.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace shellfx
{

inline const QDateTime kNow = QDateTime(QDate(2026, 12, 14), QTime(12, 0, 0));

// A fresh station root: files, preferences and the database in a temporary folder.
struct Station {
    QTemporaryDir dir;

    explicit Station(bool withDatabase = true, const QString& mode = QStringLiteral("standalone"))
    {
        DBHelper::closeDb();
        AppPaths::setRoot(dir.path());
        Prefs::setStorePath(dir.filePath(QStringLiteral("prefs.ini")));
        Clock::setNow(kNow);
        Prefs::setString(QStringLiteral("server_mode"), mode);
        ApiClient::setMode(mode);
        // The home screen starts the station's server: keep it on a loopback ephemeral port.
        ApiServer::setPortForTest(0);
        ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
        if (withDatabase) {
            initDesktopDb();
            DBHelper::init();
        }
    }
    ~Station()
    {
        DBHelper::closeDb();
        ApiClient::setMode(QStringLiteral("standalone"));
        ApiClient::setServerUrl({});
        Clock::reset();
        Prefs::setStorePath({}); // written now, into the folder before it goes, not at exit
    }
};

template <typename T = QWidget> T* find(QWidget* root, const QString& name)
{
    T* w = root->findChild<T*>(name);
    if (!w)
        qWarning("no widget named %s", qPrintable(name));
    return w;
}

// Types the text key by key (QTest::keyClicks knows only ASCII keys).
inline void typeInto(QWidget* root, const QString& name, const QString& text)
{
    auto* edit = find<QLineEdit>(root, name);
    edit->clear();
    edit->setFocus();
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(edit, &release);
    }
}

inline void click(QWidget* root, const QString& name)
{
    auto* w = find<QAbstractButton>(root, name);
    QVERIFY2(w && w->isEnabled() && w->isVisible(), qPrintable(name));
    QTest::mouseClick(w, Qt::LeftButton);
}

// The window with its login page, once the page has loaded its employee list.
struct Window {
    std::unique_ptr<MyApp> app;
    LoginPage* login = nullptr;

    Window()
    {
        app = std::make_unique<MyApp>();
        app->resize(1100, 760);
        app->show();
        login = qobject_cast<LoginPage*>(app->navigator()->top());
        QSignalSpy loaded(login, &LoginPage::employeesLoaded);
        QVERIFY(loaded.wait(10000));
    }
    Navigator* nav() const { return app->navigator(); }
    FloatingNoticeHost* notices() const { return app->notices(); }
    QString lastNotice() const
    {
        const auto& r = notices()->records();
        return r.isEmpty() ? QString() : r.last().message;
    }
    QString topName() const { return nav()->top() ? nav()->top()->objectName() : QString(); }

    // Types the two fields and presses the login button; waits until the attempt is over.
    void login_(const QString& user, const QString& password)
    {
        typeInto(login, QStringLiteral("login_user"), user);
        typeInto(login, QStringLiteral("login_password"), password);
        const qsizetype notices = this->notices()->records().size();
        QPointer<LoginPage> page(login);
        click(login, QStringLiteral("login_button"));
        QTRY_VERIFY_WITH_TIMEOUT(!page
                || (!page->isBusy()
                    && (topName() != QLatin1String("login_page")
                        || this->notices()->records().size() > notices)),
            20000);
    }
};

} // namespace shellfx
