/*
 * Presents the PDV table as the register grid's model. Three models are stacked. RegisterTable
 * loads all of PDV and posts each row when it is left. Its own UPDATE and DELETE statements fail
 * when the key no longer finds the row. ActiveRows hides rows whose vertical header carries the
 * deleted mark. RegisterColumns shows a fixed list of named columns in the given order, plus two
 * state columns filled from the update history. It re-emits the source's row, data and layout
 * signals with the same row numbers, and replaces the row numbers with a current-row indicator.
 * stateData reaches the stored IP by mapping through one more proxy when there is one.
 */
#include "window/RegisterList.h"

#include "startup/ProgramFormat.h"
#include "update/RegisterAddress.h"
#include "update/RegisterOutcome.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace window {

using namespace startup;

namespace {

// These are the marks QSqlTableModel's vertical header returns for an inserted row and for a row
// marked for deletion. Telling rows apart depends on these exact strings.
const QString kNewRowMark = QStringLiteral("*");
const QString kDeletedRowMark = QStringLiteral("!");

} // namespace

RegisterTable::RegisterTable(QObject *parent, const QSqlDatabase &db)
    : QSqlTableModel(parent, db)
{
    // Changes to a row are held in the model's cache until the current row moves away, and are
    // posted then.
    setEditStrategy(OnRowChange);
}

bool RegisterTable::open()
{
    setTable(QStringLiteral("PDV"));
    if (!select())
        return false;
    // select() may fetch in batches. Fetching the rest makes rowCount() and the row scans below
    // cover every row of PDV.
    while (canFetchMore())
        fetchMore();
    return true;
}

// Ignores any column list or sort the base class would build and always reads every field. A
// filter is appended only when one is set.
QString RegisterTable::selectStatement() const
{
    // QSqlTableModel also selects a single row after posting it, through a filter on the key.
    QString statement = QStringLiteral("select * from PDV");
    if (!filter().isEmpty())
        statement += QStringLiteral(" where ") + filter();
    return statement;
}

bool RegisterTable::updateRowInTable(int row, const QSqlRecord &values)
{
    // The statement QSqlTableModel itself would run, with the number of rows it found checked:
    // the central connection counts the rows found, not only those whose values changed.
    QSqlRecord changed(values);
    // Handlers of beforeUpdate receive the copy by reference and may change it before the
    // statement is built from it.
    emit beforeUpdate(row, changed);
    const QSqlRecord where = primaryValues(row);
    QSqlDriver *driver = database().driver();
    // The prepared UPDATE has a placeholder only for the generated fields. The loop below binds
    // exactly those, in the same order.
    const QString set = driver->sqlStatement(QSqlDriver::UpdateStatement, tableName(), changed, true);
    const QString condition = driver->sqlStatement(QSqlDriver::WhereStatement, tableName(), where, true);
    // The SET part comes out empty when no field is generated, for example when nothing was typed
    // into the row.
    if (set.isEmpty() || condition.isEmpty()) {
        setLastError(QSqlError(QStringLiteral("Não há o que gravar no caixa"), QString(), QSqlError::StatementError));
        return false;
    }
    QSqlQuery query(database());
    if (!query.prepare(set + QLatin1Char(' ') + condition)) {
        setLastError(query.lastError());
        return false;
    }
    for (int i = 0; i < changed.count(); ++i) {
        if (changed.isGenerated(i))
            query.addBindValue(changed.value(i));
    }
    // whatStays completes the error text with what happened to the operator's edit.
    return execOnRow(query, where,
                     QStringLiteral(". O que foi digitado continua na tela; Esc desfaz as alterações"));
}

bool RegisterTable::execOnRow(QSqlQuery &query, const QSqlRecord &where, const QString &whatStays)
{
    // In a prepared WHERE statement, a NULL key value becomes "IS NULL" with no placeholder, so
    // only non-null values are bound.
    for (int i = 0; i < where.count(); ++i) {
        if (where.isGenerated(i) && !where.isNull(i))
            query.addBindValue(where.value(i));
    }
    if (!query.exec()) {
        setLastError(query.lastError());
        return false;
    }
    // A statement can succeed while matching nothing. For example, another program deleted the
    // register after the list was read: the key finds no row, the count is 0, and this becomes an
    // error instead of a silent success.
    if (query.numRowsAffected() == 0) {
        QStringList key;
        for (int i = 0; i < where.count(); ++i)
            key << where.value(i).toString();
        setLastError(QSqlError(
            QStringLiteral("Nada foi gravado: o caixa %1 foi alterado ou apagado na tabela PDV por outro programa "
                           "depois que a lista foi aberta%2")
                .arg(key.join(QStringLiteral(", ")), whatStays),
            QString(), QSqlError::StatementError));
        return false;
    }
    return true;
}

