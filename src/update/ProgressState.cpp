/*
 * GaugeValues keeps the bar's minimum, maximum and value consistent, clamping the value and
 * rejecting inverted ranges. ProgressState applies each change under its mutex and bumps serial,
 * so a reader that compares serials between snapshots sees that something was written.
 */
#include "update/ProgressState.h"

#include <algorithm>
#include <stdexcept>

namespace update {

void GaugeValues::setMinimum(int newMinimum)
{
    if (newMinimum > maximum)
        throw std::invalid_argument("O valor mínimo da barra de progresso não pode ser maior que o máximo");
    minimum = newMinimum;
    if (value < minimum)
        value = minimum;
}

void GaugeValues::setMaximum(int newMaximum)
{
    if (newMaximum < minimum)
        throw std::invalid_argument("O valor máximo da barra de progresso não pode ser menor que o mínimo");
    maximum = newMaximum;
    if (value > maximum)
        value = maximum;
}

void GaugeValues::assign(const GaugeValues &other)
{
    GaugeValues next;
    // Starting from the default range of 0..100, the maximum is raised first so a valid range
    // above 100 passes. For example, 150..200 becomes max 150, then min 150, then max 200. An
    // inverted range throws before *this changes.
    next.maximum = std::max(other.minimum, next.maximum);
    next.setMinimum(other.minimum);
    next.setMaximum(other.maximum);
    next.setValue(other.value);
    *this = next;
}

void GaugeValues::setValue(int newValue)
{
    value = newValue < minimum ? minimum : (newValue > maximum ? maximum : newValue);
}

int GaugeValues::percent() const
{
    if (maximum == minimum)
        return 0;
    // The arithmetic is done in qint64 so a range such as INT_MIN..INT_MAX cannot overflow.
    // Example: value 50 in 0..200 gives 50 * 100 / 200 = 25.
    return int((qint64(value) - minimum) * 100 / (qint64(maximum) - minimum));
}

void ProgressState::setLabel(const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_state.label = text;
    ++m_state.serial;
}

void ProgressState::setMinimum(int minimum)
{
    std::lock_guard lock(m_mutex);
    // When setMinimum throws, serial is not bumped, and lock_guard releases the mutex as the
    // exception leaves.
    m_state.gauge.setMinimum(minimum);
    ++m_state.serial;
}

void ProgressState::setMaximum(int maximum)
{
    std::lock_guard lock(m_mutex);
    m_state.gauge.setMaximum(maximum);
    ++m_state.serial;
}

void ProgressState::setValue(int value)
{
    std::lock_guard lock(m_mutex);
    m_state.gauge.setValue(value);
    ++m_state.serial;
}

void ProgressState::reset(const QString &label, const GaugeValues &gauge)
{
    std::lock_guard lock(m_mutex);
    m_state.label = label;
    // The gauge is copied as given, without the setters' range checks.
    m_state.gauge = gauge;
    ++m_state.serial;
}

ProgressState::Snapshot ProgressState::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

} // namespace update
