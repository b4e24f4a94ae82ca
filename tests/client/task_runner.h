/*
 * Lets a test call a coroutine as if it blocked. Each run() overload hands pointers to its own
 * locals to a driver coroutine, which awaits the task, stores the value or the exception, sets
 * done and quits the loop. run() leaves only after done is set, so those pointers stay valid for
 * the driver.
 */
#pragma once

// Runs a task to completion on a nested event loop and rethrows what it raised.
// (QCoro::waitFor of QCoro 0.8 never returns when the awaited task throws.)

#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>

namespace task_runner_detail
{
template <typename T>
QCoro::Task<void> drive(
    QCoro::Task<T> task, std::optional<T>* result, std::exception_ptr* error, bool* done, QEventLoop* loop)
{
    try {
        result->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

inline QCoro::Task<void> driveVoid(
    QCoro::Task<void> task, std::exception_ptr* error, bool* done, QEventLoop* loop)
{
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}
} // namespace task_runner_detail

template <typename T> T run(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto driver = task_runner_detail::drive<T>(std::move(task), &result, &error, &done, &loop);
    // The driver may finish without ever suspending; its quit() then came before exec(), which
    // would wait forever.
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void run(QCoro::Task<void>&& task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = task_runner_detail::driveVoid(std::move(task), &error, &done, &loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}
