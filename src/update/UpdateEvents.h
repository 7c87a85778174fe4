#pragma once

#include <QString>

#include <cstddef>

// What an update tells whoever watches it: every front end (the window, the command line, a
// test) listens to the same events and shows them its own way. One observer per register; its
// events come in order, from whichever thread is working for that register.
namespace update {

enum class Table;
struct TableCopy;

// A copy that failed on one register, in parts, so each front end words it its own way.
struct CopyFailure
{
    QString address;     // the register's address, as the list holds it
    QString table;       // the register table the copy was at; "" when it failed before any
    QString serverText;  // what went wrong, in the server's or the client's own words
    QString whatWasKept; // what the register's tables hold now; "" when none was touched
    // The update's login to the central server failed: no register's own failure, so the
    // operator's message names none.
    bool centralLogin = false;

    // The failure on its own, without the register's address.
    QString text() const;
    // The failure as the operator reads it in the window: the register first.
    QString registerText() const;
};

class UpdateEvents
{
public:
    virtual ~UpdateEvents() = default;

    // Connection attempt 1 or 2 to the register.
    virtual void connecting(int attempt) { (void)attempt; }
    // The attempt failed; error is the connection failure, worded for the operator. After the
    // second one the update ends.
    virtual void connectFailed(int attempt, const QString &error) { (void)attempt, (void)error; }
    // The update will not touch this register, and why (nothing chosen, a bad address, the
    // central server's own address...). Nothing was changed.
    virtual void refused(const QString &reason) { (void)reason; }
    // The register's tables are in use (a sale, say): the copy waits for them.
    virtual void waiting(const QString &reason) { (void)reason; }
    // One of the five copies begins for this register.
    virtual void copyStarted(Table copy) { (void)copy; }
    // One of the copy's tables begins: total rows to write.
    virtual void tableStarted(const TableCopy &table, int total) { (void)table, (void)total; }
    // An update of the changes alone copies this table whole instead; why names the table.
    virtual void copyingWhole(const QString &why) { (void)why; }
    // done rows of the current table are written; label names the last of them.
    virtual void rowsWritten(int done, const QString &label) { (void)done, (void)label; }
    // The copy's tables are committed on the register, rows in all.
    virtual void copyFinished(Table copy, std::size_t rows) { (void)copy, (void)rows; }
    // The update ends in failure.
    virtual void failed(const CopyFailure &failure) { (void)failure; }
    // The operator stopped the update; text says what was kept and what was done.
    virtual void interrupted(const QString &text) { (void)text; }
    // Every chosen copy is on the register.
    virtual void succeeded() {}
    // The run could not be recorded in the update history, and why: told to the run's first
    // register, once per process.
    virtual void historyOff(const QString &why) { (void)why; }
};

} // namespace update
