/*
 * Shows the update::Dialogs messages as real message boxes. Every public method goes through
 * show(). When show() is called off this object's thread, it runs itself again on that thread with
 * a blocking queued call and hands back the answer. When a box is given a stillMatters test, that
 * test is checked every 50 ms, and the box closes itself with NoButton as soon as the test fails.
 * The "While" variants also check the test before showing anything, so a question that no longer
 * matters is never shown.
 */
#include "window/MessageBoxDialogs.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace window {

using update::errorReportText;

namespace {

const QString kApplicationCaption = QStringLiteral("Varelo");

} // namespace

MessageBoxDialogs::MessageBoxDialogs(QObject *parent)
    : QObject(parent)
{
}

namespace {
// How often a box that may become moot looks whether it still matters.
constexpr int kMootCheckMilliseconds = 50;
}

QMessageBox::StandardButton MessageBoxDialogs::show(QMessageBox::Icon icon, const QString &caption,
                                                    const QString &text, QMessageBox::StandardButtons buttons,
                                                    const std::function<bool()> &stillMatters)
{
    // A blocking queued call made from the object's own thread would deadlock, so only calls from
    // other threads take this path. The caller waits until the GUI thread returns, which is why
    // the lambda can capture the arguments and answer by reference.
    if (QThread::currentThread() != thread()) {
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        QMetaObject::invokeMethod(
            this, [&] { return show(icon, caption, text, buttons, stillMatters); }, Qt::BlockingQueuedConnection,
            &answer);
        return answer;
    }
    // On the heap and watched: the window it belongs to may be destroyed while it is open, and
    // takes its children with it.
    QPointer<QMessageBox> box = new QMessageBox(icon, caption, text, buttons, m_parent);
    box->setObjectName(QStringLiteral("MessageBox"));
    box->setTextFormat(Qt::PlainText);
    // With Yes as the default button, Enter answers a question with Yes.
    if (buttons.testFlag(QMessageBox::Yes))
        box->setDefaultButton(QMessageBox::Yes);
    // The timer lives on this stack frame, so it stops by itself when show() returns.
    QTimer watch;
    if (stillMatters) {
        watch.setInterval(kMootCheckMilliseconds);
        // The connection's context is the box, so the connection goes away with the box if the box
        // is destroyed first.
        QObject::connect(&watch, &QTimer::timeout, box, [box, stillMatters] {
            if (!stillMatters())
                box->done(QMessageBox::NoButton);
        });
        watch.start();
    }
    const int answer = box->exec();
    if (!box)
        return QMessageBox::NoButton;
    // The box has a parent window, or none while the window is being built. Without this delete it
    // would stay alive until the parent goes.
    delete box;
    return QMessageBox::StandardButton(answer);
}

void MessageBoxDialogs::plainMessage(const QString &text)
{
    show(QMessageBox::NoIcon, kApplicationCaption, text, QMessageBox::Ok);
}

void MessageBoxDialogs::warning(const QString &caption, const QString &text)
{
    show(QMessageBox::Warning, caption, text, QMessageBox::Ok);
}

void MessageBoxDialogs::error(const QString &caption, const QString &text)
{
    show(QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

void MessageBoxDialogs::information(const QString &caption, const QString &text)
{
    show(QMessageBox::Information, caption, text, QMessageBox::Ok);
}

bool MessageBoxDialogs::question(const QString &caption, const QString &text)
{
    return show(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void MessageBoxDialogs::errorReport(const QString &text)
{
    show(QMessageBox::Critical, kApplicationCaption, errorReportText(text), QMessageBox::Ok);
}

bool MessageBoxDialogs::questionWhile(const QString &caption, const QString &text,
                                      const std::function<bool()> &stillMatters)
{
    // A moot question is never shown and counts as No.
    if (!stillMatters())
        return false;
    return show(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, stillMatters)
        == QMessageBox::Yes;
}

void MessageBoxDialogs::warningWhile(const QString &caption, const QString &text,
                                     const std::function<bool()> &stillMatters)
{
    if (stillMatters())
        show(QMessageBox::Warning, caption, text, QMessageBox::Ok, stillMatters);
}

} // namespace window
