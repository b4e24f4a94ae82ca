/*
 * Gives each table screen test a station of its own and drives the screen through its widgets. A
 * test calls fresh() first, changes the database if it needs to, then calls open(), which builds
 * the window and waits for the first load; done() takes it all down again. The lookups go by
 * object name and reach dialogs as well as the page. The data root, preferences, database and
 * notice host are set through static calls, so two fixtures cannot be in use at once.
 */
#pragma once

// The table screen in a window of its own, over a freshly seeded database (tables 1-10,
// areas 1-4), with the real notice host and the role taken from the stored login.
#include "../shown_widgets.h"
#include "../waits.h"
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "app/tables/table_card.h"
#include "app/tables/table_page.h"
#include "core/client/api_client.h"
#include "core/data/db_helper.h"
#include "core/notify/notification_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

class TablePageFixture
{
public:
    // A new root folder, settings file and seeded database; the role logged in.
    void fresh(const QString& role = QStringLiteral("admin"))
    {
        // The previous database has to be closed before the root moves to the new folder.
        DBHelper::closeDb();
        // The counter gives case1, case2 and so on inside one temporary folder, so no test sees
        // the files of an earlier one.
        const QString root = m_dir.filePath(QStringLiteral("case%1").arg(++m_case));
        m_root = root;
        QDir().mkpath(root);
        AppPaths::setRoot(root);
        Prefs::setStorePath(root + QStringLiteral("/prefs.ini"));
        ApiClient::setMode(QStringLiteral("standalone"));
        // Comes after the root and the preferences path are set, so that the database is created
        // in the new folder.
        DBHelper::init();
        NotificationService::instance().resetForTest();
        setRole(role);
    }
    static void setRole(const QString& role)
    {
        Prefs::setString(QStringLiteral("current_employee_name"), QStringLiteral("测试"));
        Prefs::setString(QStringLiteral("current_employee_role"), role);
    }

    // Opens the screen and waits for its first load.
    TablePage* open(QSize size = { 1000, 760 })
    {
        m_window = std::make_unique<QWidget>();
        auto* col = new QVBoxLayout(m_window.get());
        col->setContentsMargins(0, 0, 0, 0);
        m_nav = new Navigator(m_window.get());
        col->addWidget(m_nav);
        m_host = new FloatingNoticeHost(m_window.get());
        NoticeHost::setHost(m_host);
        // A plain screen underneath, so that a test can pop the table screen.
        m_nav->open(new QWidget);
        m_page = new TablePage;
        m_nav->open(m_page);
        m_window->resize(size);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qWarning("window not exposed");
        waitIdle();
        return m_page;
    }
    bool waitIdle()
    {
        // The count must be above 0, because a page that has not begun its first load is not
        // loading either. Gives false on a timeout or without a page.
        const bool idle = QTest::qWaitFor(
            [this] { return m_page && m_page->loadCount() > 0 && !m_page->isLoading(); }, kSlowWaitMs);
        QCoreApplication::processEvents(); // widgets added to shown layouts appear on the next turn
        return idle;
    }

    void done()
    {
        closeDialogs();
        // Deletes the navigator and notice host with the window; the static host pointer is
        // cleared after that.
        m_window.reset();
        m_page = nullptr;
        NoticeHost::setHost(nullptr);
        DBHelper::closeDb();
    }
    static void closeDialogs() { shown::closeDialogs(); }

    QString root() const { return m_root; }
    TablePage* page() const { return m_page; }
    Navigator* nav() const { return m_nav; }
    FloatingNoticeHost* host() const { return m_host; }

    // A visible widget by object name, on the screen or in any dialog or sheet over it.
    template <typename T = QWidget> static T* find(const QString& name) { return shown::find<T>(name); }
    static bool click(const QString& name) { return shown::click(name); }
    bool tapCard(qint64 id) { return click(QStringLiteral("table_card_") + QString::number(id)); }
    bool holdCard(qint64 id)
    {
        auto* card = find<TableCard>(QStringLiteral("table_card_") + QString::number(id));
        if (!card)
            return false;
        const QPoint at = card->rect().center();
        // A long press is played as a context menu event. True means only that the card was found,
        // not that a menu opened.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, card->mapToGlobal(at));
        QCoreApplication::sendEvent(card, &event);
        return true;
    }
    static QString text(const QString& name) { return shown::text(name); }
    QStringList visibleCards() const
    {
        QStringList out;
        for (TableCard* c : m_page->findChildren<TableCard*>())
            if (c->isVisible() && c->parentWidget() && c->parentWidget()->isVisible())
                out << c->objectName();
        // Sorted as text, so table_card_10 comes before table_card_2; expected lists need the same
        // order.
        out.sort();
        return out;
    }
    QString lastNotice() const
    {
        return m_host->records().isEmpty() ? QString() : m_host->records().last().message;
    }
    // Needs at least one notice; unlike lastNotice() it has no answer for an empty record.
    NoticeKind lastKind() const { return m_host->records().last().kind; }

private:
    QTemporaryDir m_dir;
    int m_case = 0;
    QString m_root;
    std::unique_ptr<QWidget> m_window;
    Navigator* m_nav = nullptr;
    FloatingNoticeHost* m_host = nullptr;
    TablePage* m_page = nullptr;
};
