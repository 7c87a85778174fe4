/*
 * Copies every remaining row of a result into packed storage, value by value in row order, so the
 * rows outlive the result.
 */
#include "mysql/Rows.h"

#include "mysql/Result.h"

namespace mysql {

RowSet::RowSet(Result &result) : m_fields(result.fields()), m_values(result.fields().size())
{
    const std::size_t columns = m_fields.size();
    while (result.next()) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (result.isNull(c))
                m_values.addNull();
            else
                m_values.addValue(result.value(c));
        }
    }
}

} // namespace mysql
