#pragma once

#include "support/StartupFolder.h"

#include "window/MainWindow.h"
#include "window/RegisterGrid.h"

#include <QTest>

#include <memory>

// The real window on the test servers, for the tests that drive updates from it.
namespace WindowFixture {

// Opens the window as installed beside the executable with sys.txt naming the central test
// server; the register list must open.
inline void open(std::unique_ptr<StartupFolder> &folder, std::unique_ptr<MainWindow> &window, Dialogs &dialogs)
{
    folder = std::make_unique<StartupFolder>();
    folder->installCentral();
    window = std::make_unique<MainWindow>(folder->folders(), &dialogs);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(window->isListOpen());
}

// Makes the register with this IP the list's current row, with the focus on the grid so that
// F5, F6 and F12 reach it.
inline void selectRegister(MainWindow &window, const QString &address)
{
    RegisterGrid *grid = window.registerGrid();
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

} // namespace WindowFixture
