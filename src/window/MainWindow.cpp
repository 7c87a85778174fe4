#include "window/MainWindow.h"

#include "window/Gauge.h"
#include "window/RegisterGrid.h"
#include "window/RegisterList.h"
#include "window/UpdateController.h"

#include "update/ConnectionMessages.h"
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
#include <QScopedValueRollback>
#include <QSqlError>
#include <QSqlQuery>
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

struct CheckBoxLayout
{
    const char *name;
    const char *caption;
    QRect geometry;
    bool ticked;
};

const CheckBoxLayout kCheckBoxes[] = {
    {"CheckBox1", "PRODUTOS", QRect(8, 35, 82, 17), true},
    {"CheckBox2", "NCM", QRect(8, 51, 82, 17), false},
    {"CheckBox3", "FUNCIONARIOS", QRect(96, 35, 97, 17), false},
    {"CheckBox4", "USUARIOS", QRect(96, 51, 97, 17), false},
    {"CheckBox5", "FORMA DE PAGAMENTO", QRect(224, 35, 161, 17), false},
};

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

QString serverErrorText(const QSqlError &error, const QString &fallback)
{
    if (!error.databaseText().isEmpty())
        return error.databaseText();
    if (!error.text().trimmed().isEmpty())
        return error.text().trimmed();
    return fallback;
}

const QString kNoPrimaryKeyText = QStringLiteral(
    "A tabela PDV do banco central não tem chave primária: sem ela, alterar ou apagar um caixa "
    "mudaria também qualquer outro igual a ele. A lista só pode ser consultada; peça ao "
    "administrador do sistema uma chave primária em PDV (por exemplo, na coluna IP)");

QString missingColumnText(const QString &column, const char *consequence)
{
    return QStringLiteral("A tabela PDV do banco central não tem a coluna %1: %2")
        .arg(column, QString::fromUtf8(consequence));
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
    static const QStringList names = {
        QStringLiteral("IP"),      QStringLiteral("Status"),  QStringLiteral("Numero"),
        QStringLiteral("Computador"), QStringLiteral("Usuario"), QStringLiteral("DtCarga"),
        QStringLiteral("HrCarga"), QStringLiteral("VlVenda"), QStringLiteral("QtProdutos"),
        QStringLiteral("QtCupons"),
    };
    return names;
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
    m_table = new RegisterTable(this, m_db);
    m_active = new ActiveRows(this);
    m_active->setSourceModel(m_table);
    m_columns = new RegisterColumns(registerColumnNames(), m_table, this);
    m_columns->setSourceModel(m_active);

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
    view.listed = [this] { return listedAddresses(); };
    m_updates = new UpdateController(*m_dialogs, std::move(view), this);
    for (int i = 0; i < m_checkBoxes.size(); ++i) {
        const auto table = update::kAllTables[std::size_t(i)];
        m_updates->setSelected(table, m_checkBoxes[i]->isChecked());
        // The worker reads each box just before its copy, so a tick during an update counts.
        connect(m_checkBoxes[i], &QCheckBox::toggled, m_updates,
                [this, table](bool on) { m_updates->setSelected(table, on); });
    }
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
    // The models hold queries on the connection; they must go before it does.
    m_grid->setModel(nullptr);
    delete m_columns;
    delete m_active;
    delete m_table;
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

    for (const CheckBoxLayout &layout : kCheckBoxes) {
        auto *box = new QCheckBox(QString::fromUtf8(layout.caption), m_panel);
        box->setObjectName(QString::fromLatin1(layout.name));
        box->setChecked(layout.ticked);
        m_checkBoxes << box;
    }
    layOutCheckBoxes();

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
    m_grid->setModel(m_columns);
    m_grid->setItemDelegate(new RegisterDelegate([this](const QString &text) { reportLater(text); }, m_grid));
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
    QWidget::setTabOrder(m_grid, m_checkBoxes.first());
    for (qsizetype i = 1; i < m_checkBoxes.size(); ++i)
        QWidget::setTabOrder(m_checkBoxes.at(i - 1), m_checkBoxes.at(i));
    m_grid->setFocus(Qt::OtherFocusReason);

    m_grid->setRowLeaveGuard([this](const QModelIndex &from, const QPersistentModelIndex &to) {
        return mayLeaveRow(from, to);
    });
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::updateIndicator);
    connect(m_grid, &RegisterGrid::editingChanged, this, &MainWindow::updateIndicator);
    connect(m_table, &QAbstractItemModel::dataChanged, this, &MainWindow::updateIndicator);
    connect(m_table, &QAbstractItemModel::headerDataChanged, this, &MainWindow::updateIndicator);
    connect(m_columns, &QAbstractItemModel::rowsInserted, this, &MainWindow::updateIndicator);
    connect(m_columns, &QAbstractItemModel::rowsRemoved, this, &MainWindow::updateIndicator);
    connect(m_columns, &QAbstractItemModel::modelReset, this, &MainWindow::updateIndicator);
    connect(m_grid, &RegisterGrid::insertRequested, this, [this] { addRow(false); });
    connect(m_grid, &RegisterGrid::appendRequested, this, [this] { addRow(true); });
    connect(m_grid, &RegisterGrid::deleteRequested, this, &MainWindow::confirmDelete);
    connect(m_grid, &RegisterGrid::cancelRequested, this, &MainWindow::cancelRow);
    connect(m_grid, &RegisterGrid::readOnlyCellEdited, this, &MainWindow::readOnlyCellEdited);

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

