/*
 * Parks coroutines while the gate is closed and resumes them from inside open().
 */
#include "Support/first_frame_gate.h"

#include <utility>
#include <vector>

namespace {
bool g_closed = false;
std::vector<std::coroutine_handle<>> g_waiters;
} // namespace

void firstFrameGate::close() { g_closed = true; }

void firstFrameGate::open()
{
    g_closed = false;
    // The list is emptied before the loop, so a resumed coroutine that waits again cannot
    // invalidate the iteration.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(g_waiters, {});
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

bool firstFrameGate::isOpen() { return !g_closed; }

void firstFrameGate::Passage::await_suspend(std::coroutine_handle<> waiter) { g_waiters.push_back(waiter); }
