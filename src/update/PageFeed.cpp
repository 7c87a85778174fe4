/*
 * A single reader thread hands a table's pages to several consumers, all through one mutex and one
 * condition variable that is notified on every change. The reader waits in waitForDemand until a
 * consumer asks, then in waitForRoom before each push, and ends with finish. Each consumer keeps
 * its own cursor, an absolute page index, and pulls pages with next until it returns false. m_base
 * is the absolute index of the deque's front, so page n sits at m_pages[n - m_base]. trim drops
 * the pages that every active consumer has passed.
 */
#include "update/PageFeed.h"

#include <algorithm>
#include <chrono>

namespace update::engine {

PageFeed::PageFeed(std::size_t consumers, std::size_t ahead, bool demanded)
    : m_cursor(consumers, 0), m_active(consumers, true), m_ahead(ahead), m_demanded(demanded)
{
}

bool PageFeed::waitForDemand()
{
    std::unique_lock lock(m_mutex);
    // The wait also ends once every consumer has left, and the false result then tells the reader
    // there is nothing to read.
    m_changed.wait(lock, [&] { return m_demanded || activeCount() == 0; });
    return activeCount() > 0;
}

void PageFeed::want()
{
    std::lock_guard lock(m_mutex);
    m_demanded = true;
    m_changed.notify_all();
}

void PageFeed::setTotal(long long total)
{
    std::lock_guard lock(m_mutex);
    m_total = total;
    m_hasTotal = true;
    m_changed.notify_all();
}

bool PageFeed::waitForRoom()
{
    std::unique_lock lock(m_mutex);
    // Example: if the furthest active cursor is 10 and ahead is 32, the reader may push pages up
    // to index 41 and waits once m_base + size reaches 42.
    m_changed.wait(lock, [&] { return activeCount() == 0 || m_base + m_pages.size() < maxCursor() + m_ahead; });
    return activeCount() > 0;
}

void PageFeed::push(Page page)
{
    std::lock_guard lock(m_mutex);
    m_pages.push_back(std::move(page));
    m_changed.notify_all();
}

void PageFeed::finish(std::exception_ptr error)
{
    std::lock_guard lock(m_mutex);
    m_error = error;
    m_finished = true;
    m_changed.notify_all();
}

long long PageFeed::total(const std::function<void()> &checkCancel)
{
    std::unique_lock lock(m_mutex);
    m_demanded = true;
    m_changed.notify_all();
    waitCancellable(lock, checkCancel, [&] { return m_hasTotal || m_finished; });
    // The reader's error is rethrown only when no total ever arrived. A failure after setTotal
    // reaches consumers through next instead.
    if (!m_hasTotal && m_error)
        std::rethrow_exception(m_error);
    return m_total;
}

bool PageFeed::next(std::size_t consumer, Page &page, const std::function<void()> &checkCancel)
{
    std::unique_lock lock(m_mutex);
    m_demanded = true;
    m_changed.notify_all();
    const std::size_t wanted = m_cursor[consumer];
    // The cursor is read before waiting because only this consumer advances it.
    waitCancellable(lock, checkCancel, [&] { return wanted < m_base + m_pages.size() || m_finished; });
    if (wanted < m_base + m_pages.size()) {
        page = m_pages[wanted - m_base];
        ++m_cursor[consumer];
        // Trimming right after the advance frees a page that only this consumer still held, and
        // its notify wakes a reader waiting for room.
        trim();
        return true;
    }
    if (m_error)
        std::rethrow_exception(m_error);
    return false;
}

void PageFeed::leave(std::size_t consumer)
{
    std::lock_guard lock(m_mutex);
    m_active[consumer] = false;
    // A consumer that leaves stops holding pages back and no longer counts toward maxCursor, so
    // the feed is not limited by it.
    trim();
}

template <typename Ready>
void PageFeed::waitCancellable(std::unique_lock<std::mutex> &lock, const std::function<void()> &checkCancel,
                               Ready ready)
{
    // On each 50 ms timeout, checkCancel runs without the mutex, so it may throw without blocking
    // others. If it throws, the unique_lock is left unlocked and its destructor handles that.
    while (!m_changed.wait_for(lock, std::chrono::milliseconds(50), ready)) {
        lock.unlock();
        checkCancel();
        lock.lock();
    }
}

std::size_t PageFeed::activeCount() const
{
    return std::size_t(std::count(m_active.begin(), m_active.end(), true));
}

std::size_t PageFeed::maxCursor() const
{
    // The search starts at m_base, so with no active consumer the room test measures from the
    // front of the deque.
    std::size_t furthest = m_base;
    for (std::size_t i = 0; i < m_cursor.size(); ++i)
        if (m_active[i])
            furthest = std::max(furthest, m_cursor[i]);
    return furthest;
}

std::size_t PageFeed::minCursor() const
{
    // The search starts at the end of the held pages, so when no consumer is active trim empties
    // the deque.
    std::size_t least = m_base + m_pages.size();
    for (std::size_t i = 0; i < m_cursor.size(); ++i)
        if (m_active[i])
            least = std::min(least, m_cursor[i]);
    return least;
}

void PageFeed::trim()
{
    const std::size_t least = minCursor();
    while (m_base < least && !m_pages.empty()) {
        m_pages.pop_front();
        ++m_base;
    }
    m_changed.notify_all();
}

} // namespace update::engine