void MainWindow::layOutCheckBoxes()
{
    // The boxes keep their places and sizes, except that a box grows to its caption in a font
    // wider than Tahoma 8, and a column of boxes moves right as far as the one before it grew,
    // keeping the gap between them.
    int shift = 0;
    int previousRight = 0;
    int previousDesignedRight = 0;
    for (std::size_t i = 0; i < std::size(kCheckBoxes); ++i) {
        const QRect designed = kCheckBoxes[i].geometry;
        QCheckBox *box = m_checkBoxes.at(qsizetype(i));
        const bool newColumn = i == 0 || designed.left() != kCheckBoxes[i - 1].geometry.left();
        if (newColumn && i > 0) {
            shift = std::max(0, previousRight - previousDesignedRight);
            previousDesignedRight = 0;
            previousRight = 0;
        }
        const int width = std::max(designed.width(), box->sizeHint().width());
        box->setGeometry(designed.left() + shift, designed.top(), width, designed.height());
        previousDesignedRight = std::max(previousDesignedRight, designed.left() + designed.width());
        previousRight = std::max(previousRight, designed.left() + shift + width);
    }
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
    if (event->type() == QEvent::FontChange && m_grid && !m_checkBoxes.isEmpty()) {
        sizeIndicator();
        layOutCheckBoxes();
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
    return m_checkBoxes.value(number - 1, nullptr);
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
        m_credentials = loginCentral(m_db, config.centralHost, m_settings, [this] { openRegisterList(); }, &refusal);
        if (!m_credentials) {
            m_table->clear();
            // A refusal over the encryption is the administrator's to fix: it says which server
            // and why.
            m_dialogs->warning(kConnectionFailedCaption,
                               refusal ? kConnectionFailedText + QStringLiteral("\n\n")
                                             + update::connectionErrorText(*refusal, config.centralHost)
                                       : kConnectionFailedText);
            return;
        }
        m_listOpen = true;
        refreshStates();
        applyColumnWidths();
        if (m_columns->rowCount() > 0) {
            QScopedValueRollback moving(m_movingRows, true);
            m_grid->setCurrentIndex(m_columns->index(0, 0));
        }
    } catch (const std::exception &error) {
        m_dialogs->errorReport(QString::fromUtf8(error.what()));
    }
}

