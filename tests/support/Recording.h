#pragma once

#include "update/Dialogs.h"
#include "update/ProgressState.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>

// Stands in for the operator at the message boxes: records each one and answers questions
// with a preset reply.
class RecordingDialogs : public Dialogs
{
public:
    struct Shown
    {
        QString kind; // "plain", "warning", "error", "information", "question", "report"
        QString caption;
        QString text;
    };

    void plainMessage(const QString &text) override { add({QStringLiteral("plain"), QStringLiteral("Varelo"), text}); }
    void warning(const QString &caption, const QString &text) override { add({QStringLiteral("warning"), caption, text}); }
    void error(const QString &caption, const QString &text) override { add({QStringLiteral("error"), caption, text}); }
    void information(const QString &caption, const QString &text) override
    {
        add({QStringLiteral("information"), caption, text});
    }
    bool question(const QString &caption, const QString &text) override
    {
        add({QStringLiteral("question"), caption, text});
        return answer;
    }
    void errorReport(const QString &text) override { add({QStringLiteral("report"), QStringLiteral("Varelo"), text}); }

    QList<Shown> shown() const
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }
    QStringList kinds() const
    {
        QStringList k;
        for (const Shown &s : shown())
            k << s.kind;
        return k;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_shown.clear();
    }

    bool answer = true;

private:
    void add(const Shown &s)
    {
        std::lock_guard lock(m_mutex);
        m_shown << s;
    }
    mutable std::mutex m_mutex;
    QList<Shown> m_shown;
};

// A progress state that also lets a test act while a copy runs (tick a box, kill a server).
class RecordingProgress : public ProgressSink
{
public:
    void setLabel(const QString &text) override
    {
        state.setLabel(text);
        if (!text.isEmpty())
            labels << text;
        if (onChange)
            onChange();
    }
    void setMinimum(int minimum) override { state.setMinimum(minimum); }
    void setMaximum(int maximum) override
    {
        state.setMaximum(maximum);
        maxima << maximum;
    }
    void setValue(int value) override
    {
        state.setValue(value);
        if (onChange)
            onChange();
    }

    void waiting(const QString &reason) override
    {
        state.setLabel(reason);
        {
            std::lock_guard lock(m_waitsMutex);
            m_waits << reason;
        }
        if (onChange)
            onChange();
    }
    // What the copy said it waited for, in order; safe to read while the copy runs.
    QStringList waits() const
    {
        std::lock_guard lock(m_waitsMutex);
        return m_waits;
    }

    QString label() const { return state.snapshot().label; }
    GaugeValues gauge() const { return state.snapshot().gauge; }

    ProgressState state;
    QStringList labels;     // every non-empty label written, in order
    QList<int> maxima;      // every maximum set, in order
    std::function<void()> onChange;

private:
    mutable std::mutex m_waitsMutex;
    QStringList m_waits;
};
