#pragma once

#include "core/kitchen/kitchen_board.h"
#include "core/kitchen/kitchen_holds.h"
#include "core/platform/sound.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>
#include <qcorotask.h>

class QAbstractButton;
class QButtonGroup;
class QFrame;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class ReloadPacer;

// The kitchen display "后厨看板": a tab for all stations and one per standard station, one
// card per order and station with its waiting time, the dish lines with their done and rush
// controls, chimes and speech for a newly rushed dish.
//
// One load at a time: a poll, an event, a refresh or an action during a load marks the
// screen dirty and exactly one more load follows, so a slow load never puts an older queue
// back. The queue is read strictly: a failed load keeps the cards, shows the failure in red
// above them until a load succeeds (the poll tries again), and the empty "后厨待命" board only
// ever means the queue was read and is empty. When a client station's stream to its main
// station is back, the queue is read once more. Announcements play from their own queue; no load waits for
// them. Every control that writes is disabled from its press until its last request has answered.
// A card that a press served, rushed or took a dish from stays in its cell for a moment after the
// answer (KitchenHolds), whatever the loads meanwhile bring: what left shows as served and takes
// no press, so a second tap at the same place never lands on the card that would slide in.
class KitchenPage : public QWidget
{
    Q_OBJECT
public:
    explicit KitchenPage(QWidget* parent = nullptr);
    ~KitchenPage() override;

    // Starts a load of the whole queue, or marks the running one to be followed by one.
    void refresh();
    // True until the first load has ended.
    bool isLoading() const { return m_initialLoading; }
    bool loadRunning() const { return m_loadRunning; }
    // A paced reload is waiting for its time (an event's debounce, the gap after the last load).
    bool reloadPending() const;
    int loadsStarted() const { return m_loadsStarted; }
    QString clockText() const { return m_clockText; }
    const KitchenStationMap& stations() const { return m_stations; }
    // The failure of the last load, empty after one that succeeded.
    QString loadError() const { return m_loadError; }

    // Test seams (milliseconds): the poll, the event debounce, the gap between chimes and how long
    // a pressed card holds its place.
    static void setPollIntervalForTest(int ms);
    static void setDebounceForTest(int ms);
    static void setChimeGapForTest(int ms);
    static void setHoldForTest(int ms);
    static void resetTimingsForTest();

signals:
    // A load's cards are on screen.
    void loadApplied();
    // A load failed; the previous cards stay.
    void loadFailed();
    // An announcement has been spoken (after its three chimes).
    void announced(qint64 itemId);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> loadLoop();
    void applyStations(KitchenStationMap stations);
    void showLoadError(const QString& reason);
    void updateClock();
    void onItemUrgent();
    void restartDebounce();
    // An event named the order: the next paced load reads it again.
    void orderChanged(qint64 orderId);
    void startLoad();

    // Views and cards.
    void showTab(int index);
    void rebuildView(int index);
    void rebuildVisible();
    QSize gridArea() const;
    QWidget* buildOrderCard(const KitchenOrder& card, int cardWidth, int cardHeight, QWidget* parent);
    QWidget* buildItemRow(const KitchenItem& item, const KitchenOrder& card, bool wide, QWidget* parent);
    QWidget* buildEmptyState(const QString& station, QWidget* parent);
    QWidget* buildUnreadState(QWidget* parent);

    // Actions.
    QCoro::Task<void> markItemDone(KitchenItem item, KitchenOrder card);
    QCoro::Task<void> markUrgent(KitchenItem item, QString busyKey, KitchenOrder card);
    QCoro::Task<void> markAllItemsDone(KitchenOrder card);
    // A press on `card` goes out: the card keeps its cells while the board changes, from now
    // until a while after answerPress() says it was taken (at once when refused).
    quint64 holdCard(const KitchenOrder& card, const QList<qint64>& served, bool wholeCard);
    void answerPress(quint64 press, bool ok);
    void rushCard(const KitchenOrder& card);
    void setBusy(const QString& key, int delta);
    bool isBusy(const QString& key) const { return m_busy.value(key) > 0; }

    // Announcements of newly rushed dishes.
    void queueAnnouncement(const KitchenUrgentLine& line);
    void announceNext();
    void playChime();

    // State
    KitchenStationMap m_stations;
    QSet<qint64> m_announced;
    bool m_initialLoading = true;
    bool m_firstLoad = true;
    bool m_boardRead = false; // a load has succeeded
    QString m_loadError;
    bool m_loadRunning = false;
    bool m_loadDirty = false;
    // What the next load reads: the whole queue (opening, a press, a failed load), or the orders
    // changed since the last load, which the local road finds from the file, and those named.
    bool m_wholeWanted = true;
    QSet<qint64> m_changedOrders;
    int m_loadsStarted = 0;
    QString m_clockText;
    QHash<QString, int> m_busy; // control key -> requests in flight
    KitchenHolds* m_holds = nullptr;
    QList<KitchenUrgentLine> m_announceQueue;
    bool m_announcing = false;
    SoundPlayer m_player { QStringLiteral("kitchen") };

    // Widgets
    QButtonGroup* m_tabs = nullptr;
    QStackedWidget* m_body = nullptr; // progress indicator, then the views
    QStackedWidget* m_views = nullptr; // one per tab
    QList<QScrollArea*> m_scrolls;
    QList<bool> m_viewDirty;
    QLabel* m_clockLabel = nullptr;
    QLabel* m_errorBanner = nullptr;
    QTimer* m_poll = nullptr;
    ReloadPacer* m_debounce = nullptr; // the debounce, with a longest wait through a burst
    QList<QSize> m_builtFor; // per view: the area its grid was laid out for
    // Per view: the cards it lists in order, the size of its cells, and the cards that have
    // widgets (those near what the view shows), by order and station, each with the text of
    // everything it shows. A reload builds only the cards whose text changed; the others stay.
    struct BuiltCard {
        QString print;
        QWidget* frame = nullptr;
    };
    struct GridLayoutOf {
        int columns = 0;
        int cardWidth = 0;
        int cardHeight = 0;
    };
    QList<QList<KitchenOrder>> m_viewCards;
    QList<GridLayoutOf> m_gridOf;
    QList<QHash<QString, BuiltCard>> m_cards;
    QString cardPrint(const KitchenOrder& card, int cardWidth, int cardHeight) const;
    void placeCards(int index);
    void placeCardsOnce(int index);
    bool m_placing = false;
    QSet<int> m_placeAgain;
};
