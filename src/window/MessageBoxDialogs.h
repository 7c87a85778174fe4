#pragma once

#include "update/Dialogs.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace window {

// The modal messages as real message boxes. Every method may be called from any thread: a
// call from a worker waits while the box is shown on the GUI thread, and then returns the
// operator's answer.
class MessageBoxDialogs final : public QObject, public update::Dialogs
{
    Q_OBJECT

public:
    explicit MessageBoxDialogs(QObject *parent = nullptr);

    // The window the boxes are centred on and modal to; none while the window is being built.
    void setParentWidget(QWidget *parent) { m_parent = parent; }

    void plainMessage(const QString &text) override;
    void warning(const QString &caption, const QString &text) override;
    void error(const QString &caption, const QString &text) override;
    void information(const QString &caption, const QString &text) override;
    bool question(const QString &caption, const QString &text) override;
    void errorReport(const QString &text) override;
    bool questionWhile(const QString &caption, const QString &text, const std::function<bool()> &stillMatters) override;
    void warningWhile(const QString &caption, const QString &text, const std::function<bool()> &stillMatters) override;

private:
    // Shows the box on the GUI thread and returns the button that closed it (NoButton when it
    // closed itself, or its window went away under it).
    QMessageBox::StandardButton show(QMessageBox::Icon icon, const QString &caption, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     const std::function<bool()> &stillMatters = {});

    QPointer<QWidget> m_parent;
};

} // namespace window