void MainWindow::openRegisterList()
{
    // PDV's refusals (a repeated IP, say) in the server's Portuguese where it has them; a server
    // without them keeps its own words.
    QSqlQuery(m_db).exec(QString::fromLatin1(update::kPortugueseMessages));
    if (!m_table->open())
        throw std::runtime_error(serverErrorText(m_table->lastError(), QStringLiteral("Erro ao abrir a lista de caixas")).toStdString());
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
        int width = m_grid->horizontalHeader()->sectionSizeHint(section);
        for (int row = 0; row < m_columns->rowCount(); ++row)
            width = std::max(width, m_grid->sizeHintForIndex(m_columns->index(row, section)).width() + 1);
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
    for (int section = int(registerColumnNames().size()); section < m_columns->columnCount(); ++section) {
        int width = m_grid->horizontalHeader()->sectionSizeHint(section);
        for (int row = 0; row < m_columns->rowCount(); ++row)
            width = std::max(width, m_grid->sizeHintForIndex(m_columns->index(row, section)).width() + 1);
        m_grid->setColumnWidth(section, width);
    }
}

int MainWindow::tableRow(int listRow) const
{
    return m_active->mapToSource(m_active->index(listRow, 0)).row();
}

QModelIndex MainWindow::listIndex(int tableRow, int column) const
{
    const QModelIndex active = m_active->mapFromSource(m_table->index(tableRow, 0));
    if (!active.isValid())
        return QModelIndex();
    return m_columns->index(active.row(), column);
}

QString MainWindow::currentAddress() const
{
    if (!m_listOpen)
        return QString();
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid())
        return QString();
    const int ipSection = int(registerColumnNames().indexOf(QStringLiteral("IP")));
    return m_columns->index(current.row(), ipSection).data(Qt::EditRole).toString();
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
    if (!m_listOpen || !m_credentials) {
        m_dialogs->errorReport(errorReportText(
            QStringLiteral("Não é possível %1: a lista de caixas está fechada, sem conexão com o banco de dados")
                .arg(QString::fromUtf8(what))));
        return false;
    }
    const int ipSection = int(registerColumnNames().indexOf(QStringLiteral("IP")));
    if (m_columns->tableColumn(ipSection) < 0) {
        m_dialogs->errorReport(errorReportText(
            missingColumnText(QStringLiteral("IP"), "não há de onde ler o endereço do caixa")));
        return false;
    }
    // The registers acted on are rows of PDV: a row with changes is written first, as leaving it
    // would write it, and an address typed but refused by PDV is never connected to.
    m_grid->finishEditing();
    const int pending = m_table->pendingRow();
    // An untouched new row stays as it is: it has no address, and dropping it here would make
    // another row current under the operator's command.
    if (pending >= 0 && !m_table->isUntouchedNewRow(pending)) {
        QScopedValueRollback moving(m_movingRows, true);
        if (!postPendingRow(false))
            return false;
    }
    return true;
}

QStringList MainWindow::addressesOf(const QList<int> &rows) const
{
    const int ipSection = int(registerColumnNames().indexOf(QStringLiteral("IP")));
    QStringList addresses;
    for (int row : rows) {
        if (m_table->isUntouchedNewRow(tableRow(row)))
            continue;
        addresses << m_columns->index(row, ipSection).data(Qt::EditRole).toString();
    }
    return addresses;
}

