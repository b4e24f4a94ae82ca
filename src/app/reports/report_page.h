#pragma once

#include "core/data/db_report_types.h"

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QWidget>
#include <array>
#include <utility>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class Spinner;

// 营业报表: the takings and order counts of a day, the current week, a month and a year, each
// with the best sellers of the same days, and the category pie. Reads only.
class ReportPage : public QWidget
{
    Q_OBJECT
public:
    enum Tab { Daily = 0, Weekly = 1, Monthly = 2, Yearly = 3 };

    explicit ReportPage(QWidget* parent = nullptr);

    int currentTab() const { return m_tab; }
    QDate selectedDay() const { return m_day; }
    QString selectedMonth() const { return m_month; }
    int selectedYear() const { return m_year; }
    bool isLoading() const { return m_loadingId != 0; }

    void selectTab(int tab);
    void refresh(); // the selected tab with its best sellers, and the analysis
    void stepDay(int days);
    void goToday();
    void pickDay(const QDate& day);
    void stepMonth(int delta);
    void stepYear(int delta);

    // "2025年3月" from "2025-03"; the month text of a date.
    static QString monthTitle(const QString& month);
    static QString monthText(const QDate& d);
    // The category pie: one slice per category in order of first appearance, "未分类" for none.
    static QList<std::pair<QString, double>> categorySlices(const QList<DishAnalysisRow>& rows);

signals:
    void tabApplied(int tab); // a tab's figures were stored and drawn
    void dishesApplied(); // the analysis was stored and drawn
    void tabLoadEnded(int tab); // a tab's read came back and was taken in or, when stale, dropped

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Selection {
        int tab = 0;
        QDate day;
        QString month;
        int year = 0;
        bool operator==(const Selection&) const = default;
    };
    // A tab's best sellers and the selection whose days they are.
    struct TopOfPeriod {
        Selection at;
        QList<TopDishRow> rows;
        bool loaded = false;
    };
    // The first and last day a selection shows (the week: Monday to today).
    static std::pair<QDate, QDate> period(const Selection& at);

    void build();
    QWidget* buildSelector(int tab);
    void updateSelectors();
    Selection selection(int tab) const;
    void loadTab(int tab);
    QCoro::Task<void> runTabLoad(int tab, Selection at, int loadId);
    QCoro::Task<void> runDishesLoad(int generation);
    void finishLoad(int loadId);
    void showFailure(const std::exception& e);
    void openDatePicker();

    void renderTab(int tab);
    void renderDishes();
    void renderDishes(int tab);
    QWidget* dishesSection(int tab, QWidget* parent);
    QWidget* statCards(int tab, double amount, qint64 orders, const QString& amountLabel,
        const QString& ordersLabel, QWidget* parent);

    int m_tab = Daily;
    QDate m_day;
    QString m_month;
    int m_year = 0;

    DailyReport m_daily;
    QList<DailyReport> m_weekly;
    QList<DailyReport> m_monthly;
    YearlyReport m_yearly;
    std::array<TopOfPeriod, 4> m_top;
    QList<DishAnalysisRow> m_analysis;

    int m_nextLoadId = 0;
    int m_loadingId = 0; // the newest tab load still running, 0 = none
    int m_dishesGeneration = 0;

    std::array<QPushButton*, 4> m_tabButtons {};
    QStackedWidget* m_body = nullptr; // 0: progress, 1: tab pages
    QStackedWidget* m_pages = nullptr; // one scroll area per tab
    std::array<QVBoxLayout*, 4> m_tabContent {}; // rebuilt when the tab's figures change
    std::array<QVBoxLayout*, 4> m_dishContent {}; // rebuilt when the best sellers change
    Spinner* m_spinner = nullptr;
    QPushButton* m_dayTitle = nullptr;
    QToolButton* m_dayNext = nullptr;
    QLabel* m_monthTitle = nullptr;
    QLabel* m_yearTitle = nullptr;
    QToolButton* m_yearNext = nullptr;
};
