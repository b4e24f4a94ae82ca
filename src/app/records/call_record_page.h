#pragma once

#include "core/utils/record.h"

#include <QCoroTask>
#include <QSet>
#include <QWidget>

class LoadGate;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The waiter calls, newest first, 20 a page as the list is scrolled to its end; a tap on a
// pending call marks it handled. A failed read keeps what is shown and says so in red.
class CallRecordPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;
    // Within this many pixels of the list's end, the next page is asked for.
    static constexpr int kLoadMoreDistance = 100;

    explicit CallRecordPage(QWidget* parent = nullptr);

    // Page 1 again (the list's refresh).
    void refresh();
    bool isLoading() const;
    bool isLoadingMore() const { return m_loadingMore; }
    int page() const { return m_page; }
    qint64 total() const { return m_total; }
    const RecordList& records() const { return m_records; }

    static bool isHandled(const Record& record);

signals:
    // A load of a page (first or more) ended, whatever its outcome.
    void loadEnded();

private:
    QCoro::Task<void> loadData();
    QCoro::Task<void> loadMore();
    QCoro::Task<void> handleRecord(qint64 id);
    void onScroll();
    void rebuild();
    QPushButton* buildCard(const Record& record, QWidget* parent);

    LoadGate* m_gate = nullptr;
    RecordList m_records;
    int m_page = 1;
    qint64 m_total = 0;
    bool m_loadingMore = false;
    int m_generation = 0; // refreshes begun
    // An empty page came while fewer than total were listed: no automatic loading until
    // the next refresh.
    bool m_stalled = false;

    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_listHost = nullptr;
    QVBoxLayout* m_list = nullptr;
};
