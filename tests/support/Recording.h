#pragma once

#include "update/Copies.h"
#include "update/Dialogs.h"
#include "update/ProgressState.h"
#include "update/UpdateEvents.h"
#include "window/WindowEvents.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// Stands in for the operator at the message boxes: records each one and answers questions
// with a preset reply.
class RecordingDialogs : public update::Dialogs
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
    // Called as each box is shown, before it is recorded (to look at the window behind it).
    std::function<void()> onShow;

private:
    void add(const Shown &s)
    {
        if (onShow)
            onShow();
        std::lock_guard lock(m_mutex);
        m_shown << s;
    }
    mutable std::mutex m_mutex;
    QList<Shown> m_shown;
};

// A progress state that also lets a test act while a copy runs (tick a box, kill a server).
class RecordingProgress : public update::ProgressSink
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
    update::GaugeValues gauge() const { return state.snapshot().gauge; }

    update::ProgressState state;
    QStringList labels;     // every non-empty label written, in order
    QList<int> maxima;      // every maximum set, in order
    std::function<void()> onChange;

private:
    mutable std::mutex m_waitsMutex;
    QStringList m_waits;
};

// Records an update's events in order (all but the rows written, which come by the page), and
// hands each on to the window's reading of it, so a test sees both what the update said and
// what the operator was shown.
class RecordingEvents final : public update::UpdateEvents
{
public:
    RecordingEvents(update::Dialogs &dialogs, update::ProgressSink &progress)
        : m_dialogs(dialogs), m_progress(progress)
    {
    }

    // Before each update: the register and whether the update is the quick one.
    void start(const QString &address, bool quick)
    {
        m_window.emplace(m_dialogs, m_progress, address, quick);
        std::lock_guard lock(m_mutex);
        m_log.clear();
    }
    QStringList log() const
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

    void connecting(int attempt) override { add(QStringLiteral("connecting %1").arg(attempt)); m_window->connecting(attempt); }
    void connectFailed(int attempt, const QString &error) override
    {
        add(QStringLiteral("connectFailed %1").arg(attempt));
        m_window->connectFailed(attempt, error);
    }
    void refused(const QString &reason) override { add(QStringLiteral("refused")); m_window->refused(reason); }
    void waiting(const QString &reason) override { add(QStringLiteral("waiting")); m_window->waiting(reason); }
    void copyStarted(update::Table copy) override
    {
        add(QStringLiteral("copyStarted ") + QString::fromStdString(update::description(copy).name));
        m_window->copyStarted(copy);
    }
    void tableStarted(const update::TableCopy &table, int total) override
    {
        add(QStringLiteral("tableStarted %1 %2").arg(QString::fromStdString(table.table)).arg(total));
        m_window->tableStarted(table, total);
    }
    void copyingWhole(const QString &why) override { add(QStringLiteral("copyingWhole ") + why); }
    void rowsWritten(int done, const QString &label) override { m_window->rowsWritten(done, label); }
    void copyFinished(update::Table copy, std::size_t rows) override
    {
        add(QStringLiteral("copyFinished %1 %2").arg(QString::fromStdString(update::description(copy).name)).arg(rows));
        m_window->copyFinished(copy, rows);
    }
    void failed(const update::CopyFailure &failure) override { add(QStringLiteral("failed")); m_window->failed(failure); }
    void interrupted(const QString &text) override { add(QStringLiteral("interrupted")); m_window->interrupted(text); }
    void succeeded() override { add(QStringLiteral("succeeded")); m_window->succeeded(); }

private:
    void add(const QString &event)
    {
        std::lock_guard lock(m_mutex);
        m_log << event;
    }
    update::Dialogs &m_dialogs;
    update::ProgressSink &m_progress;
    std::optional<window::WindowEvents> m_window;
    mutable std::mutex m_mutex;
    QStringList m_log;
};
