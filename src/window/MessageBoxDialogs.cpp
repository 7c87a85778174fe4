#include "window/MessageBoxDialogs.h"

#include <QCoreApplication>
#include <QThread>

namespace {

const QString kApplicationCaption = QStringLiteral("Varelo");

} // namespace

MessageBoxDialogs::MessageBoxDialogs(QObject *parent)
    : QObject(parent)
{
}

QMessageBox::StandardButton MessageBoxDialogs::show(QMessageBox::Icon icon, const QString &caption,
                                                    const QString &text, QMessageBox::StandardButtons buttons)
{
    if (QThread::currentThread() != thread()) {
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        QMetaObject::invokeMethod(
            this, [&] { return show(icon, caption, text, buttons); }, Qt::BlockingQueuedConnection, &answer);
        return answer;
    }
    QMessageBox box(icon, caption, text, buttons, m_parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText);
    if (buttons.testFlag(QMessageBox::Yes))
        box.setDefaultButton(QMessageBox::Yes);
    return QMessageBox::StandardButton(box.exec());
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
