#pragma once

#include "mysql/Error.h"
#include "mysql/Field.h"

#include <cstdint>
#include <memory>

namespace mysql {

// A result set read through the text protocol. Stored results hold every row in memory and
// know their row count; streamed ones fetch row by row and keep the connection busy until read.
class Result
{
public:
    Result() = default;
    Result(MYSQL_RES *res, MYSQL *connection, bool streamed);
    Result(Result &&) noexcept = default;
    Result &operator=(Result &&) noexcept = default;

    bool valid() const { return bool(m_res); }
    std::uint64_t rowCount() const; // stored results only
    std::size_t fieldCount() const { return m_fields.size(); }
    const Field &field(std::size_t i) const { return m_fields[i]; }
    int fieldIndex(std::string_view name) const { return findField(m_fields, name); }
    const std::vector<Field> &fields() const { return m_fields; }

    // Moves to the next row; false at the end (and throws if a streamed read failed).
    bool next();
    // Stored results only: the next call of next() reads row `row` (from 0).
    void seek(std::uint64_t row);
    bool isNull(std::size_t column) const { return m_row[column] == nullptr; }
    std::string_view value(std::size_t column) const
    {
        return m_row[column] ? std::string_view(m_row[column], m_lengths[column]) : std::string_view();
    }

private:
    struct Free { void operator()(MYSQL_RES *r) const { mysql_free_result(r); } };
    std::unique_ptr<MYSQL_RES, Free> m_res;
    MYSQL *m_connection = nullptr;
    bool m_streamed = false;
    std::vector<Field> m_fields;
    MYSQL_ROW m_row = nullptr;
    unsigned long *m_lengths = nullptr;
};

} // namespace mysql
