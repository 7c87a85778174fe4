#pragma once

#include "mysql/Error.h"
#include "mysql/Field.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace mysql {

class Result;

// Values of many rows, column after column of one row after another. The bytes live in one
// arena, so a page of a thousand rows costs a handful of allocations.
class PackedRows
{
public:
    explicit PackedRows(std::size_t columns = 0) : m_columns(columns) {}
    void reset(std::size_t columns) { m_columns = columns; clear(); }
    void clear() { m_arena.clear(); m_spans.clear(); }
    std::size_t columns() const { return m_columns; }
    std::size_t rows() const { return m_columns ? m_spans.size() / m_columns : 0; }

    // Rows fill value by value: append a value's bytes to arena() from offset `start`, then
    // call addAppended(start); or add a NULL.
    std::string &arena() { return m_arena; }
    void addAppended(std::size_t start)
    {
        // Offsets are 32-bit: a page's values take half the memory, and a page never nears 4 GiB.
        if (m_arena.size() >= kNull)
            throw Error("resultado grande demais para a memória de uma página");
        m_spans.push_back({std::uint32_t(start), std::uint32_t(m_arena.size() - start)});
    }
    void addValue(std::string_view value)
    {
        const std::size_t start = m_arena.size();
        m_arena.append(value);
        addAppended(start);
    }
    void addNull() { m_spans.push_back({0, kNull}); }

    bool isNull(std::size_t row, std::size_t column) const { return span(row, column).length == kNull; }
    std::string_view value(std::size_t row, std::size_t column) const
    {
        const Span &s = span(row, column);
        return s.length == kNull ? std::string_view() : std::string_view(m_arena.data() + s.offset, s.length);
    }

private:
    static constexpr std::uint32_t kNull = std::numeric_limits<std::uint32_t>::max();
    struct Span { std::uint32_t offset; std::uint32_t length; };
    const Span &span(std::size_t row, std::size_t column) const { return m_spans[row * m_columns + column]; }

    std::size_t m_columns;
    std::string m_arena;
    std::vector<Span> m_spans;
};

// Rows read out of a result and kept, with their fields: what a page or a small table looks
// like once it no longer needs its connection, so several writers can share it.
class RowSet
{
public:
    RowSet() = default;
    // Takes every row the result still holds.
    explicit RowSet(Result &result);

    std::size_t rows() const { return m_values.rows(); }
    std::size_t fieldCount() const { return m_fields.size(); }
    const Field &field(std::size_t i) const { return m_fields[i]; }
    int fieldIndex(std::string_view name) const { return findField(m_fields, name); }
    bool isNull(std::size_t row, std::size_t column) const { return m_values.isNull(row, column); }
    std::string_view value(std::size_t row, std::size_t column) const { return m_values.value(row, column); }

private:
    std::vector<Field> m_fields;
    PackedRows m_values;
};

} // namespace mysql
