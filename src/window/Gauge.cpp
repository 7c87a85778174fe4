/*
 * Paints a progress bar and keeps repaints down. Each setter records the whole percentage, passes
 * the new numbers to the held GaugeValues, then asks for a repaint only if that percentage
 * changed. paintEvent draws a frame, fills the done share, and draws the percentage twice under
 * two clips.
 */
#include "window/Gauge.h"

#include <QPainter>

namespace window {

using update::GaugeValues;

namespace {

const QColor kBarColor(0, 0, 128); // navy
const QColor kBackColor(Qt::white);

} // namespace

Gauge::Gauge(QWidget *parent)
    : QWidget(parent)
{
    // paintEvent covers every pixel of the widget itself, so Qt can skip erasing the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Gauge::setMinimum(int minimum)
{
    const int before = percent();
    // If this throws, changed is never reached and no repaint is queued.
    m_values.setMinimum(minimum);
    changed(before);
}

void Gauge::setMaximum(int maximum)
{
    const int before = percent();
    m_values.setMaximum(maximum);
    changed(before);
}

void Gauge::setValue(int value)
{
    const int before = percent();
    m_values.setValue(value);
    changed(before);
}

void Gauge::setValues(const GaugeValues &values)
{
    const int before = percent();
    m_values.assign(values);
    changed(before);
}

void Gauge::changed(int percentBefore)
{
    if (percent() != percentBefore)
        update();
}

QSize Gauge::sizeHint() const
{
    return QSize(100, 21);
}

QSize Gauge::minimumSizeHint() const
{
    return QSize(20, 8);
}

void Gauge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect outer = rect();
    painter.setPen(palette().color(QPalette::Shadow));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(outer.adjusted(0, 0, -1, -1));

    const QRect inner = outer.adjusted(1, 1, -1, -1);
    // Integer division rounds down: an inner width of 98 at 45% gives 4410 / 100 = 44 filled
    // pixels.
    const int filled = inner.width() * percent() / 100;
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    const QRect rest(inner.left() + filled, inner.top(), inner.width() - filled, inner.height());
    painter.fillRect(bar, kBarColor);
    painter.fillRect(rest, kBackColor);

    // The text reads in white over the bar and in navy over the white part.
    const QString text = QString::number(percent()) + QLatin1Char('%');
    painter.setFont(font());
    // Each pass of the same centred text shows only inside its clip, so a letter split by the
    // bar's edge takes both colours.
    painter.setClipRect(bar);
    painter.setPen(kBackColor);
    painter.drawText(inner, Qt::AlignCenter, text);
    painter.setClipRect(rest);
    painter.setPen(kBarColor);
    painter.drawText(inner, Qt::AlignCenter, text);
}

} // namespace window
