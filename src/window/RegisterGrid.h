#pragma once

#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace window {

// DBGrid1, the register list on screen. It keeps the keys of a data grid: Insert adds a row,
// Down on the last row appends one, Ctrl+Delete deletes after a question, Escape outside a
// cell abandons the row's changes. What those mean for the data is the window's business; the
// grid only asks for it through its signals.
class RegisterGrid : public QTableView
{
    Q_OBJECT

public:
    // Asked before the current row changes to another one; false keeps the current row where it
    // is, highlighted, as if the move had never been asked for. The target is persistent, since
    // leaving a row may drop it (an untouched new row) and move the rows after it.
    using RowLeaveGuard = std::function<bool(const QModelIndex &from, const QPersistentModelIndex &to)>;

    explicit RegisterGrid(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    void setRowLeaveGuard(RowLeaveGuard guard);
    // The program's own moves of the current cell select that cell alone, whatever keys the
    // operator holds (Ctrl, say, for Ctrl+Delete): a held key must not add rows to the commands'.
    void setCurrentIndex(const QModelIndex &index);
    void setPopupMenu(QMenu *menu) { m_menu = menu; }
    // Writes what the open cell editor holds into the model and closes it.
    void finishEditing();
    bool isEditing() const { return state() == EditingState; }
    // The rows with a selected cell, in list order.
    QList<int> selectedRows() const;

signals:
    void insertRequested();
    void appendRequested();
    void deleteRequested();
    void cancelRequested();
    // The operator tried to edit a cell that cannot be edited (double click, F2 or typing).
    void readOnlyCellEdited(const QModelIndex &index);
    // A cell editor opened or closed.
    void editingChanged();

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<QMenu> m_menu;
    RowLeaveGuard m_guard;
};

// The grid's selection: cells of one row or of several (Ctrl and Shift with a click or a key).
// A move of the current cell to another row goes through the grid's guard first; a refused
// move leaves both the current cell and the highlight where they were, whichever way it was
// asked for (a key, a click, a drag, the program).
class GuardedSelection : public QItemSelectionModel
{
    Q_OBJECT

public:
    GuardedSelection(QAbstractItemModel *model, const RegisterGrid::RowLeaveGuard *guard, QObject *parent);

    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override;

private:
    const RegisterGrid::RowLeaveGuard *m_guard;
    bool m_moving = false;
    // The last move to another row was refused, and no move has been accepted since.
    bool m_refused = false;
};

// Cell editing in the program's format: the editor shows the cell's text as the grid shows it
// ("12,5", "05/03/2024") and takes it back in the same form.
class RegisterDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using ErrorReporter = std::function<void(const QString &)>;

    RegisterDelegate(ErrorReporter reportError, QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

private:
    ErrorReporter m_reportError;
};

} // namespace window
