#pragma once

#include <QString>

#include <string_view>

namespace update {

// The client library's texts and an exception's what() are UTF-8.
inline QString fromStd(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace update