QStringList MainWindow::chosenAddresses() const
{
    if (!m_listOpen)
        return QStringList();
    const QList<int> rows = m_grid->selectedRows();
    if (rows.size() > 1)
        return addressesOf(rows);
    const QString current = currentAddress();
    return current.isEmpty() && !m_grid->currentIndex().isValid() ? QStringList() : QStringList{current};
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
    const bool hasStatus = statusSection >= 0 && m_columns->tableColumn(statusSection) >= 0;
    QList<int> taken;
    QStringList skipped;
    for (int row = 0; row < m_columns->rowCount(); ++row) {
        const QString status = hasStatus ? m_columns->index(row, statusSection).data(Qt::EditRole).toString().trimmed()
                                         : QString();
        if (!status.isEmpty() && m_settings.skipStatuses.contains(status, Qt::CaseInsensitive))
            skipped << addressesOf({row});
        else
            taken << row;
    }
    const QStringList addresses = addressesOf(taken);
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
    std::vector<update::Table> copies;
    for (int i = 0; i < m_checkBoxes.size(); ++i) {
        if (m_checkBoxes[i]->isChecked())
            copies.push_back(update::kAllTables[std::size_t(i)]);
    }
    if (copies.empty()) {
        m_dialogs->warning(QStringLiteral("Atenção"),
                           QStringLiteral("Nenhuma tabela está marcada: marque as caixas das tabelas a conferir "
                                          "(PRODUTOS, NCM, FUNCIONARIOS, USUARIOS ou FORMA DE PAGAMENTO)."));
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

QStringList MainWindow::listedAddresses() const
{
    if (!m_listOpen)
        return QStringList();
    QList<int> rows;
    for (int row = 0; row < m_columns->rowCount(); ++row)
        rows << row;
    return addressesOf(rows);
}

void MainWindow::showStates(const update::HistoryStates &states)
{
    if (!states.unreadable.isEmpty())
        qWarning("%s", qUtf8Printable(QStringLiteral("A situação dos caixas não pôde ser lida: ") + states.unreadable));
    m_columns->setStates(states.byAddress, states.unreadable);
    sizeStateColumns();
}

void MainWindow::refreshStates()
{
    if (!m_listOpen || !m_credentials)
        return;
    showStates(update::readHistoryStates(
        update::centralParams({m_credentials->host, m_credentials->password}, m_settings), listedAddresses()));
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
        deleteCurrentRow();
    } catch (const std::exception &error) {
        m_dialogs->errorReport(QString::fromUtf8(error.what()));
    }
}

void MainWindow::deleteCurrentRow()
{
    if (!m_listOpen)
        throw std::runtime_error("Não é possível apagar: a lista de caixas está fechada, sem conexão com o banco de dados");
    m_grid->finishEditing();
    if (m_columns->rowCount() == 0)
        throw std::runtime_error("Não é possível apagar: a lista de caixas está vazia");
    if (!m_table->hasPrimaryKey())
        throw std::runtime_error(kNoPrimaryKeyText.toStdString());

    const QModelIndex current = m_grid->currentIndex();
    const int listRow = current.isValid() ? current.row() : 0;
    const int column = current.isValid() ? current.column() : 0;
    const int row = tableRow(listRow);

    QScopedValueRollback moving(m_movingRows, true);
    if (m_table->isNewRow(row)) {
        // Never written to PDV: dropping it is all there is to do.
        m_table->revertRow(row);
    } else {
        // The row's unposted edits go with it; the key that finds it in PDV is the original one.
        if (m_table->pendingRow() == row)
            m_table->revertRow(row);
        if (!m_table->removeRow(row)) {
            const QString message = serverErrorText(m_table->lastError(), QStringLiteral("Não foi possível apagar o caixa"));
            m_table->revertRow(row);
            throw std::runtime_error(message.toStdString());
        }
    }
    // The row after the deleted one becomes current, or the one before it after the last.
    const int rows = m_columns->rowCount();
    if (rows > 0)
        m_grid->setCurrentIndex(m_columns->index(std::min(listRow, rows - 1), column));
}

bool MainWindow::postPendingRow(bool reportFailureLater)
{
    const int row = m_table->pendingRow();
    if (row < 0)
        return true;
    if (m_table->isUntouchedNewRow(row)) {
        m_table->revertRow(row);
        return true;
    }
    if (m_table->submit())
        return true;
    const QString message = serverErrorText(m_table->lastError(), QStringLiteral("Não foi possível gravar o caixa"));
    if (reportFailureLater)
        reportLater(message);
    else
        m_dialogs->errorReport(message);
    return false;
}

void MainWindow::updateIndicator()
{
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid()) {
        m_columns->setIndicator(-1, false);
        return;
    }
    const bool editing = m_grid->isEditing()
        || (m_listOpen && m_table->pendingRow() >= 0 && m_table->pendingRow() == tableRow(current.row()));
    m_columns->setIndicator(current.row(), editing);
}

