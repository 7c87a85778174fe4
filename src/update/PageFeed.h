#pragma once

#include "mysql/Rows.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The pages of a copy's table on their way from the central's reader to every register that
// writes them.
namespace update::engine {

// Where the copied fields sit in the central rows; the same for every register.
struct SourceLayout
{
    std::vector<int> sourceIndex;
    int labelIndex = -1;
    int keyIndex = -1;
};

// A page as the reader hands it to the registers: rows [0, take) are to be written.
struct Page
{
    std::shared_ptr<const mysql::RowSet> rows;
    std::shared_ptr<const SourceLayout> layout;
    std::size_t take = 0;
    QString label;
};

// How far the reader may run ahead of the register that has come furthest: far enough to keep
// reading while a register empties its old table, a few megabytes of pages at most.
inline constexpr std::size_t kPagesAhead = 32;

// The pages of one table, from the reader to every register writing them. The reader stays a
// few pages ahead of the register that has come furthest; a page is dropped once every register
// is past it.
class PageFeed
{
public:
    // demanded: read at once; otherwise only once a register asks for the rows (an update of
    // the changes alone may need none of them).
    PageFeed(std::size_t consumers, std::size_t ahead, bool demanded);

    // False when every register has left the table without asking for its rows.
    bool waitForDemand();
    void want();

    void setTotal(long long total);
    // False when no register is left to write anything. The reader keeps a few pages ahead of
    // the register that has come furthest, never of the slowest: a register that is slow or
    // frozen, or still waiting for its turn to write, must never hold back another register
    // that has already emptied its tables. Pages stay until every register is past them, so a
    // run of several registers may hold a whole table in memory while one of them lags.
    bool waitForRoom();
    void push(Page page);
    void finish(std::exception_ptr error);

    long long total(const std::function<void()> &checkCancel);
    // False at the end of the table; rethrows the reader's failure.
    bool next(std::size_t consumer, Page &page, const std::function<void()> &checkCancel);
    void leave(std::size_t consumer);

private:
    // A stop asked for while the central is slow ends the wait at once.
    template <typename Ready>
    void waitCancellable(std::unique_lock<std::mutex> &lock, const std::function<void()> &checkCancel, Ready ready);
    std::size_t activeCount() const;
    std::size_t maxCursor() const;
    std::size_t minCursor() const;
    void trim();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Page> m_pages;
    std::size_t m_base = 0;
    std::vector<std::size_t> m_cursor;
    std::vector<bool> m_active;
    std::size_t m_ahead;
    bool m_demanded;
    long long m_total = 0;
    bool m_hasTotal = false;
    bool m_finished = false;
    std::exception_ptr m_error;
};

} // namespace update::engine
