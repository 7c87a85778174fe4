#pragma once

#include "window/FleetProgress.h"

#include "startup/CentralLogin.h"
#include "startup/ConfigFile.h"
#include "startup/Settings.h"
#include "update/Dialogs.h"
#include "update/History.h"
#include "update/UpdateRunner.h"

#include <QMainWindow>
#include <QSqlDatabase>
#include <QStringList>

#include <optional>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QShortcut;
class QMenu;
class QCloseEvent;

namespace window {

class CopyBoxes;
class Gauge;
class RegisterGrid;
class RowEditor;
class UpdateController;

// Form1, Varelo's one window: the progress display and the copy choices across the top, the
// register list below with its pop-up menu. Building it runs the start-up: the central login
// and the opening of the list. Every modal message goes through the Dialogs it is given, so
// tests answer them without a screen.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The grid's columns, in order.
    static const QStringList &registerColumnNames();

    MainWindow(const startup::ConfigFolders &folders, update::Dialogs *dialogs, QWidget *parent = nullptr);
    ~MainWindow() override;

    // What start-up proved for the central database; nothing if no login succeeded.
    const std::optional<startup::CentralCredentials> &centralCredentials() const { return m_credentials; }
    // The settings in use: from the varelo.ini beside the sys.txt found, or the defaults.
    const startup::DatabaseSettings &databaseSettings() const { return m_settings; }
    // The sys.txt that start-up used, or "" when there was none.
    const QString &configFilePath() const { return m_configPath; }

    // The register list is open exactly when start-up logged in; it never changes afterwards.
    bool isListOpen() const;
    // IP of the list's current row: "" when the list is closed or empty, or IP is NULL.
    QString currentAddress() const;

    update::Dialogs *dialogs() const { return m_dialogs; }
    QLabel *progressLabel() const { return m_label; }
    Gauge *progressBar() const { return m_gauge; }
    // CheckBox1 ("PRODUTOS") to CheckBox5 ("FORMA DE PAGAMENTO").
    QCheckBox *checkBox(int number) const;
    RegisterGrid *registerGrid() const { return m_grid; }
    // Runs the update commands on a worker thread, one at a time.
    UpdateController *updates() const { return m_updates; }
    // "Parar": shown while an update runs; stops it, rolling back the table being copied.
    QPushButton *stopButton() const { return m_stopButton; }
    // Each register's state while an update of several runs.
    QListWidget *registerPanel() const { return m_registerPanel; }
    // The addresses the commands act on: the selected rows when several are, else the current one.
    QStringList chosenAddresses() const;

public slots:
    // "Atualizar esse Caixa" (F5, the menu's AtualizaresseCaixa1).
    void updateRegister();
    // "Atualização Rápida" (F6, the menu's A1).
    void quickUpdate();
    // "Apagar" (F12, the menu's A2): deletes the current row from PDV at once, without a question.
    void deleteRegister();
    // "Atualizar todos os Caixas": every register of the list in one run.
    void updateAllRegisters();
    // "Conferir esse Caixa": the read-only check of the chosen registers.
    void checkRegisters();
    // Reads each register's last update from the update history into the state columns.
    void refreshStates();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void startUpdate(bool quick);
    // Writes the row being edited before a command acts on the list; false when PDV refused it.
    bool prepareCommand(const char *what);
    // What F5/F6 send for one register, as the settings and the login say.
    update::UpdateRequest requestFor(const QString &address, bool quick) const;
    void startFleet(const QStringList &addresses, bool quick);
    void showFleet(const FleetProgress::Snapshot &state);
    void showStates(const update::HistoryStates &states);
    void sizeStateColumns();
    // A column as wide as its title and its widest cell.
    int contentsWidth(int section) const;
    void runEnded();
    // What the operator is told while a command waits for the running one.
    QString runningText() const;
    // True (after telling the operator) when an update is running and the command must wait.
    bool refuseWhileUpdating();
    // An update runs and has not come to its end yet: what the operator is asked about it still
    // matters.
    bool updateStillRunning() const;
    void buildWindow();
    void buildMenu();
    // Reads the configuration, logs in to the central server and opens the register list.
    void startUp();
    void applyColumnWidths();
    void layOutPanel();
    void sizeIndicator();
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The grid's Ctrl+Delete: "Apagar" after a question.
    void confirmDelete();

    startup::ConfigFolders m_folders;
    update::Dialogs *m_dialogs;
    QString m_connectionName;
    QSqlDatabase m_db;
    startup::DatabaseSettings m_settings;
    std::optional<startup::CentralCredentials> m_credentials;
    QString m_configPath;

    RowEditor *m_rows = nullptr;

    QFrame *m_panel = nullptr;
    QLabel *m_label = nullptr;
    Gauge *m_gauge = nullptr;
    CopyBoxes *m_boxes = nullptr;
    RegisterGrid *m_grid = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_updateAction = nullptr;
    QAction *m_quickUpdateAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_updateAllAction = nullptr;
    QAction *m_checkAction = nullptr;
    QPushButton *m_stopButton = nullptr;
    QShortcut *m_stopKey = nullptr;
    QListWidget *m_registerPanel = nullptr;
    UpdateController *m_updates = nullptr;
    QString m_updatingAddress;
    QStringList m_runAddresses;

    // "Parar" and its key (Esc) while a copy can still be stopped.
    void showStop(bool shown);
    // Sizes the panel of registers to its lines, up to a height, then it scrolls.
    void sizeRegisterPanel();
};

} // namespace window
