#pragma once

#include "core/tables/table_rules.h"
#include "core/utils/record.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class ReloadPacer;
class StatusBox;
class TableGrid;

// The floor plan: every dining table as a card, filtered by area, with the counts of the
// summary bar, the action sheet of a table, merge mode, and the editing of tables and areas.
// All data goes through the data client, so a client station works on its main station.
// Roles without table_manage get a read-only plan (QR code only).
//
// Reads are strict: a load that fails keeps the cards it had, shows the failure in red above
// them and tries again; "暂无桌台" only ever means the main station answered with none. When a
// client station's stream to its main station is back, the plan is read once more.
class TablePage : public QWidget
{
    Q_OBJECT
public:
    explicit TablePage(QWidget* parent = nullptr);
    ~TablePage() override;

    // Read-only views of the screen's state.
    const RecordList& tables() const { return m_tables; }
    const RecordList& areas() const { return m_areas; }
    std::optional<qint64> selectedAreaId() const { return m_selectedAreaId; }
    bool isLoading() const { return m_isLoading; }
    bool mergeMode() const { return m_mergeMode; }
    const QList<qint64>& selectedForMerge() const { return m_selectedForMerge; }
    RecordList filteredTables() const;
    int loadCount() const { return m_loadCount; }
    bool refreshPending() const;
    // The failure of the last load, empty after one that succeeded.
    QString loadError() const { return m_loadError; }
    bool retryPending() const { return m_retryTimer.isActive(); }

    // Test seam: the wait before a failed load is tried again (milliseconds; 0 puts back 5 s).
    static void setRetryMsForTest(int ms);

    // Loads tables and areas. One load runs at a time: a call during a load waits for one
    // more load that starts after it, so a change is always followed by a fresh read.
    QCoro::Task<void> loadData();
    // Starts a load without waiting for it.
    void triggerLoad();

signals:
    void loadFinished();

private:
    // Layout
    void buildUi();
    void rebuild();
    void rebuildCards();
    void rebuildAreaFilter();
    void rebuildStats();
    void placeFab();
    void setAreaFilter(std::optional<qint64> areaId);
    void toggleMergeMode();
    bool mayManage() const;
    bool mayOrder() const;
    bool mayPay() const; // order_pay: the sheet offers 结账
    // Refuses in red and answers false when the current role lacks the key.
    bool checkPermission(const QString& key);

    // Loading and live refresh
    QCoro::Task<void> runLoads();
    QCoro::Task<void> loadOnce();
    void onPushEvent();

    // Cards
    void onCardTapped(qint64 tableId);
    void onCardLongPressed(qint64 tableId);
    Record tableById(qint64 id) const;
    // Marks a table busy until the returned handle is dropped.
    std::shared_ptr<void> markBusy(qint64 tableId);

    // Actions
    void showTableAction(const Record& table);
    void runAction(TableRules::Action action, const Record& table);
    void showGuestCountDialog(const Record& table);
    QCoro::Task<void> openTable(Record table, int guests);
    QCoro::Task<void> openPosFor(Record table);
    QCoro::Task<void> switchTable(Record table);
    QCoro::Task<void> doMerge();
    QCoro::Task<void> unmergeTable(Record table);
    QCoro::Task<void> toggleLock(Record table);
    QCoro::Task<void> showQRCode(Record table);

    // Editing
    void showTableOptions(const Record& table);
    void showTableDialog(std::optional<Record> table);
    QCoro::Task<void> saveTable(QPointer<QDialog> dialog, std::optional<Record> table);
    QCoro::Task<void> deleteTable(Record table);
    void showAreaManager();
    void showAreaDialog(std::optional<Record> area);
    QCoro::Task<void> saveArea(QPointer<QDialog> dialog, std::optional<Record> area);
    QCoro::Task<void> deleteArea(Record area);

    // State
    RecordList m_tables;
    RecordList m_areas;
    std::optional<qint64> m_selectedAreaId;
    bool m_isLoading = true;
    bool m_mergeMode = false;
    QList<qint64> m_selectedForMerge;
    QSet<qint64> m_busyTables; // an action runs for these: taps on their cards are ignored
    bool m_mergeRunning = false;

    // One load at a time
    bool m_loadRunning = false;
    bool m_loadDirty = false;
    quint64 m_loadsStarted = 0;
    quint64 m_loadsFinished = 0;
    int m_loadCount = 0;

    // Debounced reload after push events, with a longest wait through a burst.
    ReloadPacer* m_refreshPacer = nullptr;
    // After a failed load: the next try.
    QTimer m_retryTimer;
    QString m_loadError;
    bool m_loadedOnce = false; // a load has ended: the plan shows what it has
    bool m_tablesRead = false; // a load has succeeded

    // Widgets
    QToolButton* m_areaButton = nullptr;
    QToolButton* m_mergeToggle = nullptr;
    QToolButton* m_refreshButton = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_areaBar = nullptr;
    QHBoxLayout* m_areaRow = nullptr;
    StatusBox* m_mergeHint = nullptr;
    TableGrid* m_grid = nullptr;
    QLabel* m_empty = nullptr;
    QLabel* m_errorBanner = nullptr;
    QLabel* m_stats[4] = {};
    QPushButton* m_addFab = nullptr;
    QPushButton* m_mergeFab = nullptr;
    QPointer<QWidget> m_areaManager;
    QList<std::pair<qint64, QString>> m_chipAreas; // the areas the chips were built for

protected:
    void resizeEvent(QResizeEvent* event) override;
};
