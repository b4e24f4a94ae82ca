/*
 * Passes each menu call on to DBHelper and returns its answer unchanged as a coroutine task. No
 * service layer sits between, and no argument is checked or altered here, so any rule about
 * dishes, specs or sets has to be kept below this level. Nothing suspends: the database work is
 * over before the task is handed back, and an exception travels through the task to its awaiter.
 */
#include "core/client/local_data_client.h"

#include "core/data/db_helper.h"

// Dishes, specs and dish sets. The local road: this station's own database file.

QCoro::Task<RecordList> LocalDataClient::getDishes(Read)
{
    co_return DBHelper::getDishes();
}

QCoro::Task<RecordList> LocalDataClient::getAvailableDishes(Read)
{
    co_return DBHelper::getAvailableDishes();
}

QCoro::Task<RecordList> LocalDataClient::getMustOrderDishes(Read)
{
    co_return DBHelper::getMustOrderDishes();
}

QCoro::Task<qint64> LocalDataClient::addDish(Record dish)
{
    co_return DBHelper::addDish(dish);
}

QCoro::Task<QList<DishAddOutcome>> LocalDataClient::addDishes(RecordList dishes)
{
    // The list goes down in one call and the answer is a list of outcomes, not one number, so the
    // caller has to look through it.
    co_return DBHelper::addDishes(dishes);
}

QCoro::Task<qint64> LocalDataClient::updateDish(qint64 dishId, Record fields)
{
    co_return DBHelper::updateDish(dishId, fields);
}

QCoro::Task<qint64> LocalDataClient::delDish(qint64 dishId)
{
    co_return DBHelper::delDish(dishId);
}

QCoro::Task<qint64> LocalDataClient::setDishAvailable(qint64 dishId, qint64 available)
{
    // The flag stays a whole number all the way down; it is not narrowed to a bool here.
    co_return DBHelper::setDishAvailable(dishId, available);
}

QCoro::Task<RecordList> LocalDataClient::getDishSpecs(qint64 dishId, Read)
{
    co_return DBHelper::getDishSpecs(dishId);
}

QCoro::Task<qint64> LocalDataClient::addDishSpec(Record spec)
{
    co_return DBHelper::addDishSpec(spec);
}

QCoro::Task<qint64> LocalDataClient::updateDishSpec(qint64 specId, Record fields)
{
    co_return DBHelper::updateDishSpec(specId, fields);
}

QCoro::Task<qint64> LocalDataClient::deleteDishSpec(qint64 specId)
{
    co_return DBHelper::deleteDishSpec(specId);
}

QCoro::Task<RecordList> LocalDataClient::getDishSets(Read)
{
    co_return DBHelper::getDishSets();
}

QCoro::Task<qint64> LocalDataClient::addDishSet(Record set)
{
    co_return DBHelper::addDishSet(set);
}

QCoro::Task<qint64> LocalDataClient::updateDishSet(qint64 setId, Record fields)
{
    co_return DBHelper::updateDishSet(setId, fields);
}

QCoro::Task<qint64> LocalDataClient::deleteDishSet(qint64 setId)
{
    co_return DBHelper::deleteDishSet(setId);
}