bool RegisterTable::deleteRowFromTable(int row)
{
    // As with a write: the key that no longer finds the row must not pass for a deletion, or
    // the row would leave the list while the register stays in PDV.
    emit beforeDelete(row);
    const QSqlRecord where = primaryValues(row);
    QSqlDriver *driver = database().driver();
    // A DELETE statement needs no field list; the WHERE part carries the key.
    const QString statement = driver->sqlStatement(QSqlDriver::DeleteStatement, tableName(), QSqlRecord(), false);
    const QString condition = driver->sqlStatement(QSqlDriver::WhereStatement, tableName(), where, true);
    if (statement.isEmpty() || condition.isEmpty()) {
        setLastError(QSqlError(QStringLiteral("Não há o que apagar no caixa"), QString(), QSqlError::StatementError));
        return false;
    }
    QSqlQuery query(database());
    if (!query.prepare(statement + QLatin1Char(' ') + condition)) {
        setLastError(query.lastError());
        return false;
    }
    return execOnRow(query, where, QStringLiteral(", e nada foi apagado. Ele continua na lista como foi lido"));
}

bool RegisterTable::isNewRow(int row) const
{
    // A row inserted into the cache but not yet posted is recognised only by its header mark.
    return headerData(row, Qt::Vertical, Qt::DisplayRole).toString() == kNewRowMark;
}

bool RegisterTable::isUntouchedNewRow(int row) const
{
    if (!isNewRow(row))
        return false;
    // setData() marks a field as generated; a new row nobody typed into has none.
    const QSqlRecord values = record(row);
    // Typing into a single cell of a new row, the name say, makes that field generated, so the row
    // no longer counts as untouched.
    for (int i = 0; i < values.count(); ++i) {
        if (values.isGenerated(i))
            return false;
    }
    return true;
}

int RegisterTable::pendingRow() const
{
    // isDirty() without an index covers the whole cache and spares the cell scan when nothing is
    // pending.
    if (!isDirty())
        return -1;
    const int columns = columnCount();
    // Returns the first row, in list order, that has a changed cell.
    for (int row = 0, rows = rowCount(); row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (isDirty(index(row, column)))
                return row;
        }
    }
    return -1;
}

Qt::ItemFlags RegisterTable::flags(const QModelIndex &index) const
{
    const Qt::ItemFlags flags = QSqlTableModel::flags(index);
    // Without a primary key, every cell is read-only. The grid then reports edit attempts through
    // readOnlyCellEdited.
    return hasPrimaryKey() ? flags : flags & ~Qt::ItemIsEditable;
}

ActiveRows::ActiveRows(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Dynamic filtering makes the proxy re-check rows when their data change.
    setDynamicSortFilter(true);
}

void ActiveRows::setSourceModel(QAbstractItemModel *source)
{
    // Dropping the old source's connections keeps the header lambda below from firing for a model
    // no longer shown.
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QSortFilterProxyModel::setSourceModel(source);
    // A posted deletion changes only the row's header mark.
    connect(source, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation orientation) {
        if (orientation == Qt::Vertical)
            invalidateRowsFilter();
    });
}

bool ActiveRows::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid())
        return false;
    // Only top-level rows exist in a table, so any row with a parent is rejected.
    return sourceModel()->headerData(sourceRow, Qt::Vertical, Qt::DisplayRole).toString() != kDeletedRowMark;
}

RegisterColumns::RegisterColumns(const QStringList &names, const QSqlQueryModel *table, QObject *parent)
    : QAbstractProxyModel(parent)
    , m_names(names)
    , m_table(table)
{
}

