#pragma once

// The ordering screen in a window of its own, over a freshly seeded database read through the
// data client in standalone mode, with the real notice host and notification service.
#include "app/pos/pos_dish_grid.h"
#include "app/pos/pos_page.h"
#include "app/shell/floating_notices.h"
#include "app/shell/navigator.h"
#include "core/data/db_helper.h"
#include "core/notify/notification_service.h"
#include "core/platform/app_paths.h"
#include "core/platform/prefs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

class PosPageFixture
{
public:
    // Call from init(): a new root folder, settings file and seeded database.
    void fresh()
    {
        DBHelper::closeDb();
        const QString root = m_dir.filePath(QStringLiteral("case%1").arg(++m_case));
        QDir().mkpath(root);
        AppPaths::setRoot(root);
        Prefs::setStorePath(root + QStringLiteral("/prefs.ini"));
        DBHelper::init();
        NotificationService::instance().resetForTest();
    }

    // Opens the screen in a window of the given size; the catalogue is read on opening.
    PosPage* open(QSize size = { 1280, 800 }, std::optional<qint64> tableId = std::nullopt,
        std::optional<QString> tableName = std::nullopt)
    {
        m_window = std::make_unique<QWidget>();
        auto* col = new QVBoxLayout(m_window.get());
        col->setContentsMargins(0, 0, 0, 0);
        m_nav = new Navigator(m_window.get());
        col->addWidget(m_nav);
        m_host = new FloatingNoticeHost(m_window.get());
        NoticeHost::setHost(m_host);
        m_nav->open(new QWidget);
        m_page = new PosPage(tableId, tableName);
        m_nav->open(m_page);
        m_window->resize(size);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qWarning("window not exposed");
        if (!QTest::qWaitFor([this] { return m_page->catalogueLoaded(); }, 3000))
            qWarning("catalogue not loaded");
        return m_page;
    }

    void done()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                w->close();
        m_window.reset();
        m_page = nullptr;
        DBHelper::closeDb();
    }

    PosPage* page() const { return m_page; }
    QWidget* window() const { return m_window.get(); }
    FloatingNoticeHost* host() const { return m_host; }
    PosDishGrid* grid() const { return m_page->findChild<PosDishGrid*>(QStringLiteral("pos_dish_grid")); }

    template <typename T = QWidget> T* child(const QString& name) const
    {
        return m_page->findChild<T*>(name);
    }
    QString text(const QString& name) const
    {
        auto* l = child<QLabel>(name);
        return l ? l->text() : QStringLiteral("<no %1>").arg(name);
    }

    // Taps the card named pos_dish_<id>; answers whether the card is shown.
    bool tapDish(qint64 id)
    {
        PosDishGrid* g = grid();
        const QString name = QStringLiteral("pos_dish_") + QString::number(id);
        for (int r = 0; r < g->model()->rowCount(); ++r) {
            const QModelIndex index = g->model()->index(r, 0);
            if (index.data(PosDishModel::ObjectNameRole).toString() == name) {
                g->scrollTo(index);
                QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(index).center());
                return true;
            }
        }
        return false;
    }

    bool click(const QString& name, QWidget* in = nullptr)
    {
        QWidget* root = in ? in : m_page;
        auto* w = root->findChild<QWidget*>(name);
        if (!w || !w->isVisible())
            return false;
        QTest::mouseClick(w, Qt::LeftButton);
        return true;
    }

    // The dialog the screen opened last.
    static QWidget* modal() { return QApplication::activeModalWidget(); }
    // A sheet or choice shown over the window, by its object name.
    QWidget* overlay(const QString& name) const
    {
        if (!m_window)
            return nullptr;
        for (QWidget* w : m_window->findChildren<QWidget*>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    QString lastNotice() const
    {
        return m_host->records().isEmpty() ? QString() : m_host->records().last().message;
    }

    static qint64 addDish(const Record& dish) { return DBHelper::addDish(dish); }
    // Takes the seeded dishes off sale and offers these instead.
    static void onlyDishes(const RecordList& dishes)
    {
        DBHelper::exec(QStringLiteral("UPDATE dishes SET is_available = 0"));
        for (const Record& d : dishes)
            DBHelper::addDish(d);
    }

private:
    QTemporaryDir m_dir;
    int m_case = 0;
    std::unique_ptr<QWidget> m_window;
    Navigator* m_nav = nullptr;
    FloatingNoticeHost* m_host = nullptr;
    PosPage* m_page = nullptr;
};
