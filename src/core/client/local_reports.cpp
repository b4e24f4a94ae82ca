/*
 * Answers the dashboard and report calls from DBHelper, holding no state and caching nothing, so
 * each call reads afresh. The counts and the daily to yearly reports run on the calling thread and
 * are finished when the task returns. The top dishes and the dish analysis await a task instead,
 * so their callers may be resumed later.
 */
#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"

// Dashboard figures and sales reports. The local road: this station's own database file.

QCoro::Task<TodayStats> LocalDataClient::getStats(Read)
{
    co_return DBHelper::getStats();
}

QCoro::Task<qint64> LocalDataClient::getServedUnpaidCount(Read)
{
    co_return DBHelper::getServedUnpaidCount();
}

QCoro::Task<DeskOrders> LocalDataClient::getDeskOrders(Read)
{
    co_return DBHelper::getDeskOrders();
}

QCoro::Task<qint64> LocalDataClient::getPendingKitchenCount(Read)
{
    co_return DBHelper::getPendingKitchenCount();
}

QCoro::Task<qint64> LocalDataClient::getPendingCallCount(Read)
{
    co_return DBHelper::getPendingCallCount();
}

QCoro::Task<DailyReport> LocalDataClient::getDailyReport(QString date, Read)
{
    // The date goes down as text, neither parsed nor checked here.
    co_return DBHelper::getDailyReport(date);
}

QCoro::Task<QList<DailyReport>> LocalDataClient::getWeeklyReport(Read)
{
    co_return DBHelper::getWeeklyReport();
}

QCoro::Task<QList<DailyReport>> LocalDataClient::getMonthlyReport(QString month, Read)
{
    co_return DBHelper::getMonthlyReport(month);
}

QCoro::Task<YearlyReport> LocalDataClient::getYearlyReport(QString year, Read)
{
    co_return DBHelper::getYearlyReport(year);
}

QCoro::Task<QList<TopDishRow>> LocalDataClient::getTopDishes(QDate start, QDate end, Read)
{
    // Both dates are passed as given: a reversed range is not swapped here.
    co_return co_await DBHelper::getTopDishesLater(start, end);
}

QCoro::Task<QList<DishAnalysisRow>> LocalDataClient::getDishAnalysis(Read)
{
    co_return co_await DBHelper::getDishAnalysisLater();
}
