// Opens the real window, runs "Atualizar esse Caixa" on one register and reports the worst
// lateness of a 5 ms timer meanwhile: how long the operator could have found the window frozen.
//
//   varelo-eventloop CONFIG_FOLDER ADDRESS      (run with QT_QPA_PLATFORM=offscreen)
#include "update/Dialogs.h"
#include "window/MainWindow.h"
#include "window/RegisterGrid.h"
#include "window/UpdateController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

// Nobody at the keyboard: every box is closed at once, and its text goes to standard error.
class UnattendedDialogs : public update::Dialogs
{
public:
    void plainMessage(const QString &text) override { say(text); }
    void warning(const QString &, const QString &text) override { say(text); }
    void error(const QString &, const QString &text) override { say(text); }
    void information(const QString &, const QString &text) override { say(text); }
    bool question(const QString &, const QString &text) override { say(text); return true; }
    void errorReport(const QString &text) override { say(text); }

private:
    static void say(const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CONFIG_FOLDER ADDRESS\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString address = QString::fromLocal8Bit(argv[2]);
    UnattendedDialogs dialogs;
    window::MainWindow window(startup::ConfigFolders{folder, folder}, &dialogs);
    window.show();

    window::RegisterGrid *grid = window.registerGrid();
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        if (grid->model()->index(row, 0).data().toString() == address)
            grid->setCurrentIndex(grid->model()->index(row, 0));
    if (window.currentAddress() != address) {
        std::fprintf(stderr, "%s is not in the register list\n", argv[2]);
        return 1;
    }

    QElapsedTimer clock;
    qint64 previous = 0;
    qint64 worst = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - previous - 5);
        previous = now;
    });
    clock.start();
    ticker.start();
    window.updateRegister();
    while (window.updates()->isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ticker.stop();
    const bool ok = window.updates()->lastReport().outcome == update::UpdateOutcome::Succeeded;
    std::printf("%lld\n", static_cast<long long>(worst));
    std::fprintf(stderr, "update %s in %.2f s; worst event-loop lateness %lld ms\n", ok ? "done" : "FAILED",
                 double(clock.elapsed()) / 1000.0, static_cast<long long>(worst));
    return ok ? 0 : 1;
}
