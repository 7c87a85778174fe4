/*
 * Builds the register list's model chain (RegisterTable under ActiveRows under RegisterColumns),
 * hands the top layer to a RegisterGrid and runs the grid's row editing: a row's unwritten changes
 * are posted when the operator leaves it, and rows are added, deleted and cancelled here, with
 * register addresses read out for commands. While m_movingRows is set, moves the editor makes
 * itself pass the grid's row-leave guard without posting. Failures raised during a grid step are
 * reported through a queued call, and other failures go to the dialogs directly or are thrown as
 * std::runtime_error. Most methods do nothing while m_open is false.
 */
#include "window/RowEditor.h"

#include "window/RegisterGrid.h"
#include "window/RegisterList.h"

#include "update/ConnectionMessages.h"

#include <QScopedValueRollback>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace window {

namespace {

// Prefers the server's own message, then Qt's trimmed text, then the fallback: an error with empty
// database text and a text of only spaces yields the fallback.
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

// With the current column list this is 0. The same section number indexes the grid and
// RegisterColumns::tableColumn.
int ipSection()
{
    return int(RowEditor::columnNames().indexOf(QStringLiteral("IP")));
}

} // namespace

// This order is the grid's column order, and RegisterColumns matches each name to a PDV column by
// name.
const QStringList &RowEditor::columnNames()
{
    static const QStringList names = {
        QStringLiteral("IP"),      QStringLiteral("Status"),  QStringLiteral("Numero"),
        QStringLiteral("Computador"), QStringLiteral("Usuario"), QStringLiteral("DtCarga"),
        QStringLiteral("HrCarga"), QStringLiteral("VlVenda"), QStringLiteral("QtProdutos"),
        QStringLiteral("QtCupons"),
    };
    return names;
}

// The list's rows are ActiveRows rows, not table rows, so every table access goes through tableRow
// or listIndex.
RowEditor::RowEditor(const QSqlDatabase &db, update::Dialogs &dialogs, QObject *parent)
    : QObject(parent), m_db(db), m_dialogs(dialogs)
{
    m_table = new RegisterTable(this, m_db);
    m_active = new ActiveRows(this);
    m_active->setSourceModel(m_table);
    m_columns = new RegisterColumns(columnNames(), m_table, this);
    m_columns->setSourceModel(m_active);
}

// The grid lets go of the model before the models are destroyed, and each proxy is deleted before
// its source.
RowEditor::~RowEditor()
{
    if (m_grid)
        m_grid->setModel(nullptr);
    delete m_columns;
    delete m_active;
    delete m_table;
}

void RowEditor::attach(RegisterGrid *grid)
{
    m_grid = grid;
    m_grid->setModel(m_columns);
    // The delegate reports through reportLater because it fails in the middle of an editor
    // closing.
    m_grid->setItemDelegate(new RegisterDelegate([this](const QString &text) { reportLater(text); }, m_grid));
    m_grid->setRowLeaveGuard([this](const QModelIndex &from, const QPersistentModelIndex &to) {
        return mayLeaveRow(from, to);
    });
    // The indicator is refreshed on any change of the current cell, the editing state, the table's
    // data or headers, or the list's rows.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, &RowEditor::updateIndicator);
    connect(m_grid, &RegisterGrid::editingChanged, this, &RowEditor::updateIndicator);
    connect(m_table, &QAbstractItemModel::dataChanged, this, &RowEditor::updateIndicator);
    connect(m_table, &QAbstractItemModel::headerDataChanged, this, &RowEditor::updateIndicator);
    connect(m_columns, &QAbstractItemModel::rowsInserted, this, &RowEditor::updateIndicator);
    connect(m_columns, &QAbstractItemModel::rowsRemoved, this, &RowEditor::updateIndicator);
    connect(m_columns, &QAbstractItemModel::modelReset, this, &RowEditor::updateIndicator);
    connect(m_grid, &RegisterGrid::insertRequested, this, [this] { addRow(false); });
    connect(m_grid, &RegisterGrid::appendRequested, this, [this] { addRow(true); });
    connect(m_grid, &RegisterGrid::cancelRequested, this, &RowEditor::cancelRow);
    connect(m_grid, &RegisterGrid::readOnlyCellEdited, this, &RowEditor::readOnlyCellEdited);
}

void RowEditor::open()
{
    // PDV's refusals (a repeated IP, say) in the server's Portuguese where it has them; a server
    // without them keeps its own words.
    QSqlQuery(m_db).exec(QString::fromLatin1(update::kPortugueseMessages));
    // The error thrown carries the server's text when there is one.
    if (!m_table->open())
        throw std::runtime_error(serverErrorText(m_table->lastError(), QStringLiteral("Erro ao abrir a lista de caixas")).toStdString());
}

