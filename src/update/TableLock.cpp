#include "update/TableLock.h"

#include "update/EngineParts.h"

#include <charconv>
#include <chrono>
#include <thread>

namespace update::engine {

namespace {

// A statement refused because another transaction holds what it needs, at once (our lock
// waits are zero) or after the server's wait.
bool isLockConflict(const mysql::Error &e)
{
    return e.code() == 1205 /* lock wait timeout */ || e.code() == 1213 /* deadlock */
        || e.code() == 3572 /* NOWAIT, MySQL */;
}

// Sleeps between two tries to take a register's tables; a stop ends it at once.
void pause(const CopyTarget &target, std::chrono::milliseconds length)
{
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
        checkCancel(target);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    checkCancel(target);
}

// The register's point-of-sale program may hold rows of a table we are about to empty in a sale
// that has not ended: our statements never wait for a lock (the register's lock waits are set to
// zero for them while this lasts), so the server can never pick the sale as a deadlock's victim.
// On a conflict we let go, tell the operator, and try again until the sale ends or the
// register's own lock wait time has passed.
class RegisterWait
{
public:
    RegisterWait(mysql::Connection &connection, CopyTarget &target) : m_connection(connection), m_target(target)
    {
        m_rowWait = connection.scalar("select @@session.innodb_lock_wait_timeout");
        m_tableWait = connection.scalar("select @@session.lock_wait_timeout");
        std::from_chars(m_rowWait.data(), m_rowWait.data() + m_rowWait.size(), m_limitSeconds);
        connection.exec("set session innodb_lock_wait_timeout = 0, lock_wait_timeout = 0");
        // MySQL's least row lock wait is one second: there, a NOWAIT read takes the rows first.
        deleteWaitsNot = connection.scalar("select @@session.innodb_lock_wait_timeout") == "0";
        probing = !deleteWaitsNot;
    }
    // The rows are ours now; our own inserts may wait as the register is used to.
    void end()
    {
        m_connection.exec("set session innodb_lock_wait_timeout = " + m_rowWait + ", lock_wait_timeout = "
                          + m_tableWait);
    }
    void waitFor(const std::string &table)
    {
        if (!m_told) {
            m_told = true;
            m_target.events->waiting(QString::fromStdString(
                "Aguardando o caixa: a tabela " + table + " está em uso por outra transação (uma venda em andamento?)"));
        }
        if (std::chrono::steady_clock::now() - m_start >= std::chrono::seconds(m_limitSeconds))
            throw CopyError("a tabela " + table + " do caixa continuou em uso por outra transação (uma venda em "
                            "andamento?) por " + std::to_string(m_limitSeconds)
                            + " s, o tempo de espera por bloqueio do caixa; tente de novo quando ela terminar");
        // Once a sale has been met, each try first only locks the rows (cheap to undo), and the
        // tries space out, so that waiting does not weigh on a register that is selling.
        probing = true;
        pause(m_target, m_interval);
        m_interval = std::min(m_interval * 2, std::chrono::milliseconds(800));
    }

