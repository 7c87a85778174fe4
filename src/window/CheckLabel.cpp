/*
 * Turns each check event into one progress-label line naming its register; every handler defers to
 * show(), so the label always holds only the latest event.
 */
#include "window/CheckLabel.h"

namespace window {

void CheckLabel::connectFailed(const QString &address, const QString &line)
{
    show(address, line);
}

void CheckLabel::checking(const QString &address, const QString &line)
{
    show(address, line);
}

// The table's check result is unused here; only its prepared line reaches the label.
void CheckLabel::tableChecked(const QString &address, const update::TableCheck &, const QString &line)
{
    show(address, line);
}

void CheckLabel::notChecked(const QString &address, const QString &why)
{
    show(address, why);
}

void CheckLabel::registerChecked(const update::RegisterCheck &check, const QString &line)
{
    show(check.address, line);
}

void CheckLabel::show(const QString &address, const QString &line)
{
    // Each call replaces the whole label text rather than appending to it.
    m_progress.setLabel(QStringLiteral("CAIXA %1 — conferindo: %2").arg(address, line));
}

} // namespace window