void RowEditor::selectFirstRow()
{
    if (m_columns->rowCount() == 0)
        return;
    // This is set so that the row-leave guard does not try to post for a move the editor makes
    // itself.
    QScopedValueRollback moving(m_movingRows, true);
    m_grid->setCurrentIndex(m_columns->index(0, 0));
}

int RowEditor::tableRow(int listRow) const
{
    // If table row 1 is hidden as deleted, list row 1 maps to table row 2.
    return m_active->mapToSource(m_active->index(listRow, 0)).row();
}

QModelIndex RowEditor::listIndex(int tableRow, int column) const
{
    // The result is invalid for a table row that ActiveRows hides.
    const QModelIndex active = m_active->mapFromSource(m_table->index(tableRow, 0));
    if (!active.isValid())
        return QModelIndex();
    return m_columns->index(active.row(), column);
}

QString RowEditor::currentAddress() const
{
    if (!m_open)
        return QString();
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid())
        return QString();
    // The edit role gives the database value, not the formatted display text.
    return m_columns->index(current.row(), ipSection()).data(Qt::EditRole).toString();
}

QStringList RowEditor::addressesOf(const QList<int> &rows) const
{
    QStringList addresses;
    for (int row : rows) {
        // Untouched new rows have no address, so they add nothing to the list.
        if (m_table->isUntouchedNewRow(tableRow(row)))
            continue;
        addresses << m_columns->index(row, ipSection()).data(Qt::EditRole).toString();
    }
    return addresses;
}

QStringList RowEditor::chosenAddresses() const
{
    if (!m_open)
        return QStringList();
    const QList<int> rows = m_grid->selectedRows();
    // A selection of several rows wins. Otherwise the current row alone counts, even with an empty
    // IP; only a grid with no current cell gives an empty list.
    if (rows.size() > 1)
        return addressesOf(rows);
    const QString current = currentAddress();
    return current.isEmpty() && !m_grid->currentIndex().isValid() ? QStringList() : QStringList{current};
}

QStringList RowEditor::listedAddresses() const
{
    if (!m_open)
        return QStringList();
    QList<int> rows;
    for (int row = 0; row < m_columns->rowCount(); ++row)
        rows << row;
    return addressesOf(rows);
}

bool RowEditor::prepareCommand()
{
    if (m_columns->tableColumn(ipSection()) < 0) {
        m_dialogs.errorReport(update::errorReportText(
            missingColumnText(QStringLiteral("IP"), "não há de onde ler o endereço do caixa")));
        return false;
    }
    // Closing an open editor first writes its text into the model, so pendingRow sees it.
    m_grid->finishEditing();
    const int pending = m_table->pendingRow();
    // An untouched new row stays as it is: it has no address, and dropping it here would make
    // another row current under the operator's command.
    if (pending >= 0 && !m_table->isUntouchedNewRow(pending)) {
        QScopedValueRollback moving(m_movingRows, true);
        // No grid step is under way here, so a refusal is shown at once.
        if (!postPendingRow(false))
            return false;
    }
    return true;
}

void RowEditor::deleteCurrentRow()
{
    if (!m_open)
        throw std::runtime_error("Não é possível apagar: a lista de caixas está fechada, sem conexão com o banco de dados");
    m_grid->finishEditing();
    if (m_columns->rowCount() == 0)
        throw std::runtime_error("Não é possível apagar: a lista de caixas está vazia");
    if (!m_table->hasPrimaryKey())
        throw std::runtime_error(kNoPrimaryKeyText.toStdString());

    const QModelIndex current = m_grid->currentIndex();
    // With no current cell, list row 0 is the one deleted.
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
            // The failed removal is undone in the table's cache, so the row stays listed before
            // the error leaves.
            m_table->revertRow(row);
            throw std::runtime_error(message.toStdString());
        }
    }
    // The row after the deleted one becomes current, or the one before it after the last.
    const int rows = m_columns->rowCount();
    // Deleting list row 4 of 5 leaves 4 rows, and min(4, 3) makes row 3 current.
    if (rows > 0)
        m_grid->setCurrentIndex(m_columns->index(std::min(listRow, rows - 1), column));
}

bool RowEditor::postPendingRow(bool reportFailureLater)
{
    // Returns true when nothing is pending, when an untouched new row is dropped, or when PDV
    // accepts the row. Otherwise it returns false after the message is shown now or queued.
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
        m_dialogs.errorReport(message);
    return false;
}

