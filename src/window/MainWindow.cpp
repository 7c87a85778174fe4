#include "window/MainWindow.h"

#include "window/CopyBoxes.h"
#include "window/Gauge.h"
#include "window/RegisterGrid.h"
#include "window/RegisterList.h"
#include "window/RowEditor.h"
#include "window/UpdateController.h"

#include "update/ConnectionMessages.h"
#include "update/Copies.h"
#include "update/History.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>

#include <stdexcept>

namespace window {

using namespace startup;
using update::Dialogs;
using update::GaugeValues;
using update::ProgressState;
using update::errorReportText;

namespace {

const QString kConnectionFailedCaption = QStringLiteral("Atenção!");
const QString kConnectionFailedText =
    QStringLiteral("Erro ao conectar ao banco de dados! Entre em contato com o administrador do sistema!");

constexpr int kPanelHeight = 71;
// The client area when the window is restored: the ten columns fit in it.
constexpr QSize kRestoredSize(741, 431);
constexpr int kLabelHeight = 13;
constexpr int kGaugeHeight = 21;
// The panel of registers shown while several are updated: up to this many lines, then it
// scrolls.
constexpr int kRegisterPanelLines = 10;

// Columns of fixed width; the others take the width of their title and data.
int fixedColumnWidth(const QString &name)
{
    if (name == QLatin1String("IP"))
        return 95;
    if (name == QLatin1String("Computador"))
        return 140;
    if (name == QLatin1String("Usuario"))
        return 94;
    return 0;
}

int connectionSerial = 0;

// The window's font is Tahoma. Windows has it among its own fonts; on Linux, Debian's fonts-wine
// installs it where fontconfig does not look, and another font would be used in its place (one in
// which "FUNCIONARIOS" does not fit its box). The file is loaded from where it is found.
void loadTahoma()
{
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        return;
#ifndef Q_OS_WIN
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::FontsLocation);
    folders << QStringLiteral("/usr/share/wine/fonts") << QStringLiteral("/usr/lib/wine/fonts")
            << QStringLiteral("/opt/wine-stable/share/wine/fonts") << QStringLiteral("/opt/wine-devel/share/wine/fonts")
            << QDir::home().filePath(QStringLiteral(".wine/drive_c/windows/Fonts"));
    for (const QString &folder : std::as_const(folders)) {
        const QDir dir(folder);
        for (const QString &file : dir.entryList({QStringLiteral("tahoma.ttf")}, QDir::Files)) {
            if (QFontDatabase::addApplicationFont(dir.filePath(file)) >= 0
                && QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
                return;
        }
    }
#endif
}

} // namespace

const QStringList &MainWindow::registerColumnNames()
{
    return RowEditor::columnNames();
}

MainWindow::MainWindow(const ConfigFolders &folders, Dialogs *dialogs, QWidget *parent)
    : QMainWindow(parent)
    , m_folders(folders)
    , m_dialogs(dialogs)
    , m_connectionName(QStringLiteral("UniConnection-%1").arg(++connectionSerial))
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), m_connectionName);
    // DECIMAL columns come back as numbers, to be shown with the program's decimal comma.
    m_db.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    m_rows = new RowEditor(m_db, *m_dialogs, this);

    buildWindow();
    buildMenu();

    UpdateController::ProgressView view;
    view.label = [this] { return m_label->text(); };
    view.gauge = [this] { return m_gauge->values(); };
    view.apply = [this](const ProgressState::Snapshot &state) {
        m_label->setText(state.label);
        m_gauge->setValues(state.gauge);
    };
    view.applyFleet = [this](const FleetProgress::Snapshot &state) { showFleet(state); };
    view.listed = [this] { return m_rows->listedAddresses(); };
    m_updates = new UpdateController(*m_dialogs, std::move(view), this);
    for (update::Table copy : update::kAllTables)
        m_updates->setSelected(copy, m_boxes->isTicked(copy));
    // The worker reads each box just before its copy, so a tick during an update counts.
    connect(m_boxes, &CopyBoxes::toggled, m_updates, &UpdateController::setSelected);
    connect(m_updates, &UpdateController::finished, this, [this](const update::UpdateReport &report) {
        m_updatingAddress.clear();
        // The bar still shows where the last update left it; next to a register that could not
        // even be reached, a full bar would read as success.
        if (report.outcome == update::UpdateOutcome::ConnectionFailed)
            m_gauge->setValues(GaugeValues{});
    });
    connect(m_updates, &UpdateController::statesRead, this, &MainWindow::showStates);
    connect(m_updates, &UpdateController::runEnded, this, &MainWindow::runEnded);
    connect(m_updates, &UpdateController::concluding, this, [this] { showStop(false); });

    startUp();
}

