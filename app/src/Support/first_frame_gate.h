#pragma once
#include <coroutine>

// Work the window's first frame does not need (the position source and its system-bus calls)
// waits here while start-up holds the gate closed, so the window reaches the screen first.
// Open unless start-up closed it: anything running without the program's window never waits.
// Main thread only.
namespace firstFrameGate {
void close();
// Resumes every waiter, in the order they came, before it returns.
void open();
bool isOpen();

struct Passage {
    bool await_ready() const noexcept { return isOpen(); }
    void await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const noexcept {}
};
// `co_await firstFrameGate::passed();` returns once the gate is open; at once when it is.
inline Passage passed() { return {}; }
} // namespace firstFrameGate
