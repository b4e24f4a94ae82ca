#pragma once

#include "core/station/ip_monitor_service.h"
#include "core/utils/record.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

class ActionTile;
class CallsBanner;
class ElidedLabel;
class KpiTile;
class LoadGate;
class QFrame;
class QGridLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class ReloadPacer;
class Spinner;

// The screen every user reaches after logging in, and the hub from which every other screen
// is opened: the station's mode (on a client station, whether its main station is reached),
// the user, the bell and the server button; the four figures
// of the day and the waiting waiter calls; the quick actions and the "更多功能" sheet, both
// filtered by the signed-in role.
//
// The figures are read through ApiClient and kept fresh by a 30 s timer, by every new
// notification item (at once), by the station's events (500 ms after the last of a burst)
// and, on a client station, once when the stream to the main station is back. One
// load runs at a time: a trigger during a load marks the figures stale and exactly one more
// load follows.
//
// Object names: home_mode, home_mode_text, home_user, home_bell, home_bell_badge,
// home_server, home_spinner, home_scroll, home_kpi_turnover, home_kpi_orders,
// home_kpi_occupied, home_kpi_free (each with _value), home_calls_banner,
// home_quick_grid, qa_<key> (with qa_<key>_badge), more_sheet, more_<key>.
class HomePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 30'000;
    static constexpr int kDebounceMs = 500;
    static constexpr int kItemDoneNoticeMs = 3000;
    static constexpr int kServerNoticeMs = 4000;
    static constexpr int kSpokenMaxChars = 100;
    static constexpr int kNoticeNameMaxChars = 20;
    static constexpr int kGridGap = 10;
    static constexpr int kKpiOneRowAbove = 600;

    struct Figures {
        qint64 todayOrders = 0;
        double turnover = 0;
        qint64 occupiedTables = 0;
        qint64 freeTables = 0;
        qint64 pendingCalls = 0;
        qint64 pendingKitchen = 0;
        qint64 servedUnpaid = 0;
    };

    explicit HomePage(QWidget* parent = nullptr);
    ~HomePage() override;

    const Figures& figures() const { return m_figures; }
    bool isLoading() const { return m_loading; }
    bool isServerRunning() const { return m_serverRunning; }
    QString role() const { return m_role; }
    QString userName() const { return m_name; }
    // Loads begun, loads ended, whether one runs now, and the most that ever ran at once.
    int loadsStarted() const { return m_loadsStarted; }
    int loadsFinished() const { return m_loadsFinished; }
    bool isLoadRunning() const;
    // A paced reload is waiting for its time (an event's debounce, the gap after the last one).
    bool isReloadWaiting() const;
    int maxLoadsAtOnce() const { return m_maxLoadsAtOnce; }
    // The longest load so far, from its start to its figures on screen.
    qint64 longestLoadMs() const { return m_longestLoadMs; }
    // The layout as it stands: columns of the quick-action grid and of the figure tiles.
    int gridColumnCount() const { return m_gridColumns; }
    int kpiColumnCount() const { return m_kpiColumns; }

    // ===== Rules of the screen, without a screen =====
    // "管理员" for admin, the stored text for every other role.
    static QString roleLabel(const QString& role);
    // name + "·" + role label when a name is known, else the role label; an unknown role
    // shows as stored after a name and as nothing without one.
    static QString userBadgeText(const QString& name, const QString& role);
    // Grid columns and tile aspect (width / height) for the width available.
    static int gridColumns(double width);
    static double gridAspect(double width);
    // Height of a grid of `tiles` tiles at that width.
    static double gridHeight(double width, int tiles);
    // A table with no status, or the status "空闲", is free.
    static bool isFreeTable(const Record& table);
    // The spoken text and the notice text of an "item_done" event's data (any value).
    static QString itemDoneSpeech(const QVariant& data);
    static QString itemDoneNotice(const QVariant& data);
    // Keys of the quick actions and of the sheet's entries that the role sees, in order.
    static QStringList quickActionKeys(const QString& role);
    static QStringList moreItemKeys(const QString& role);

    // ===== Services of later parts =====
    // Opens the assistant's chat screen above `context` and completes when it is closed.
    using AssistantOpener = std::function<QCoro::Task<void>(QWidget* context)>;
    // Test seam: null puts back the assistant's host bridge.
    static void setAssistantOpener(AssistantOpener opener);
    static QCoro::Task<void> openAssistant(QWidget* context);

    // The LAN address monitor. Without one the check after the first frame is skipped.
    struct IpMonitor {
        std::function<QCoro::Task<IpCheckResult>()> checkIpChange;
        std::function<void(QWidget* context, const IpCheckResult& result)> showIpChangeDialog;
    };
    static void setIpMonitor(IpMonitor monitor);

public slots:
    // Loads the figures on the next turn of the event loop, or right after the load that is
    // running; triggers that arrive together share one load.
    void reloadStats();

signals:
    // Each load that ended, successfully or not.
    void statsLoaded();
    // The sheet that was just opened.
    void moreSheetOpened(QWidget* sheet);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct QuickAction;
    struct MoreItem;

    // Opening
    void loadRole();
    void listenNotifications();
    QCoro::Task<void> loadOnce();
    QCoro::Task<void> startServer();
    QCoro::Task<void> checkIpChange();
    void listenToEvents();

    // Drawing
    void build();
    QWidget* buildAppBar();
    QWidget* buildStatsCard();
    QWidget* buildPendingCallsBanner();
    QWidget* buildQuickActions();
    void applyFigures();
    void applyServerState();
    void applyModeBadge();
    void updateBell();
    void relayout();

    // Navigation
    static const QList<QuickAction>& quickActions();
    static const QList<MoreItem>& moreItems();
    void runQuickAction(const QString& key);
    void runMoreItem(const QString& key, const QString& permission);
    void showMoreMenu();
    // Through the guarded opener unless the entry is open to every role ("_always").
    void navigateTo(std::function<QWidget*()> page, QString permission);
    QCoro::Task<void> pushAndReload(std::function<QWidget*()> page);
    void pushOnly(QWidget* page);
    static bool roleMay(const QString& role, const QString& permission);

    Figures m_figures;
    bool m_loading = true;
    bool m_serverRunning = false;
    QString m_role;
    QString m_name;
    LoadGate* m_loadGate = nullptr; // one load at a time
    int m_loadsStarted = 0;
    int m_loadsFinished = 0;
    int m_loadsAtOnce = 0;
    int m_maxLoadsAtOnce = 0;
    qint64 m_longestLoadMs = 0;
    bool m_firstFrameDone = false;
    int m_gridColumns = 0;
    int m_kpiColumns = 0;

    QTimer m_refreshTimer;
    ReloadPacer* m_pacer = nullptr;

    QStackedWidget* m_body = nullptr;
    Spinner* m_spinner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QFrame* m_mode = nullptr;
    QLabel* m_modeText = nullptr;
    QLabel* m_modeIcon = nullptr;
    QLabel* m_user = nullptr;
    QToolButton* m_bell = nullptr;
    QLabel* m_bellBadge = nullptr;
    QToolButton* m_server = nullptr;
    QGridLayout* m_kpiGrid = nullptr;
    QList<KpiTile*> m_kpis;
    CallsBanner* m_banner = nullptr;
    QWidget* m_grid = nullptr;
    QHash<QString, ActionTile*> m_tiles;
    QList<ActionTile*> m_tileOrder;

    static inline AssistantOpener s_assistantOpener;
    static inline IpMonitor s_ipMonitor;
};