MainWindow::~MainWindow()
{
    // The list's models hold queries on the connection; they must go before it does.
    delete m_rows;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void MainWindow::buildWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Varelo"));
    loadTahoma();
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    auto *client = new QWidget(this);
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_panel = new QFrame(client);
    m_panel->setObjectName(QStringLiteral("Panel1"));
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_panel->setLineWidth(1);
    m_panel->setFixedHeight(kPanelHeight);
    m_panel->installEventFilter(this);

    m_label = new QLabel(m_panel);
    m_label->setObjectName(QStringLiteral("Label1"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(false);

    m_gauge = new Gauge(m_panel);
    m_gauge->setObjectName(QStringLiteral("Gauge1"));

    m_boxes = new CopyBoxes(m_panel);

    m_stopButton = new QPushButton(QStringLiteral("Parar"), m_panel);
    m_stopButton->setObjectName(QStringLiteral("Parar"));
    m_stopButton->setFocusPolicy(Qt::NoFocus);
    m_stopButton->setToolTip(QStringLiteral("Interrompe a atualização: a tabela que está sendo copiada fica como "
                                            "estava em cada caixa"));
    m_stopButton->setToolTip(m_stopButton->toolTip() + QStringLiteral(" (Esc)"));
    m_stopButton->hide();
    connect(m_stopButton, &QPushButton::clicked, this, [this] {
        m_stopButton->setEnabled(false);
        m_updates->cancel();
    });
    // Esc stops a copy from anywhere in the window; it is live only while "Parar" is shown, so
    // it still cancels a row's edit the rest of the time.
    m_stopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_stopKey->setContext(Qt::WindowShortcut);
    m_stopKey->setEnabled(false);
    connect(m_stopKey, &QShortcut::activated, m_stopButton, &QPushButton::click);

    m_registerPanel = new QListWidget(client);
    m_registerPanel->setObjectName(QStringLiteral("ListaCaixas"));
    m_registerPanel->setFocusPolicy(Qt::NoFocus);
    m_registerPanel->setSelectionMode(QAbstractItemView::NoSelection);
    m_registerPanel->hide();

    m_grid = new RegisterGrid(client);
    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_rows->attach(m_grid);
    // Several rows (Ctrl or Shift with a click or a key) are updated or checked together.
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                            | QAbstractItemView::AnyKeyPressed);
    m_grid->setSortingEnabled(false);
    m_grid->setShowGrid(true);
    m_grid->setTabKeyNavigation(true);
    m_grid->setWordWrap(false);
    QHeaderView *titles = m_grid->horizontalHeader();
    titles->setSectionsClickable(false);
    titles->setSortIndicatorShown(false);
    titles->setSectionsMovable(false);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setHighlightSections(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QHeaderView *indicator = m_grid->verticalHeader();
    indicator->setSectionsClickable(false);
    indicator->setHighlightSections(true);
    indicator->setDefaultAlignment(Qt::AlignCenter);
    sizeIndicator();

    layout->addWidget(m_panel);
    layout->addWidget(m_registerPanel);
    layout->addWidget(m_grid, 1);
    setCentralWidget(client);

    // The grid comes first in the tab order and starts with the focus; then the boxes 1 to 5.
    const QList<QCheckBox *> &boxes = m_boxes->boxes();
    QWidget::setTabOrder(m_grid, boxes.first());
    for (qsizetype i = 1; i < boxes.size(); ++i)
        QWidget::setTabOrder(boxes.at(i - 1), boxes.at(i));
    m_grid->setFocus(Qt::OtherFocusReason);

    connect(m_grid, &RegisterGrid::deleteRequested, this, &MainWindow::confirmDelete);

    applyColumnWidths();
    resize(kRestoredSize);
    setWindowState(Qt::WindowMaximized);
}

void MainWindow::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("PopupMenu1"));

    const auto command = [this](const char *name, const QString &caption, const QKeySequence &key) {
        auto *action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty())
            action->setShortcut(key);
        // The keys act only while the list or its cell editor has the focus.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        m_grid->addAction(action);
        m_menu->addAction(action);
        return action;
    };
    const auto separator = [this](const char *name) {
        auto *action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setSeparator(true);
        m_menu->addAction(action);
    };

    m_updateAction = command("AtualizaresseCaixa1", QStringLiteral("Atualizar esse Caixa"), QKeySequence(Qt::Key_F5));
    // Apart from F5 by a modifier, so that one slip of the finger does not take every register.
    m_updateAllAction = command("AtualizartodososCaixas1", QStringLiteral("Atualizar todos os Caixas"),
                                QKeySequence(Qt::CTRL | Qt::Key_F5));
    separator("N1");
    m_quickUpdateAction = command("A1", QStringLiteral("Atualização Rápida"), QKeySequence(Qt::Key_F6));
    separator("N2");
    m_checkAction = command("ConferiresseCaixa1", QStringLiteral("Conferir esse Caixa"), QKeySequence(Qt::Key_F7));
    separator("N3");
    m_deleteAction = command("A2", QStringLiteral("Apagar"), QKeySequence(Qt::Key_F12));

    connect(m_updateAction, &QAction::triggered, this, &MainWindow::updateRegister);
    connect(m_quickUpdateAction, &QAction::triggered, this, &MainWindow::quickUpdate);
    connect(m_deleteAction, &QAction::triggered, this, &MainWindow::deleteRegister);
    connect(m_updateAllAction, &QAction::triggered, this, &MainWindow::updateAllRegisters);
    connect(m_checkAction, &QAction::triggered, this, &MainWindow::checkRegisters);
    m_grid->setPopupMenu(m_menu);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && event->type() == QEvent::Resize)
        layOutPanel();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::sizeIndicator()
{
    QHeaderView *indicator = m_grid->verticalHeader();
    const QFontMetrics metrics(font());
    indicator->setMinimumSectionSize(metrics.height() + 4);
    indicator->setDefaultSectionSize(metrics.height() + 6);
    // Wide enough for its marks in whatever font is used.
    int widest = 0;
    for (const QString *mark : {&RegisterColumns::currentRowMark(), &RegisterColumns::editedRowMark(),
                                &RegisterColumns::newRowMark()})
        widest = std::max(widest, metrics.horizontalAdvance(*mark));
    indicator->setFixedWidth(std::max(12, widest + 2 * style()->pixelMetric(QStyle::PM_HeaderMargin)));
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The boxes lay themselves out again.
    if (event->type() == QEvent::FontChange && m_grid) {
        sizeIndicator();
        applyColumnWidths();
    }
}

