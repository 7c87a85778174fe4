#pragma once

#include "support/Recording.h"
#include "support/StartupFolder.h"

#include "window/MainWindow.h"
#include "window/RegisterGrid.h"
#include "window/UpdateController.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <memory>

// Makes the register with this IP the window's current row, with the focus on the grid so that
// F5, F6 and F12 reach it.
inline void selectRegister(window::MainWindow &window, const QString &address)
{
    window::RegisterGrid *grid = window.registerGrid();
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        const QModelIndex index = grid->model()->index(row, 0);
        if (index.data(Qt::EditRole).toString() == address) {
            grid->setCurrentIndex(index);
            grid->setFocus();
            QCOMPARE(window.currentAddress(), address);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("register '%1' not listed").arg(address)));
}

// What every test of the real window shares: the window as installed beside the executable,
// with sys.txt naming the central test server, the operator's messages recorded, and the ways
// to act on it. A test class derives from it and calls closeWindow() in its cleanup().
class WindowTestBase : public QObject
{
protected:
    // Opens the window; without a list, there is no sys.txt and the list stays closed.
    void open(bool withList = true) { open(m_dialogs, withList); }
    // The same, with the operator answering through other dialogs (real message boxes, say).
    void open(update::Dialogs &dialogs, bool withList = true)
    {
        m_folder = std::make_unique<StartupFolder>();
        if (withList)
            m_folder->installCentral();
        openIn(dialogs);
        if (withList)
            QVERIFY(m_window->isListOpen());
    }
    // Opens the window on the folder the test prepared in m_folder.
    void openIn(update::Dialogs &dialogs)
    {
        m_window = std::make_unique<window::MainWindow>(m_folder->folders(), &dialogs);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    void selectRegister(const QString &address) { ::selectRegister(*m_window, address); }
    void waitForUpdate() { QTRY_VERIFY_WITH_TIMEOUT(!m_window->updates()->isRunning(), 120000); }
    // What the event loop would do next: the delegate commits a cell closed with Return, and
    // the window shows the reports it deferred, by posted events.
    void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
    // Stops an update still running and closes the window.
    void closeWindow()
    {
        if (m_window && m_window->updates()->isRunning()) {
            m_window->updates()->cancel();
            m_window->updates()->waitForFinished();
        }
        m_window.reset();
        m_folder.reset();
    }

    std::unique_ptr<StartupFolder> m_folder;
    RecordingDialogs m_dialogs;
    std::unique_ptr<window::MainWindow> m_window;
};