void RowEditor::updateIndicator()
{
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid()) {
        m_columns->setIndicator(-1, false);
        return;
    }
    // A row counts as being edited while its editor is open, or while its unposted changes remain
    // after the editor has closed.
    const bool editing = m_grid->isEditing()
        || (m_open && m_table->pendingRow() >= 0 && m_table->pendingRow() == tableRow(current.row()));
    m_columns->setIndicator(current.row(), editing);
}

bool RowEditor::mayLeaveRow(const QModelIndex &, const QPersistentModelIndex &to)
{
    if (m_movingRows || !m_open)
        return true;
    const int pending = m_table->pendingRow();
    // Moving to another cell of the pending row needs no post.
    if (pending < 0 || (to.isValid() && tableRow(to.row()) == pending))
        return true;
    // The operator is leaving a row with changes: post it first, as a data grid does. If PDV
    // refuses it, the row stays current and highlighted, so it can be corrected or abandoned
    // with Escape, and no command acts on another row meanwhile.
    QScopedValueRollback moving(m_movingRows, true);
    // A false result keeps the grid on the refused row.
    return postPendingRow(true);
}

void RowEditor::addRow(bool append)
{
    if (!m_open || refuseWithoutKey())
        return;
    try {
        m_grid->finishEditing();
        QModelIndex current = m_grid->currentIndex();
        // Appending while the current row is already an untouched new row adds nothing, so blank
        // rows do not pile up.
        if (append && current.isValid() && m_table->isUntouchedNewRow(tableRow(current.row())))
            return;
        QScopedValueRollback moving(m_movingRows, true);
        // QSqlTableModel adds no row while another one has changes, and the row is left anyway.
        if (!postPendingRow(false))
            return;
        current = m_grid->currentIndex();
        const int column = current.isValid() ? current.column() : 0;
        // Appending, or having no current cell, adds the row at the table's end. Otherwise the new
        // row goes before the current one: if current list row 2 is table row 3, then
        // insertRow(3).
        const int row = append || !current.isValid() ? m_table->rowCount() : tableRow(current.row());
        if (!m_table->insertRow(row))
            throw std::runtime_error(serverErrorText(m_table->lastError(), QStringLiteral("Não foi possível incluir um caixa")).toStdString());
        m_grid->setCurrentIndex(listIndex(row, column));
    } catch (const std::exception &error) {
        // Any failure, including a refused insertRow, becomes a dialog instead of leaving the
        // signal handler.
        m_dialogs.errorReport(QString::fromUtf8(error.what()));
    }
}

void RowEditor::cancelRow()
{
    if (!m_open)
        return;
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid())
        return;
    const int row = tableRow(current.row());
    // Escape only acts on the row whose changes are pending.
    if (m_table->pendingRow() != row)
        return;
    QScopedValueRollback moving(m_movingRows, true);
    // Reverting a new row removes it and can leave no current cell. The same position, clamped to
    // the last row, then becomes current again.
    m_table->revertRow(row);
    const int rows = m_columns->rowCount();
    if (rows > 0 && !m_grid->currentIndex().isValid())
        m_grid->setCurrentIndex(m_columns->index(std::min(current.row(), rows - 1), current.column()));
}

bool RowEditor::refuseWithoutKey()
{
    if (m_table->hasPrimaryKey())
        return false;
    m_dialogs.errorReport(kNoPrimaryKeyText);
    return true;
}

// Called when the operator types into a cell that takes no edits; this tells them why.
void RowEditor::readOnlyCellEdited(const QModelIndex &index)
{
    if (!m_open)
        return;
    if (!m_table->hasPrimaryKey()) {
        reportLater(kNoPrimaryKeyText);
        return;
    }
    // The state columns are Varelo's own reading of the history: nothing to write there.
    if (m_columns->isStateColumn(index.column()))
        return;
    // A name without a table column shows as an empty column, so it has no field to write to.
    if (m_columns->tableColumn(index.column()) < 0)
        reportLater(missingColumnText(columnNames().value(index.column()),
                                      "não há onde gravar o que for digitado nela"));
}

void RowEditor::reportLater(const QString &text)
{
    // Shown once the grid has finished the step that failed: a modal box in the middle of an
    // editor closing or a row change would take the focus from under it.
    QMetaObject::invokeMethod(
        this, [this, text] { m_dialogs.errorReport(text); }, Qt::QueuedConnection);
}

} // namespace window