void RegisterColumns::setSourceModel(QAbstractItemModel *source)
{
    // The reset brackets the remap and the reconnection, so views drop everything built on the old
    // columns.
    beginResetModel();
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    remap();

    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
                // One source column can map to any proxy column, and the state columns depend on
                // the row's IP. So a change anywhere in a row repaints the whole proxy row.
                if (columnCount() > 0)
                    emit dataChanged(index(topLeft.row(), 0), index(bottomRight.row(), columnCount() - 1), roles);
            });
    connect(source, &QAbstractItemModel::headerDataChanged, this,
            [this](Qt::Orientation orientation, int first, int last) {
                if (orientation == Qt::Vertical)
                    emit headerDataChanged(orientation, first, last);
                else if (columnCount() > 0)
                    emit headerDataChanged(orientation, 0, columnCount() - 1);
            });
    // Rows map one to one, so row insertions, removals and moves are forwarded with the same
    // numbers.
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    connect(source, &QAbstractItemModel::rowsInserted, this, [this] { endInsertRows(); });
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
    connect(source, &QAbstractItemModel::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this,
            [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                beginMoveRows(QModelIndex(), first, last, QModelIndex(), destination);
            });
    connect(source, &QAbstractItemModel::rowsMoved, this, [this] { endMoveRows(); });
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        remap();
        endResetModel();
    });
    // Columns of the source change only with a new select, which resets the model as well.
    connect(source, &QAbstractItemModel::columnsInserted, this, [this] {
        beginResetModel();
        remap();
        endResetModel();
    });
    connect(source, &QAbstractItemModel::columnsRemoved, this, [this] {
        beginResetModel();
        remap();
        endResetModel();
    });
    connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        emit layoutAboutToBeChanged();
        // Before the source rearranges its rows, each persistent proxy index is paired with a
        // persistent source index of the same row.
        m_layoutProxy = persistentIndexList();
        m_layoutSource.clear();
        for (const QModelIndex &proxy : std::as_const(m_layoutProxy))
            m_layoutSource << QPersistentModelIndex(sourceModel()->index(proxy.row(), 0));
    });
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] {
        QModelIndexList moved;
        for (qsizetype i = 0; i < m_layoutProxy.size(); ++i) {
            const QPersistentModelIndex &source = m_layoutSource.at(i);
            // After the rearrangement, each proxy index takes the new row of its source partner
            // and keeps its own column. It becomes invalid if that source row is gone.
            moved << (source.isValid() ? index(source.row(), m_layoutProxy.at(i).column()) : QModelIndex());
        }
        changePersistentIndexList(m_layoutProxy, moved);
        m_layoutProxy.clear();
        m_layoutSource.clear();
        emit layoutChanged();
    });
    endResetModel();
}

// Matches each wanted name to the table's fields, ignoring case. Example: names {"IP", "NOME"}
// against fields ip, codigo gives {0, -1}. A name missing from the table keeps a column that maps
// to nothing.
void RegisterColumns::remap()
{
    m_tableColumns.clear();
    const QSqlRecord fields = m_table->record();
    for (const QString &name : std::as_const(m_names)) {
        int found = -1;
        for (int i = 0; i < fields.count(); ++i) {
            if (fields.fieldName(i).compare(name, Qt::CaseInsensitive) == 0) {
                found = i;
                break;
            }
        }
        m_tableColumns << found;
    }
}

QModelIndex RegisterColumns::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex RegisterColumns::parent(const QModelIndex &) const
{
    return QModelIndex();
}

QModelIndex RegisterColumns::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

int RegisterColumns::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !sourceModel())
        return 0;
    return sourceModel()->rowCount();
}

int RegisterColumns::columnCount(const QModelIndex &parent) const
{
    // The column count depends only on the names list, plus the two state columns, whatever the
    // table holds.
    return parent.isValid() ? 0 : int(m_names.size() + stateColumnNames().size());
}

QModelIndex RegisterColumns::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel())
        return QModelIndex();
    const int column = tableColumn(proxyIndex.column());
    // Columns with no field behind them have no source cell. Every method built on this one then
    // returns nothing, false or read-only flags.
    if (column < 0)
        return QModelIndex();
    return sourceModel()->index(proxyIndex.row(), column);
}

QModelIndex RegisterColumns::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid())
        return QModelIndex();
    // Source columns that are not in the names list have no cell in this model.
    const int section = int(m_tableColumns.indexOf(sourceIndex.column()));
    if (section < 0)
        return QModelIndex();
    return index(sourceIndex.row(), section);
}

