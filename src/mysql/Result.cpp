/*
 * Wraps a client result set: the constructor copies each column's name, class and type once,
 * next() steps through rows and keeps their lengths, and seek() repositions stored ones.
 */
#include "mysql/Result.h"

namespace mysql {

Result::Result(MYSQL_RES *res, MYSQL *connection, bool streamed)
    : m_res(res), m_connection(connection), m_streamed(streamed)
{
    if (!res)
        return;
    const unsigned count = mysql_num_fields(res);
    const MYSQL_FIELD *fields = mysql_fetch_fields(res);
    m_fields.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        m_fields.push_back({std::string(fields[i].name, fields[i].name_length), classify(fields[i]), fields[i].type});
}

std::uint64_t Result::rowCount() const
{
    return m_res ? mysql_num_rows(m_res.get()) : 0;
}

bool Result::next()
{
    if (!m_res)
        return false;
    m_row = mysql_fetch_row(m_res.get());
    if (!m_row) {
        // A null row ends a streamed read both at its end and when the read failed; only the
        // connection's error number tells them apart.
        if (m_streamed && mysql_errno(m_connection))
            throw Error(mysql_error(m_connection), mysql_errno(m_connection), mysql_sqlstate(m_connection));
        return false;
    }
    m_lengths = mysql_fetch_lengths(m_res.get());
    return true;
}

void Result::seek(std::uint64_t row)
{
    if (!m_res || m_streamed)
        return;
    mysql_data_seek(m_res.get(), row);
}

} // namespace mysql