void MainWindow::layOutPanel()
{
    // The label and the bar run across the panel, one under the other.
    const QRect inside = m_panel->contentsRect();
    m_label->setGeometry(inside.left(), inside.top(), inside.width(), kLabelHeight);
    m_gauge->setGeometry(inside.left(), inside.top() + kLabelHeight, inside.width(), kGaugeHeight);
    // "Parar" under the bar at the panel's right, beside the boxes.
    const int top = inside.top() + kLabelHeight + kGaugeHeight + 1;
    const int width = std::max(75, m_stopButton->sizeHint().width());
    m_stopButton->setGeometry(inside.right() - width - 3, top, width, std::max(1, inside.bottom() - top - 1));
}

QCheckBox *MainWindow::checkBox(int number) const
{
    return m_boxes->box(number);
}

void MainWindow::startUp()
{
    m_label->clear();
    try {
        m_configPath = findConfigFile(m_folders);
        if (m_configPath.isEmpty())
            return;
        const Configuration config = readConfiguration(m_configPath);
        m_settings = config.database;
        if (!config.problems.isEmpty()) {
            m_dialogs->warning(QStringLiteral("Varelo"),
                               QStringLiteral("Valores de %1 que não puderam ser usados:\n%2")
                                   .arg(QString::fromLatin1(kSettingsFileName), config.problems.join(QLatin1Char('\n'))));
        }
        // It informs; the store goes on working.
        if (!config.exposure.isEmpty())
            m_dialogs->warning(QStringLiteral("Varelo"), config.exposure);

        std::optional<mysql::Error> refusal;
        m_credentials = loginCentral(m_db, config.centralHost, m_settings, [this] { m_rows->open(); }, &refusal);
        if (!m_credentials) {
            m_rows->table()->clear();
            // A refusal over the encryption is the administrator's to fix: it says which server
            // and why.
            m_dialogs->warning(kConnectionFailedCaption,
                               refusal ? kConnectionFailedText + QStringLiteral("\n\n")
                                             + update::connectionErrorText(*refusal, config.centralHost)
                                       : kConnectionFailedText);
            return;
        }
        m_rows->setOpen();
        refreshStates();
        applyColumnWidths();
        m_rows->selectFirstRow();
    } catch (const std::exception &error) {
        m_dialogs->errorReport(QString::fromUtf8(error.what()));
    }
}

