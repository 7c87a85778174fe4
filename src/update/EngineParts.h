#pragma once

#include "update/CopyEngine.h"
#include "update/Utf8.h"

#include <QString>

#include <string>

// What the copy engine's units share among themselves; none of it is the engine's interface.
namespace update::engine {

inline std::string quoted(const std::string &name)
{
    return "`" + name + "`";
}

inline constexpr const char *kInterrupted = "atualização interrompida pelo operador";

inline bool cancelled(const CopyTarget &target)
{
    return target.cancel && target.cancel->load();
}

inline void checkCancel(const CopyTarget &target)
{
    if (cancelled(target))
        throw CopyError(kInterrupted);
}

} // namespace update::engine
