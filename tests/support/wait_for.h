/*
 * Blocks until a task ends by awaiting it inside a void wrapper coroutine that catches everything,
 * so the wait itself finishes normally and the stored exception is rethrown afterwards.
 */
#pragma once
// QCoro::waitFor never returns when the task throws; this one hands the exception back.
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

template<typename T>
T waitForTask(QCoro::Task<T> &&task)
{
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        // Passed as parameters, not captures: parameters live in the coroutine frame, while
        // captures would belong to the temporary lambda.
        QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr &f) -> QCoro::Task<void> {
            try {
                co_await std::move(t);
            } catch (...) {
                f = std::current_exception();
            }
        }(std::move(task), failure));
        if (failure)
            std::rethrow_exception(failure);
    } else {
        // Starts empty, so T needs no default constructor.
        std::optional<T> result;
        QCoro::waitFor([](QCoro::Task<T> t, std::optional<T> &r, std::exception_ptr &f) -> QCoro::Task<void> {
            try {
                r.emplace(co_await std::move(t));
            } catch (...) {
                f = std::current_exception();
            }
        }(std::move(task), result, failure));
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}