void MainWindow::applyColumnWidths()
{
    QList<int> widths;
    int fixedTotal = 0;
    int fittedTotal = 0;
    for (int section = 0; section < int(registerColumnNames().size()); ++section) {
        const int fixed = fixedColumnWidth(registerColumnNames().at(section));
        if (fixed > 0) {
            widths << fixed;
            fixedTotal += fixed;
            continue;
        }
        const int width = contentsWidth(section);
        widths << width;
        fittedTotal += width;
    }
    // The ten columns fit the window at its first size, whatever the font: in a wider one the
    // columns sized to their contents give up what does not fit, in proportion.
    const int available = kRestoredSize.width() - 2 * m_grid->frameWidth() - m_grid->verticalHeader()->width();
    const int room = available - fixedTotal;
    const bool shrink = fittedTotal > 0 && fixedTotal + fittedTotal > available && room > 0;
    int given = 0;
    int fitted = 0;
    for (int section = 0; section < int(widths.size()); ++section) {
        int width = widths.at(section);
        if (shrink && fixedColumnWidth(registerColumnNames().at(section)) == 0) {
            // Rounded cumulatively, so the shrunk columns add up to the room exactly.
            fitted += width;
            const int upTo = int(qint64(room) * fitted / fittedTotal);
            width = upTo - given;
            given = upTo;
        }
        m_grid->setColumnWidth(section, width);
    }
    sizeStateColumns();
}

void MainWindow::sizeStateColumns()
{
    // The state columns come after the ten, as wide as their contents.
    for (int section = int(registerColumnNames().size()); section < m_rows->columns()->columnCount(); ++section)
        m_grid->setColumnWidth(section, contentsWidth(section));
}

int MainWindow::contentsWidth(int section) const
{
    const RegisterColumns *list = m_rows->columns();
    int width = m_grid->horizontalHeader()->sectionSizeHint(section);
    for (int row = 0; row < list->rowCount(); ++row)
        width = std::max(width, m_grid->sizeHintForIndex(list->index(row, section)).width() + 1);
    return width;
}

bool MainWindow::isListOpen() const
{
    return m_rows->isOpen();
}

QString MainWindow::currentAddress() const
{
    return m_rows->currentAddress();
}

void MainWindow::updateRegister()
{
    startUpdate(false);
}

void MainWindow::quickUpdate()
{
    startUpdate(true);
}

QString MainWindow::runningText() const
{
    if (m_updates->run() == UpdateController::Run::Single)
        return QStringLiteral("o caixa %1 está sendo atualizado").arg(m_updatingAddress);
    return QStringLiteral("os caixas %1 estão sendo %2")
        .arg(m_runAddresses.join(QStringLiteral(", ")),
             m_updates->run() == UpdateController::Run::Check ? QStringLiteral("conferidos")
                                                              : QStringLiteral("atualizados"));
}

bool MainWindow::refuseWhileUpdating()
{
    if (!m_updates->isRunning())
        return false;
    m_dialogs->warningWhile(QStringLiteral("Atenção"), QStringLiteral("Aguarde: %1.").arg(runningText()),
                            [this] { return updateStillRunning(); });
    return true;
}

bool MainWindow::updateStillRunning() const
{
    return m_updates->isRunning() && !m_updates->isConcluding();
}

bool MainWindow::prepareCommand(const char *what)
{
    if (!isListOpen() || !m_credentials) {
        m_dialogs->errorReport(errorReportText(
            QStringLiteral("Não é possível %1: a lista de caixas está fechada, sem conexão com o banco de dados")
                .arg(QString::fromUtf8(what))));
        return false;
    }
    // The registers acted on are rows of PDV.
    return m_rows->prepareCommand();
}

QStringList MainWindow::chosenAddresses() const
{
    return m_rows->chosenAddresses();
}

