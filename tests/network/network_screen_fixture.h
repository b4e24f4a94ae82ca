/*
 * Puts the network page into a shown application window and lets tests read labels, press buttons
 * and search notices through object names. Building a Screen waits for the page to load, so the
 * station, preferences and overrides must be set up first. Widgets are looked up afresh on each
 * call, so tiles rebuilt by a refresh are found again. The picture functions do nothing until a
 * folder is set, and a separate function scripts the answer of the hostname command.
 */
#pragma once

// The network screen offscreen over a temporary station, driven by object names.

#include "../shell/shell_fixture.h"
#include "app/network/network_config_page.h"
#include "core/network/network_info.h"
#include "core/platform/process_runner.h"
#include "tunnel_fixture.h"

#include <QAbstractButton>
#include <QLabel>

namespace netfx
{
using namespace shellfx;

// "-shots <folder>": where pictures of the screen are saved (none when empty).
inline QString& shotsDir()
{
    static QString dir;
    return dir;
}

struct Screen {
    std::unique_ptr<MyApp> app;
    NetworkConfigPage* page = nullptr;

    Screen()
    {
        auto* p = new NetworkConfigPage;
        app = std::make_unique<MyApp>(p);
        app->resize(720, 1500);
        app->show();
        page = p;
        // The load must still be running here: a signal sent before the spy exists is not counted,
        // and the wait would use up its 20 seconds.
        QSignalSpy loaded(page, &NetworkConfigPage::loadFinished);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() > 0, 20000);
        QTest::qWait(20); // widgets added during the load are shown on the next turns
    }
    QString text(const QString& name) const
    {
        auto* l = page->findChild<QLabel*>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    bool shown(const QString& name) const
    {
        auto* w = page->findChild<QWidget*>(name);
        // Asks for visibility relative to the page, so a widget scrolled out of view still counts
        // as shown.
        return w && w->isVisibleTo(page);
    }
    bool rowShown(const QString& valueName) const
    {
        auto* w = page->findChild<QWidget*>(valueName);
        // The value's parent stands for the whole row.
        return w && w->parentWidget()->isVisibleTo(page);
    }
    QAbstractButton* button(const QString& name) const { return page->findChild<QAbstractButton*>(name); }
    void press(const QString& name)
    {
        QAbstractButton* b = button(name);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void pressAndWait(const QString& name)
    {
        // The spy precedes the click, so an action that ends during the click is counted too.
        QSignalSpy ended(page, &NetworkConfigPage::tunnelActionEnded);
        press(name);
        QTRY_VERIFY_WITH_TIMEOUT(ended.size() > 0, 10000);
    }
    QStringList notices() const
    {
        QStringList out;
        for (const auto& r : app->notices()->records())
            out << r.message;
        return out;
    }
    // Searches the whole record list for an exact text and kind, so an earlier equal notice also
    // satisfies it.
    bool saw(const QString& message, NoticeKind kind) const
    {
        for (const auto& r : app->notices()->records())
            if (r.message == message && r.kind == kind)
                return true;
        return false;
    }
    void shot(const QString& name) const
    {
        if (shotsDir().isEmpty())
            return;
        QTest::qWait(150); // let the layout settle after the last change
        QDir().mkpath(shotsDir());
        page->grab().save(QDir(shotsDir()).filePath(name + QStringLiteral(".png")));
    }
    // One card alone (it may lie below the visible part of the page).
    void shotOf(const QString& widget, const QString& name) const
    {
        if (shotsDir().isEmpty())
            return;
        QTest::qWait(150);
        QDir().mkpath(shotsDir());
        if (auto* w = page->findChild<QWidget*>(widget))
            w->grab().save(QDir(shotsDir()).filePath(name + QStringLiteral(".png")));
    }
};

// The answer stays installed after this call, hence the captures by value; clearing it is left to
// the test's cleanup.
inline void answerHostname(const QByteArray& output, bool fails = false)
{
    ProcessRunner::setInterceptor([output, fails](const QString& program, const QStringList&,
                                      const QByteArray&) -> std::optional<ProcessResult> {
        if (program != QLatin1String("hostname"))
            return std::nullopt;
        ProcessResult r;
        r.outcome = fails ? ProcessResult::Outcome::FailedToStart : ProcessResult::Outcome::Finished;
        r.exitCode = fails ? -1 : 0;
        r.standardOutput = output;
        return r;
    });
}

} // namespace netfx
