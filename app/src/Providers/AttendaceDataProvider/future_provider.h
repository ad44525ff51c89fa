#pragma once
#include "CustomException/custom_exception.h"
#include "Support/detached.h"
#include "Support/state_notifier.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The value of an asynchronous provider: loading, data or error. A refresh keeps the
// previous data visible while it loads.
template<typename T>
struct AsyncValue {
    enum class Status { loading, data, error };
    Status status = Status::loading;
    std::optional<T> value;
    std::exception_ptr error;

    bool isLoading() const { return status == Status::loading; }
    bool hasData() const { return status == Status::data; }
    bool hasError() const { return status == Status::error; }
    // The CustomExcepton's message, or the text of any other failure.
    QString errorText() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const CustomExcepton &e) {
            return e.exceptionmessage;
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown error");
        }
    }

    friend bool operator==(const AsyncValue &, const AsyncValue &) = default;
};

// Signals the end of each fetch, so that callers can await it.
class FutureSettled : public QObject {
    Q_OBJECT
signals:
    void settled();
};

// An auto-disposing future provider: its fetch starts when it is made and again on each
// refresh; it lives while someone holds a handle. A fetch that ends after the last handle
// is gone, or after a newer refresh, is dropped.
template<typename T>
class FutureProvider : public StateNotifier<AsyncValue<T>>, public std::enable_shared_from_this<FutureProvider<T>> {
public:
    using Fetch = std::function<QCoro::Task<T>()>;

    static std::shared_ptr<FutureProvider> create(Fetch fetch)
    {
        std::shared_ptr<FutureProvider> p(new FutureProvider(std::move(fetch)));
        p->refresh();
        return p;
    }

    void refresh()
    {
        AsyncValue<T> next = this->state();
        next.status = AsyncValue<T>::Status::loading;
        next.error = nullptr;
        this->setState(std::move(next));
        runDetached(run(++_generation, this->weak_from_this(), _fetch), QStringLiteral("Fetching a provider's value"));
    }

    // The result of the fetch in progress, or of the last one: its value, or its failure raised.
    QCoro::Task<T> future()
    {
        const auto self = this->shared_from_this();
        while (this->state().isLoading())
            co_await qCoro(&_settled, &FutureSettled::settled);
        if (this->state().hasError())
            std::rethrow_exception(this->state().error);
        co_return *this->state().value;
    }

private:
    explicit FutureProvider(Fetch fetch) : StateNotifier<AsyncValue<T>>(AsyncValue<T>{}), _fetch(std::move(fetch)) {}

    static QCoro::Task<void> run(quint64 generation, std::weak_ptr<FutureProvider> weak, Fetch fetch)
    {
        AsyncValue<T> result;
        try {
            result.value = co_await fetch();
            result.status = AsyncValue<T>::Status::data;
        } catch (...) {
            result.status = AsyncValue<T>::Status::error;
            result.error = std::current_exception();
        }
        const auto self = weak.lock();
        if (!self || generation != self->_generation)
            co_return;
        if (result.hasError())
            result.value = self->state().value;
        self->setState(std::move(result));
        emit self->_settled.settled();
    }

    Fetch _fetch;
    quint64 _generation = 0;
    FutureSettled _settled;
};