    bool deleteWaitsNot = false;
    bool probing = false;

private:
    mysql::Connection &m_connection;
    CopyTarget &m_target;
    std::string m_rowWait;
    std::string m_tableWait;
    long long m_limitSeconds = 50;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    bool m_told = false;
    std::chrono::milliseconds m_interval{100};
};

} // namespace

void removeRows(mysql::Connection &connection, const std::string &statement)
{
    connection.exec("set session foreign_key_checks = 0");
    try {
        connection.exec(statement);
    } catch (...) {
        try { connection.exec("set session foreign_key_checks = 1"); } catch (...) {}
        throw;
    }
    connection.exec("set session foreign_key_checks = 1");
}

void emptyTables(mysql::Connection &connection, const CopyDescription &copy, std::vector<TablePrep> &prepared,
                 CopyTarget &target, const std::string *&current, bool &inTransaction)
{
    RegisterWait wait(connection, target);
    for (;;) {
        connection.exec("start transaction");
        inTransaction = true;
        try {
            if (wait.probing)
                for (std::size_t t = 0; t < copy.tables.size(); ++t)
                    if (!prepared[t].staged) {
                        current = &copy.tables[t].table;
                        connection.exec("select count(*) from " + quoted(*current) + " for update nowait");
                    }
            for (std::size_t t = 0; t < copy.tables.size(); ++t) {
                TablePrep &prep = prepared[t];
                if (prep.staged)
                    continue;
                current = &copy.tables[t].table;
                // A table that takes only its changes has its rows read and locked instead,
                // all of them, as emptying it would: they then stay as we compare them.
                if (prep.changes)
                    lockAndDigest(connection, *prep.plan);
                else
                    removeRows(connection, "delete from " + quoted(*current));
            }
            break;
        } catch (const mysql::Error &e) {
            if (!isLockConflict(e))
                throw;
            connection.exec("rollback");
            inTransaction = false;
            wait.waitFor(*current);
        }
    }
    wait.end();
}

namespace {

// Empties a staged table, the way its triggers allow, waiting as emptyTables does for a sale
// that holds its rows.
void emptyStaged(mysql::Connection &connection, CopyTarget &target, const std::string &table, bool truncating)
{
    RegisterWait wait(connection, target);
    for (;;) {
        try {
            if (truncating)
                removeRows(connection, "truncate table " + quoted(table));
            else
                removeRows(connection, "delete from " + quoted(table));
            break;
        } catch (const mysql::Error &e) {
            if (!isLockConflict(e))
                throw;
            wait.waitFor(table);
        }
    }
    wait.end();
}

} // namespace

void moveStaged(mysql::Connection &connection, const CopyDescription &copy, std::vector<TablePrep> &prepared,
                CopyTarget &target, const std::string *&current, bool truncating)
{
    for (std::size_t t = 0; t < copy.tables.size(); ++t) {
        TablePrep &prep = prepared[t];
        if (!prep.staged || prep.truncated != truncating)
            continue;
        const TableCopy &table = copy.tables[t];
        current = &table.table;
        // After the commit (TRUNCATE), the copy's other tables hold the copy already: a stop
        // asked for now lets this one be finished rather than say that all stayed as they were.
        if (!truncating)
            checkCancel(target);
        std::string all;
        {
            mysql::Result columns = connection.query(
                "select column_name from information_schema.columns where table_schema = database()"
                " and table_name = '" + table.table + "' and lower(extra) not like '%generated%'"
                " order by ordinal_position");
            while (columns.next())
                all += (all.empty() ? "" : ", ") + quoted(std::string(columns.value(0)));
        }
        std::string copied;
        for (const ColumnSpec &column : table.columns)
            copied += (copied.empty() ? "" : ", ") + quoted(column.target);
        const std::string oldRows = quoted("varelo_antigo_" + table.table);
        connection.exec("drop temporary table if exists " + oldRows);
        connection.exec("create temporary table " + oldRows + " like " + quoted(table.table));
        connection.exec("insert into " + oldRows + " (" + all + ") select " + all + " from " + quoted(table.table));

        emptyStaged(connection, target, table.table, truncating);
        try {
            // Should the connection drop here, nothing more can be said than this.
            prep.heldAfterFailure = "pode ter ficado vazia ou incompleta: confira a tabela no caixa";
            connection.exec("insert into " + quoted(table.table) + " (" + copied + ") select " + copied + " from "
                            + stagingTable(table.table));
        } catch (const std::exception &) {
            try {
                emptyStaged(connection, target, table.table, truncating);
                connection.exec("insert into " + quoted(table.table) + " (" + all + ") select " + all + " from "
                                + oldRows);
                prep.heldAfterFailure.clear();
            } catch (const std::exception &) {
                try {
                    const std::string rows = connection.scalar("select count(*) from " + quoted(table.table));
                    prep.heldAfterFailure = rows == "0" ? "ficou vazia" : "ficou com " + rows + " linhas, nem as antigas nem a cópia";
                } catch (const std::exception &) {
                }
            }
            throw;
        }
        prep.heldAfterFailure.clear();
        prep.updated = true;
        connection.exec("drop temporary table if exists " + oldRows + ", " + stagingTable(table.table));
    }
}

} // namespace update::engine