QVariant RegisterColumns::data(const QModelIndex &index, int role) const
{
    if (index.isValid() && isStateColumn(index.column()))
        return stateData(index, role);
    const QModelIndex source = mapToSource(index);
    if (!source.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // The grid shows the program's formatted text, while EditRole keeps the raw value for
        // editing and comparison.
        return formatValue(source.data(Qt::EditRole));
    case Qt::EditRole:
        return source.data(Qt::EditRole);
    case Qt::TextAlignmentRole: {
        // Alignment follows the field's type: numbers to the right, everything else to the left.
        const QMetaType type(headerData(index.column(), Qt::Horizontal, FieldTypeRole).toInt());
        if (isNumericType(type))
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default:
        return source.data(role);
    }
}

bool RegisterColumns::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const QModelIndex source = mapToSource(index);
    if (!source.isValid())
        return false;
    return sourceModel()->setData(source, value, role);
}

Qt::ItemFlags RegisterColumns::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const QModelIndex source = mapToSource(index);
    // Unmapped and state cells can be selected and clicked but never edited.
    if (!source.isValid())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return sourceModel()->flags(source);
}

QVariant RegisterColumns::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        if (!sourceModel())
            return QVariant();
        // Row numbers would mean nothing here: the indicator shows which row the commands act
        // on, and in what state it is.
        if (role == Qt::DisplayRole) {
            // A new row keeps its own mark even while it is the current row.
            if (sourceModel()->headerData(section, orientation, role).toString() == kNewRowMark)
                return newRowMark();
            if (section == m_indicatorRow)
                return m_indicatorEditing ? editedRowMark() : currentRowMark();
            return QString();
        }
        return sourceModel()->headerData(section, orientation, role);
    }
    if (isStateColumn(section)) {
        if (role == Qt::DisplayRole)
            return stateColumnNames().at(section - m_names.size());
        if (role == FieldTypeRole)
            return int(QMetaType::QString);
        return QVariant();
    }
    if (section < 0 || section >= m_names.size())
        return QVariant();
    const int column = tableColumn(section);
    if (role == Qt::DisplayRole)
        return column >= 0 ? m_table->record().fieldName(column) : m_names.at(section);
    if (role == FieldTypeRole)
        return column >= 0 ? m_table->record().field(column).metaType().id() : int(QMetaType::QString);
    return QVariant();
}

const QStringList &RegisterColumns::stateColumnNames()
{
    static const QStringList names = {QStringLiteral("Última atualização"), QStringLiteral("Resultado")};
    return names;
}

void RegisterColumns::setStates(const QHash<QString, update::RegisterHistory> &states, const QString &unreadable)
{
    m_states.clear();
    // Keys are normalised with addressKey, the same way stateData normalises the row's IP, so
    // differently written addresses still match.
    for (auto it = states.begin(); it != states.end(); ++it)
        m_states.insert(update::addressKey(it.key()), it.value());
    m_statesUnreadable = unreadable;
    // Only the two state columns are repainted.
    if (rowCount() > 0)
        emit dataChanged(index(0, int(m_names.size())), index(rowCount() - 1, columnCount() - 1));
}

QVariant RegisterTable::storedValue(const QModelIndex &index) const
{
    // A new row has no stored value yet. For other rows, the value read from PDV is returned even
    // while an edit is pending.
    if (!index.isValid() || isNewRow(index.row()))
        return QVariant();
    // The query's own value, under the cache of edits that QSqlTableModel::data returns.
    return QSqlQueryModel::data(index, Qt::EditRole);
}