update::UpdateRequest MainWindow::requestFor(const QString &address, bool quick) const
{
    update::UpdateRequest request;
    request.address = address;
    request.quick = quick;
    request.settings = m_settings;
    request.engine.changes = m_settings.changesOnly;
    request.central = {m_credentials->host, m_credentials->password};
    return request;
}

void MainWindow::startUpdate(bool quick)
{
    if (refuseWhileUpdating())
        return;
    if (!prepareCommand("atualizar"))
        return;
    // Several rows selected: one run for all of them. One row: the register update as always.
    if (m_grid->selectedRows().size() > 1) {
        startFleet(chosenAddresses(), quick);
        return;
    }
    const update::UpdateRequest request = requestFor(currentAddress(), quick);
    m_updatingAddress = request.address;
    showStop(true);
    m_updates->start(request);
}

void MainWindow::updateAllRegisters()
{
    if (refuseWhileUpdating())
        return;
    if (!prepareCommand("atualizar"))
        return;
    // Registers whose Status varelo.ini names in skip_status (switched off, say) stay out.
    const int statusSection = int(registerColumnNames().indexOf(QStringLiteral("Status")));
    const RegisterColumns *list = m_rows->columns();
    const bool hasStatus = statusSection >= 0 && list->tableColumn(statusSection) >= 0;
    QList<int> taken;
    QStringList skipped;
    for (int row = 0; row < list->rowCount(); ++row) {
        const QString status = hasStatus ? list->index(row, statusSection).data(Qt::EditRole).toString().trimmed()
                                         : QString();
        if (!status.isEmpty() && m_settings.skipStatuses.contains(status, Qt::CaseInsensitive))
            skipped << m_rows->addressesOf({row});
        else
            taken << row;
    }
    const QStringList addresses = m_rows->addressesOf(taken);
    const QString left = skipped.isEmpty() ? QString()
        : QStringLiteral("\nFica%1 de fora, pelo Status (skip_status do varelo.ini): %2.")
              .arg(skipped.size() == 1 ? QString() : QStringLiteral("m"), skipped.join(QStringLiteral(", ")));
    if (addresses.isEmpty()) {
        m_dialogs->warning(QStringLiteral("Atenção"), QStringLiteral("A lista não tem caixas a atualizar.") + left);
        return;
    }
    // Every register is rewritten, sales or not: one slip must not do that unasked.
    const QString question = (addresses.size() == 1
                                  ? QStringLiteral("Atualizar o único caixa da lista (%1)?").arg(addresses.first())
                                  : QStringLiteral("Atualizar todos os %1 caixas da lista?").arg(addresses.size()))
        + QStringLiteral("\nCada um recebe agora as tabelas marcadas.") + left;
    if (!m_dialogs->question(QStringLiteral("Atenção"), question))
        return;
    startFleet(addresses, false);
}

void MainWindow::startFleet(const QStringList &addresses, bool quick)
{
    if (addresses.isEmpty())
        return;
    QList<update::UpdateRequest> requests;
    for (const QString &address : addresses)
        requests << requestFor(address, quick);
    m_runAddresses = addresses;
    m_registerPanel->clear();
    for (const QString &address : addresses)
        m_registerPanel->addItem(QStringLiteral("CAIXA %1: aguardando").arg(address));
    sizeRegisterPanel();
    m_registerPanel->show();
    showStop(true);
    m_updates->startFleet(requests, m_settings.jobs);
}

void MainWindow::sizeRegisterPanel()
{
    // A line's height as the list lays it out (the style's spacing included), not the font's.
    const int lines = std::min(m_registerPanel->count(), kRegisterPanelLines);
    const int lineHeight = m_registerPanel->count() > 0 ? m_registerPanel->sizeHintForRow(0)
                                                        : m_registerPanel->fontMetrics().height() + 2;
    m_registerPanel->setFixedHeight(lines * lineHeight + 2 * m_registerPanel->frameWidth());
}

void MainWindow::showStop(bool shown)
{
    m_stopButton->setEnabled(shown);
    m_stopButton->setVisible(shown);
    m_stopKey->setEnabled(shown);
}

