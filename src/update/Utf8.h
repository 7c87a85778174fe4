#pragma once

#include <QString>

namespace update {

// The client library's texts and an exception's what() are UTF-8.
inline QString fromStd(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace update
