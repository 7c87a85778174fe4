#pragma once

#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <thread>

// Waiting in tests where the QTRY macros cannot be used: inside a copy's progress call, or for
// a worker thread a test started.

// Polls a condition until it holds or the time is up; false when it never held.
inline bool waitUntil(const std::function<bool()> &condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A thread a test runs beside itself, joined whatever way the test ends.
struct ThreadJoiner
{
    std::thread thread;
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    ~ThreadJoiner() { join(); }
};
