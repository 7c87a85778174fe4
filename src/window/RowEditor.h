#pragma once

#include "update/Dialogs.h"

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QSqlDatabase>
#include <QStringList>

namespace window {

class ActiveRows;
class RegisterColumns;
class RegisterGrid;
class RegisterTable;

// The register list as the operator edits it in the grid, as a data grid does: a row with
// changes is written to PDV when the operator leaves it or a command acts on the list; rows are
// inserted, appended, deleted or their edits abandoned; the indicator marks the current row and
// its editing. It holds the list's three models (RegisterList.h), and reads the addresses the
// commands act on.
class RowEditor : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RowEditor)

public:
    // The grid's columns, in order.
    static const QStringList &columnNames();

    RowEditor(const QSqlDatabase &db, update::Dialogs &dialogs, QObject *parent = nullptr);
    // The models hold queries on the connection: the editor goes before the connection does.
    ~RowEditor() override;

    // Shows the list in the grid, and edits it there.
    void attach(RegisterGrid *grid);
    // Reads the list from PDV, once; throws when it cannot.
    void open();
    // Start-up logged in and the list is open; it never closes afterwards.
    void setOpen() { m_open = true; }
    bool isOpen() const { return m_open; }

    RegisterTable *table() const { return m_table; }
    // The list as the grid shows it.
    RegisterColumns *columns() const { return m_columns; }

    // Makes the list's first row current, if it has one.
    void selectFirstRow();
    // Before a command acts on the list: the row with changes is written, as leaving it would
    // write it, so an address typed but refused by PDV is never connected to. False (after
    // telling the operator) when the list has no IP column or PDV refused the row.
    bool prepareCommand();
    // Deletes the current row from PDV at once, without a question; throws with the reason when
    // it cannot.
    void deleteCurrentRow();
    // True (after telling the operator) when PDV has no primary key, so rows must not change.
    bool refuseWithoutKey();

    // IP of the current row: "" when the list is closed or empty, or IP is NULL.
    QString currentAddress() const;
    // The selected rows' addresses when several are selected, else the current one's.
    QStringList chosenAddresses() const;
    // The address of every row of the list, untouched new rows left out.
    QStringList listedAddresses() const;
    // The addresses of the given list rows, untouched new rows left out.
    QStringList addressesOf(const QList<int> &rows) const;

private:
    int tableRow(int listRow) const;
    QModelIndex listIndex(int tableRow, int column) const;
    bool postPendingRow(bool reportLater);
    // The row indicator follows the current row and its editing.
    void updateIndicator();
    // The grid asks before the current row changes: a row with changes is posted first.
    bool mayLeaveRow(const QModelIndex &from, const QPersistentModelIndex &to);
    void addRow(bool append);
    void cancelRow();
    void readOnlyCellEdited(const QModelIndex &index);
    void reportLater(const QString &text);

    QSqlDatabase m_db;
    update::Dialogs &m_dialogs;
    RegisterTable *m_table = nullptr;
    ActiveRows *m_active = nullptr;
    RegisterColumns *m_columns = nullptr;
    RegisterGrid *m_grid = nullptr;
    bool m_open = false;
    // Set while the editor itself moves the current row, so that is not taken as the operator
    // leaving a row.
    bool m_movingRows = false;
};

} // namespace window
