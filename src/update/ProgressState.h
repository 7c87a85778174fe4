#pragma once

#include <QString>

#include <mutex>

namespace update {

// The rules of the progress bar: an integer minimum, maximum and value, the value always kept
// inside the range, and the whole percentage shown in its middle.
struct GaugeValues
{
    int minimum = 0;
    int maximum = 100;
    int value = 0;

    // Both throw std::invalid_argument when the range would be inverted.
    void setMinimum(int newMinimum);
    void setMaximum(int newMaximum);
    void setValue(int newValue);
    // All three at once; throws std::invalid_argument for an inverted range and then leaves
    // these as they were.
    void assign(const GaugeValues &other);
    // (value - minimum) * 100 / (maximum - minimum), truncated; 0 for an empty range.
    int percent() const;
};

// Where a copy reports what it is doing: the progress label and the progress bar.
class ProgressSink
{
public:
    virtual ~ProgressSink() = default;
    virtual void setLabel(const QString &text) = 0;
    virtual void setMinimum(int minimum) = 0;
    virtual void setMaximum(int maximum) = 0;
    virtual void setValue(int value) = 0;
    // The copy waits for the register (a sale holding the table's rows, say) before it can
    // replace a table; the text says what it waits for.
    virtual void waiting(const QString &reason) { setLabel(reason); }
};

// A thread-safe progress state: a worker writes it as fast as it likes, the window reads a
// snapshot at screen rate. The last snapshot always equals the last state written.
class ProgressState final : public ProgressSink
{
public:
    struct Snapshot
    {
        QString label;
        GaugeValues gauge;
        quint64 serial = 0; // changes whenever anything was written
    };

    void setLabel(const QString &text) override;
    void setMinimum(int minimum) override;
    void setMaximum(int maximum) override;
    void setValue(int value) override;
    // Starts from what the window shows now, so a copy's rules apply to the bar as it stands.
    void reset(const QString &label, const GaugeValues &gauge);
    Snapshot snapshot() const;

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
};

} // namespace update
