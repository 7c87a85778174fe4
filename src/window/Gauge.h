#pragma once

#include "update/ProgressState.h"

#include <QWidget>

namespace window {

// The progress bar at the top of the window: navy on white, the whole percentage in its middle.
// Unlike QProgressBar it never turns into a busy indicator when the range is empty (it shows
// 0% there), and it repaints only when the whole percentage changes, so a copy may set the
// value once per row at no cost.
class Gauge : public QWidget
{
    Q_OBJECT

public:
    explicit Gauge(QWidget *parent = nullptr);

    int minimum() const { return m_values.minimum; }
    int maximum() const { return m_values.maximum; }
    int value() const { return m_values.value; }
    int percent() const { return m_values.percent(); }
    const update::GaugeValues &values() const { return m_values; }

    // setMinimum and setMaximum throw std::invalid_argument when the range would be inverted;
    // the value is kept inside the range.
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    void setValue(int value);
    // Takes all three at once, as the update worker's snapshot carries them. Throws
    // std::invalid_argument for an inverted range and leaves the bar as it was.
    void setValues(const update::GaugeValues &values);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void changed(int percentBefore);

    update::GaugeValues m_values;
};

} // namespace window