bool MainWindow::mayLeaveRow(const QModelIndex &, const QPersistentModelIndex &to)
{
    if (m_movingRows || !m_listOpen)
        return true;
    const int pending = m_table->pendingRow();
    if (pending < 0 || (to.isValid() && tableRow(to.row()) == pending))
        return true;
    // The operator is leaving a row with changes: post it first, as a data grid does. If PDV
    // refuses it, the row stays current and highlighted, so it can be corrected or abandoned
    // with Escape, and no command acts on another row meanwhile.
    QScopedValueRollback moving(m_movingRows, true);
    return postPendingRow(true);
}

void MainWindow::addRow(bool append)
{
    if (!m_listOpen || refuseWithoutKey())
        return;
    try {
        m_grid->finishEditing();
        QModelIndex current = m_grid->currentIndex();
        if (append && current.isValid() && m_table->isUntouchedNewRow(tableRow(current.row())))
            return;
        QScopedValueRollback moving(m_movingRows, true);
        // QSqlTableModel adds no row while another one has changes, and the row is left anyway.
        if (!postPendingRow(false))
            return;
        current = m_grid->currentIndex();
        const int column = current.isValid() ? current.column() : 0;
        const int row = append || !current.isValid() ? m_table->rowCount() : tableRow(current.row());
        if (!m_table->insertRow(row))
            throw std::runtime_error(serverErrorText(m_table->lastError(), QStringLiteral("Não foi possível incluir um caixa")).toStdString());
        m_grid->setCurrentIndex(listIndex(row, column));
    } catch (const std::exception &error) {
        m_dialogs->errorReport(QString::fromUtf8(error.what()));
    }
}

void MainWindow::confirmDelete()
{
    if (!m_listOpen || m_columns->rowCount() == 0 || refuseWhileUpdating() || refuseWithoutKey())
        return;
    if (!m_dialogs->question(QStringLiteral("Confirmação"), QStringLiteral("Excluir registro?")))
        return;
    deleteRegister();
}

void MainWindow::cancelRow()
{
    if (!m_listOpen)
        return;
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid())
        return;
    const int row = tableRow(current.row());
    if (m_table->pendingRow() != row)
        return;
    QScopedValueRollback moving(m_movingRows, true);
    m_table->revertRow(row);
    const int rows = m_columns->rowCount();
    if (rows > 0 && !m_grid->currentIndex().isValid())
        m_grid->setCurrentIndex(m_columns->index(std::min(current.row(), rows - 1), current.column()));
}

bool MainWindow::refuseWithoutKey()
{
    if (m_table->hasPrimaryKey())
        return false;
    m_dialogs->errorReport(kNoPrimaryKeyText);
    return true;
}

void MainWindow::readOnlyCellEdited(const QModelIndex &index)
{
    if (!m_listOpen)
        return;
    if (!m_table->hasPrimaryKey()) {
        reportLater(kNoPrimaryKeyText);
        return;
    }
    // The state columns are Varelo's own reading of the history: nothing to write there.
    if (m_columns->isStateColumn(index.column()))
        return;
    if (m_columns->tableColumn(index.column()) < 0)
        reportLater(missingColumnText(registerColumnNames().value(index.column()),
                                      "não há onde gravar o que for digitado nela"));
}

void MainWindow::reportLater(const QString &text)
{
    // Shown once the grid has finished the step that failed: a modal box in the middle of an
    // editor closing or a row change would take the focus from under it.
    QMetaObject::invokeMethod(
        this, [this, text] { m_dialogs->errorReport(text); }, Qt::QueuedConnection);
}

} // namespace window