void MainWindow::checkRegisters()
{
    if (refuseWhileUpdating())
        return;
    if (!prepareCommand("conferir"))
        return;
    const std::vector<update::Table> copies = m_boxes->ticked();
    if (copies.empty()) {
        m_dialogs->warning(QStringLiteral("Atenção"),
                           QStringLiteral("Nenhuma tabela está marcada: marque as caixas das tabelas a conferir (%1).")
                               .arg(update::captionChoices()));
        return;
    }
    const QStringList addresses = chosenAddresses();
    if (addresses.isEmpty())
        return;
    m_runAddresses = addresses;
    m_updates->startCheck(addresses, copies, m_settings, {m_credentials->host, m_credentials->password});
}

void MainWindow::showFleet(const FleetProgress::Snapshot &state)
{
    m_label->setText(state.label);
    m_gauge->setValues(state.gauge);
    while (m_registerPanel->count() > state.registers.size())
        delete m_registerPanel->takeItem(m_registerPanel->count() - 1);
    for (qsizetype i = 0; i < state.registers.size(); ++i) {
        const FleetProgress::RegisterLine &line = state.registers[i];
        if (i >= m_registerPanel->count())
            m_registerPanel->addItem(QString());
        QListWidgetItem *item = m_registerPanel->item(int(i));
        item->setText(QStringLiteral("CAIXA %1: %2").arg(line.address, line.text));
        item->setToolTip(item->text());
        if (line.outcome.isEmpty()) {
            item->setData(Qt::BackgroundRole, QVariant());
        } else {
            item->setBackground(outcomeColour(line.outcome));
            item->setForeground(QColor(Qt::black));
        }
    }
}

void MainWindow::runEnded()
{
    const UpdateController::Run run = m_updates->run();
    showStop(false);
    m_registerPanel->hide();
    m_runAddresses.clear();
    // After a run where every register succeeded the label is cleared; after a stop or a
    // failure it keeps where the run stopped, as after one register's update.
    bool allSucceeded = true;
    for (const update::UpdateReport &report : m_updates->lastFleetReports())
        allSucceeded = allSucceeded && report.outcome == update::UpdateOutcome::Succeeded;
    if (run == UpdateController::Run::Fleet && allSucceeded)
        m_label->clear();
}

void MainWindow::showStates(const update::HistoryStates &states)
{
    if (!states.unreadable.isEmpty())
        qWarning("%s", qUtf8Printable(QStringLiteral("A situação dos caixas não pôde ser lida: ") + states.unreadable));
    m_rows->columns()->setStates(states.byAddress, states.unreadable);
    sizeStateColumns();
}

void MainWindow::refreshStates()
{
    if (!isListOpen() || !m_credentials)
        return;
    showStates(update::readHistoryStates(
        update::centralParams({m_credentials->host, m_credentials->password}, m_settings), m_rows->listedAddresses()));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_updates->isRunning()) {
        // If the update ends while the question is open, the question closes by itself and the
        // window stays, so that the operator sees how the update ended.
        const QString question = m_updates->run() == UpdateController::Run::Single
            ? QStringLiteral("O caixa %1 está sendo atualizado. Interromper a atualização e fechar?\n"
                             "A tabela que estava sendo copiada fica como estava antes.")
                  .arg(m_updatingAddress)
            : m_updates->run() == UpdateController::Run::Fleet
            ? QStringLiteral("Os caixas %1 estão sendo atualizados. Interromper a atualização e fechar?\n"
                             "Em cada caixa, a tabela que estava sendo copiada fica como estava antes.")
                  .arg(m_runAddresses.join(QStringLiteral(", ")))
            : QStringLiteral("Os caixas %1 estão sendo conferidos. Fechar quando a conferência terminar?")
                  .arg(m_runAddresses.join(QStringLiteral(", ")));
        const bool stop = m_dialogs->questionWhile(QStringLiteral("Atenção"), question,
                                                   [this] { return updateStillRunning(); });
        if (!stop) {
            event->ignore();
            return;
        }
        m_updates->cancel();
        m_updates->waitForFinished();
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::deleteRegister()
{
    if (refuseWhileUpdating())
        return;
    try {
        m_rows->deleteCurrentRow();
    } catch (const std::exception &error) {
        m_dialogs->errorReport(QString::fromUtf8(error.what()));
    }
}

void MainWindow::confirmDelete()
{
    if (!isListOpen() || m_rows->columns()->rowCount() == 0 || refuseWhileUpdating() || m_rows->refuseWithoutKey())
        return;
    if (!m_dialogs->question(QStringLiteral("Confirmação"), QStringLiteral("Excluir registro?")))
        return;
    deleteRegister();
}

} // namespace window
