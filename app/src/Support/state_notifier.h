#pragma once
#include <functional>
#include <utility>
#include <vector>

// A value with change listeners. Listeners run on the caller's (the only) thread, in the
// order they were added, after the value has changed.
template<typename T>
class StateNotifier {
public:
    using Listener = std::function<void(const T &)>;

    explicit StateNotifier(T initial = T{}) : _state(std::move(initial)) {}
    virtual ~StateNotifier() = default;
    StateNotifier(const StateNotifier &) = delete;
    StateNotifier &operator=(const StateNotifier &) = delete;

    const T &state() const { return _state; }

    // Notifies only when the new value differs from the current one.
    void setState(T value)
    {
        if (value == _state)
            return;
        _state = std::move(value);
        const auto listeners = _listeners; // a listener may add or remove listeners
        for (const auto &[id, fn] : listeners)
            fn(_state);
    }

    int addListener(Listener fn)
    {
        _listeners.emplace_back(++_lastId, std::move(fn));
        return _lastId;
    }
    void removeListener(int id)
    {
        std::erase_if(_listeners, [id](const auto &l) { return l.first == id; });
    }
    bool hasListeners() const { return !_listeners.empty(); }
    // Drops every listener; the value stays readable.
    void disposeNotifier() { _listeners.clear(); }

private:
    T _state;
    std::vector<std::pair<int, Listener>> _listeners;
    int _lastId = 0;
};
