#pragma once

// Shared by the employee and stock screen tests: the screen opened in a window, driven by
// object names, with the notices it showed; and the real main station on 127.0.0.1 for the
// client road.

#include "../client/fake_main_station.h"
#include "../shell/shell_fixture.h"
#include "../shots.h"
#include "../waits.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QLabel>

namespace peoplefx
{

template <typename Page> struct Screen {
    std::unique_ptr<MyApp> app;
    Page* page = nullptr;

    Screen()
    {
        app = std::make_unique<MyApp>(new Page);
        app->resize(1000, 760);
        app->show();
        page = qobject_cast<Page*>(app->navigator()->top());
        QVERIFY(page);
        settle();
    }
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), kSlowWaitMs); }
    template <typename T = QWidget> T* w(const QString& name) const
    {
        return page->template findChild<T*>(name);
    }
    // The open dialog of that name (a closed one may wait for its deletion).
    QDialog* dialog(const QString& name) const
    {
        for (QDialog* d : page->template findChildren<QDialog*>(name))
            if (d->isVisible())
                return d;
        return nullptr;
    }
    void action(const QString& name)
    {
        auto* a = page->template findChild<QAction*>(name);
        QVERIFY2(a, qPrintable(name));
        a->trigger();
    }
    void press(QWidget* root, const QString& name)
    {
        auto* b = root->findChild<QAbstractButton*>(name);
        QVERIFY2(b && b->isEnabled(), qPrintable(name));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
    QString lastNotice() const { return notices().isEmpty() ? QString() : notices().last(); }
    NoticeKind lastKind() const { return app->notices()->records().last().kind; }
};

using shots::shot;

// The station's own server on an ephemeral loopback port, with this station as its client.
struct RealMainStation {
    explicit RealMainStation(const QString& root)
    {
        QDir(root).mkpath(QStringLiteral("config"));
        ApiServer::resetForTest();
        ApiServer::setPortForTest(0);
        ApiServer::setListenAddressForTest(QHostAddress::LocalHost);
        ApiServer::setInterfacesForTest(QList<QHostAddress> { QHostAddress::LocalHost });
        ApiServer::setRateLimitForTest(0);
        started = QCoro::waitFor(ApiServer::start());
        ApiClient::setTimeScaleForTests(0.01);
        ApiClient::setMode(QStringLiteral("client"));
        ApiClient::setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(ApiServer::boundPort()));
        ApiClient::setAuthToken(ApiServer::adminTokenForTest());
    }
    ~RealMainStation()
    {
        ApiServer::resetForTest();
        ApiClient::setTimeScaleForTests(1.0);
    }
    bool started = false;
};

} // namespace peoplefx
