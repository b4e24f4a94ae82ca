/*
 * Stages the settings screen for one test at a time. fresh() must come first: it makes the station
 * and replaces the process, serial-port and autostart sources. open() then builds the window over
 * it and returns once the first load is over or the wait has timed out. done() takes down the
 * dialogs and the window first, then the overrides, then the station. A test changes the session
 * or the database between fresh() and open() when the first load has to see it.
 */
#pragma once

// The settings screen on a temporary station (shell tests' Station: files, preferences, a
// fixed clock and a seeded database) in a window with the real Navigator, notice host and
// NotificationService; the autostart folder, the serial ports and lpstat are the test's own.

#include "../shell/shell_fixture.h"
#include "../shown_widgets.h"

#include "app/settings/area_card.h"
#include "app/settings/printer_card.h"
#include "app/settings/settings_page.h"
#include "app/settings/system_settings_card.h"
#include "core/notify/notification_service.h"
#include "core/platform/autostart_service.h"
#include "core/platform/process_runner.h"
#include "core/print/print_service.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

class SettingsFixture
{
public:
    void fresh(
        const QString& role = QStringLiteral("admin"), const QString& mode = QStringLiteral("standalone"))
    {
        // The old station goes before the new one is built; a plain assignment would construct the
        // new one first and run the old one's destructor after it.
        m_station.reset();
        m_station = std::make_unique<shellfx::Station>(true, mode);
        NotificationService::instance().resetForTest();
        PrintService::resetInstance();
        PrintService::setSerialPortSource([] { return QStringList { QStringLiteral("ttyUSB0") }; });
        // Answers for lpstat under any path, such as /usr/bin/lpstat, with one queue name per
        // output line; other programs get no result from here.
        ProcessRunner::setInterceptor([](const QString& program, const QStringList&,
                                          const QByteArray&) -> std::optional<ProcessResult> {
            if (!program.endsWith(QLatin1String("lpstat")))
                return std::nullopt;
            ProcessResult r;
            r.outcome = ProcessResult::Outcome::Finished;
            r.exitCode = 0;
            r.standardOutput = QByteArray("XP-58C\n前台打印机\n");
            return r;
        });
        AutostartService::setAutostartDir(m_station->dir.filePath(QStringLiteral("autostart")));
        AutostartService::setExecutablePath(QStringLiteral("/opt/拓岚/orvanta"));
        setSession(QStringLiteral("王总"), role);
    }
    // An empty id removes the stored key instead of writing a 0. fresh() calls this too, so a test
    // that wants another session calls it afterwards.
    static void setSession(const QString& name, const QString& role, std::optional<qint64> id = 1)
    {
        Prefs::setString(QStringLiteral("current_employee_name"), name);
        Prefs::setString(QStringLiteral("current_employee_role"), role);
        if (id)
            Prefs::setInt(QStringLiteral("current_employee_id"), *id);
        else
            Prefs::remove(QStringLiteral("current_employee_id"));
    }

    // Opens the screen over a base page and waits for its first load.
    SettingsPage* open(QSize size = { 900, 760 })
    {
        m_window = std::make_unique<QWidget>();
        auto* col = new QVBoxLayout(m_window.get());
        col->setContentsMargins(0, 0, 0, 0);
        m_nav = new Navigator(m_window.get());
        col->addWidget(m_nav);
        m_host = new FloatingNoticeHost(m_window.get());
        NoticeHost::setHost(m_host);
        auto* base = new QWidget;
        base->setObjectName(QStringLiteral("base_page"));
        m_nav->open(base);
        m_page = new SettingsPage;
        m_nav->open(m_page);
        m_window->resize(size);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qWarning("window not exposed");
        waitIdle();
        return m_page;
    }
    // Idle means at least one load has finished and none is running: before the first load starts,
    // isLoading() alone could already look idle. A page that has been deleted counts as idle too.
    // Returns false after 10 seconds.
    bool waitIdle()
    {
        const bool idle = QTest::qWaitFor(
            [this] { return !m_page || (m_page->loadsFinished() > 0 && !m_page->isLoading()); }, 10000);
        QCoreApplication::processEvents();
        return idle;
    }
    void done()
    {
        shown::closeDialogs();
        m_window.reset();
        NoticeHost::setHost(nullptr);
        ProcessRunner::setInterceptor({});
        PrintService::setSerialPortSource({});
        PrintService::resetInstance();
        AutostartService::setAutostartDir({});
        AutostartService::setExecutablePath({});
        m_station.reset();
    }

    // A visible widget by object name, on the screen or in a dialog over it.
    template <typename T = QWidget> static T* find(const QString& name) { return shown::find<T>(name); }
    static bool click(const QString& name) { return shown::click(name); }
    static QString text(const QString& name) { return shown::text(name); }
    QString lastNotice() const
    {
        return m_host->records().isEmpty() ? QString() : m_host->records().last().message;
    }
    // Needs at least one recorded notice; unlike lastNotice(), it has no answer for an empty list.
    NoticeKind lastKind() const { return m_host->records().last().kind; }
    int noticeCount() const { return int(m_host->records().size()); }
    QString topName() const { return m_nav->top() ? m_nav->top()->objectName() : QString(); }

    QString root() const { return m_station->dir.path(); }
    SettingsPage* page() const { return m_page; }
    Navigator* nav() const { return m_nav; }
    QWidget* window() const { return m_window.get(); }

private:
    // Declared before the window, so that it is destroyed after it even when done() was not
    // called.
    std::unique_ptr<shellfx::Station> m_station;
    std::unique_ptr<QWidget> m_window;
    Navigator* m_nav = nullptr;
    FloatingNoticeHost* m_host = nullptr;
    // Turns null when the page is deleted, which waitIdle() relies on.
    QPointer<SettingsPage> m_page;
};