QVariant RegisterColumns::stateData(const QModelIndex &index, int role) const
{
    // The state belongs to the register the row is in PDV, not to an address typed but not yet
    // written.
    const int ipSection = int(m_names.indexOf(QStringLiteral("IP")));
    QModelIndex ip = mapToSource(this->index(index.row(), ipSection));
    if (const auto *rows = qobject_cast<const QAbstractProxyModel *>(ip.model()))
        ip = rows->mapToSource(ip);
    const auto *table = qobject_cast<const RegisterTable *>(ip.model());
    const QString address = !ip.isValid() ? QString()
        : update::addressKey((table ? table->storedValue(ip) : ip.data(Qt::EditRole)).toString());
    // While the history could not be read, or the row has no address, every state cell is blank;
    // only the tooltip explains why.
    const bool known = m_statesUnreadable.isEmpty() && !address.isEmpty();
    const auto found = m_states.constFind(address);
    const bool updated = known && found != m_states.constEnd() && found->hasUpdate;
    const update::HistoryRecord last = updated ? found->lastUpdate : update::HistoryRecord();
    const bool whenColumn = index.column() == m_names.size();
    switch (role) {
    case Qt::DisplayRole:
        if (!known)
            return QString();
        if (whenColumn)
            return updated ? formatValue(last.finished) : QString();
        // A register the history knows nothing about shows "nunca" in the result column and
        // nothing in the time column.
        return updated ? last.outcome : QStringLiteral("nunca");
    case Qt::EditRole:
        return whenColumn ? QVariant(last.finished) : QVariant(updated ? last.outcome : QString());
    case Qt::BackgroundRole:
        // The colour comes from the outcome word. An empty or unrecognised word falls back to
        // Equal, which has no case of its own and takes the default colour.
        return known ? QVariant(outcomeColour(last.outcome)) : QVariant();
    case Qt::ForegroundRole:
        return known ? QVariant(QColor(Qt::black)) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole: {
        if (!m_statesUnreadable.isEmpty())
            return QStringLiteral("A situação dos caixas não pôde ser lida: ") + m_statesUnreadable;
        if (!known)
            return QVariant();
        QStringList lines;
        if (!updated) {
            lines << QStringLiteral("Nunca atualizado pelo Varelo");
        } else {
            lines << QStringLiteral("%1 de %2 a %3: %4")
                         .arg(last.operation == QLatin1String(update::kHistoryQuickUpdate)
                                  ? QStringLiteral("Atualização rápida")
                                  : QStringLiteral("Atualização"),
                              formatValue(last.started), formatValue(last.finished), last.outcome);
            QStringList tables;
            // Row counts are matched to tables by position. A table without a count gets a default
            // value.
            for (qsizetype i = 0; i < last.tables.size(); ++i)
                tables << QStringLiteral("%1 (%2 linhas)").arg(last.tables[i], startup::countText(last.rows.value(i)));
            lines << QStringLiteral("Tabelas: ") + (tables.isEmpty() ? QStringLiteral("nenhuma") : tables.join(QStringLiteral(", ")));
            if (!last.message.isEmpty())
                lines << last.message;
        }
        // The last check is listed even for a register that was never updated.
        if (found != m_states.constEnd() && found->hasCheck)
            lines << QStringLiteral("Última conferência: %1, %2")
                         .arg(formatValue(found->lastCheck.finished), found->lastCheck.outcome);
        return lines.join(QLatin1Char('\n'));
    }
    default:
        return QVariant();
    }
}

QColor outcomeColour(const QString &outcome)
{
    switch (update::outcomeFromWord(outcome).value_or(update::RegisterOutcome::Equal)) {
    case update::RegisterOutcome::Succeeded:
        return QColor(0xc6, 0xef, 0xce);
    case update::RegisterOutcome::Failed:
        return QColor(0xf8, 0xc4, 0xc4);
    case update::RegisterOutcome::Refused:
        return QColor(0xfc, 0xdc, 0xa8);
    case update::RegisterOutcome::Interrupted:
        return QColor(0xf7, 0xf0, 0xa0);
    default:
        return QColor(0xe4, 0xe4, 0xe4);
    }
}

const QString &RegisterColumns::currentRowMark()
{
    static const QString mark(QChar(0x25B6)); // ▶
    return mark;
}

const QString &RegisterColumns::editedRowMark()
{
    static const QString mark(QChar(0x270E)); // ✎
    return mark;
}

const QString &RegisterColumns::newRowMark()
{
    return kNewRowMark;
}

void RegisterColumns::setIndicator(int row, bool editing)
{
    // Nothing is emitted when neither the row nor the editing state changed. Example: moving the
    // indicator from row 3 to row 5 repaints the headers of rows 3 and 5. The initial -1 and rows
    // past the end are skipped.
    if (row == m_indicatorRow && editing == m_indicatorEditing)
        return;
    const int before = m_indicatorRow;
    m_indicatorRow = row;
    m_indicatorEditing = editing;
    const int rows = rowCount();
    for (int changed : {before, row}) {
        if (changed >= 0 && changed < rows)
            emit headerDataChanged(Qt::Vertical, changed, changed);
    }
}

// QAbstractProxyModel would forward submit and revert to its source. Here they do nothing, so
// posting and undoing stay with the table model.
bool RegisterColumns::submit()
{
    return true;
}

void RegisterColumns::revert()
{
}

} // namespace window
