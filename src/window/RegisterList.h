#pragma once

#include "update/History.h"

#include <QAbstractProxyModel>
#include <QColor>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QStringList>

namespace window {

// The register list's data: the rows of PDV as selected once at start-up, edited in place.
// Three layers: RegisterTable holds the rows and writes changes to PDV; ActiveRows hides the
// rows deleted since start-up; RegisterColumns shows the list's ten columns in their order,
// whatever else PDV holds, as display text in the program's format.

// qryCaixas: "select * from PDV". The grid posts a row when the operator leaves it (the window
// calls submit() then), never on its own.
class RegisterTable : public QSqlTableModel
{
    Q_OBJECT

public:
    explicit RegisterTable(QObject *parent, const QSqlDatabase &db);

    // Runs the list's statement and fetches every row: the list is read once, and a new row
    // appended at the end must really be after the last one.
    bool open();

    bool isNewRow(int row) const;
    // A new row the operator never typed into: dropped rather than posted when left.
    bool isUntouchedNewRow(int row) const;
    // Row with changes not yet written to PDV, or -1.
    int pendingRow() const;

    // Without a primary key, the statement that writes or deletes a row finds it by all of its
    // values, and would change every row equal to it as well. Such a list is only shown: its
    // cells are not editable, and the window refuses to add or delete rows.
    bool hasPrimaryKey() const { return !primaryKey().isEmpty(); }
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QString selectStatement() const override;

    // The value PDV holds for the cell, whatever has been typed into it but not yet written;
    // invalid for a row not yet in PDV.
    QVariant storedValue(const QModelIndex &index) const;

protected:
    // A write that finds no row (another program changed the row's key or deleted it since the
    // list was read) is an error: the operator's values stay on screen, unwritten.
    bool updateRowInTable(int row, const QSqlRecord &values) override;
    // The same for a deletion: one that deletes no row is an error, and the row stays listed.
    bool deleteRowFromTable(int row) override;

private:
    // Binds the row's key, runs the prepared statement and refuses one that found no row;
    // whatStays ends the message with what the operator still sees.
    bool execOnRow(QSqlQuery &query, const QSqlRecord &where, const QString &whatStays);
};

// Hides rows already deleted from PDV. QSqlTableModel keeps a blank row for each of them
// until the next select(), and the list is never selected again.
class ActiveRows : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit ActiveRows(QObject *parent = nullptr);
    void setSourceModel(QAbstractItemModel *source) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
};

// The grid's columns: the given names, in order, matched to the table's columns without regard
// to case. A name that the table lacks shows as an empty column. Display text follows the
// program's number and date format; the edit role keeps the database value. After them come
// two read-only columns of Varelo's own: each register's last update from the update history,
// when and how it ended, coloured by its outcome.
class RegisterColumns : public QAbstractProxyModel
{
    Q_OBJECT

public:
    // The source column's type (QMetaType id) for a section, asked as horizontal header data.
    static constexpr int FieldTypeRole = Qt::UserRole + 1;

    RegisterColumns(const QStringList &names, const QSqlQueryModel *table, QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The table column behind a section, or -1.
    int tableColumn(int section) const { return m_tableColumns.value(section, -1); }

    // The titles of the state columns, shown after the given names.
    static const QStringList &stateColumnNames();
    bool isStateColumn(int section) const { return section >= m_names.size() && section < columnCount(); }
    // Each register's history, by address (any case). Without a history a register was never
    // updated; unreadable (not "") tells why the states are unknown.
    void setStates(const QHash<QString, update::RegisterHistory> &states, const QString &unreadable = QString());

    // The row indicator's marks, as data grids show them: the current row, the current row
    // while it is being edited, and a new row.
    static const QString &currentRowMark();
    static const QString &editedRowMark();
    static const QString &newRowMark();
    // Which row the indicator marks as current (-1: none), and whether it is being edited.
    void setIndicator(int row, bool editing);

public slots:
    // The item views call these when an editor closes; the window posts rows itself, when the
    // operator leaves one, so they do nothing here.
    bool submit() override;
    void revert() override;

private:
    void remap();

    QVariant stateData(const QModelIndex &index, int role) const;

    QStringList m_names;
    const QSqlQueryModel *m_table;
    QHash<QString, update::RegisterHistory> m_states;
    QString m_statesUnreadable;
    int m_indicatorRow = -1;
    bool m_indicatorEditing = false;
    QList<int> m_tableColumns;
    QList<QPersistentModelIndex> m_layoutSource;
    QModelIndexList m_layoutProxy;
};

// The colour that tells an update's outcome at a glance, by the update history's word for it
// (sucesso, falha, recusado, interrompido; "" for a register never updated).
QColor outcomeColour(const QString &outcome);

} // namespace window
