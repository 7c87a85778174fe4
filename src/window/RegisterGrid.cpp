#include "window/RegisterGrid.h"

#include "startup/ProgramFormat.h"
#include "window/RegisterList.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScopedValueRollback>

#include <algorithm>
#include <stdexcept>

namespace window {

using namespace startup;

RegisterGrid::RegisterGrid(QWidget *parent)
    : QTableView(parent)
{
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void RegisterGrid::setModel(QAbstractItemModel *model)
{
    QItemSelectionModel *old = selectionModel();
    QTableView::setModel(model);
    if (model)
        setSelectionModel(new GuardedSelection(model, &m_guard, this));
    if (old && old != selectionModel())
        old->deleteLater();
}

void RegisterGrid::setCurrentIndex(const QModelIndex &index)
{
    // The view picks how to select from the keys held; with one row at a time it never extends.
    const SelectionMode mode = selectionMode();
    setSelectionMode(SingleSelection);
    QTableView::setCurrentIndex(index);
    setSelectionMode(mode);
}

void RegisterGrid::setRowLeaveGuard(RowLeaveGuard guard)
{
    m_guard = std::move(guard);
}

void RegisterGrid::finishEditing()
{
    if (state() != EditingState)
        return;
    QWidget *editor = QApplication::focusWidget();
    while (editor && editor->parentWidget() != viewport())
        editor = editor->parentWidget();
    if (!editor)
        return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool RegisterGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    const bool wasEditing = state() == EditingState;
    if (QTableView::edit(index, trigger, event)) {
        if (!wasEditing)
            emit editingChanged();
        return true;
    }
    // Clicks also pass through here, without a trigger of ours: only a real attempt counts.
    if (index.isValid() && (trigger & editTriggers()) && state() != EditingState
        && !(model()->flags(index) & Qt::ItemIsEditable))
        emit readOnlyCellEdited(index);
    return false;
}

void RegisterGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    QTableView::closeEditor(editor, hint);
    emit editingChanged();
}

void RegisterGrid::keyPressEvent(QKeyEvent *event)
{
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool editing = state() == EditingState;
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Insert) {
        emit insertRequested();
        return;
    }
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Down && model()
        && currentIndex().row() == model()->rowCount() - 1) {
        emit appendRequested();
        return;
    }
    if (!editing && modifiers == Qt::ControlModifier && event->key() == Qt::Key_Delete) {
        emit deleteRequested();
        return;
    }
    if (!editing && modifiers == Qt::NoModifier && event->key() == Qt::Key_Escape) {
        emit cancelRequested();
        return;
    }
    QTableView::keyPressEvent(event);
}

void RegisterGrid::mousePressEvent(QMouseEvent *event)
{
    // A right click moves to its row once, in contextMenuEvent: moving here as well would try
    // to leave a row PDV refused twice, and tell the refusal twice.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void RegisterGrid::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint where = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex clicked = indexAt(event->pos());
        if (clicked.isValid() && clicked != currentIndex()) {
            finishEditing();
            // A click on one of several selected rows keeps them selected: the menu acts on all.
            if (selectedRows().size() > 1 && selectedRows().contains(clicked.row()))
                selectionModel()->setCurrentIndex(clicked, QItemSelectionModel::NoUpdate);
            else
                setCurrentIndex(clicked);
            // Leaving the old row may have failed to post it; then the menu must not act on the
            // clicked row, which is not current.
            if (currentIndex().row() != clicked.row())
                return;
        }
    } else if (currentIndex().isValid()) {
        where = viewport()->mapToGlobal(visualRect(currentIndex()).center());
    }
    if (m_menu)
        m_menu->popup(where);
}

QList<int> RegisterGrid::selectedRows() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex &index : selectionModel()->selectedIndexes()) {
        if (!rows.contains(index.row()))
            rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

GuardedSelection::GuardedSelection(QAbstractItemModel *model, const RegisterGrid::RowLeaveGuard *guard,
                                   QObject *parent)
    : QItemSelectionModel(model, parent)
    , m_guard(guard)
{
}

void GuardedSelection::setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    const QModelIndex from = currentIndex();
    QPersistentModelIndex to(index);
    if (from.isValid() && index.isValid() && from.row() != index.row() && m_guard && *m_guard) {
        if (!(*m_guard)(from, to) || !to.isValid()) {
            m_refused = true;
            return;
        }
    }
    m_refused = false;
    QScopedValueRollback moving(m_moving, true);
    QItemSelectionModel::setCurrentIndex(to, command);
}

void GuardedSelection::select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    select(QItemSelection(index, index), command);
}

void GuardedSelection::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    // The views select the cell they were moving to after setting it current (a click) or
    // before (a key, inside setCurrentIndex). After a move the guard refused, a selection on
    // another row than the current one is what is left of that move.
    const QModelIndex current = currentIndex();
    if (!m_moving && m_refused && current.isValid()) {
        for (const QModelIndex &index : selection.indexes()) {
            if (index.row() != current.row())
                return;
        }
    }
    QItemSelectionModel::select(selection, command);
}

RegisterDelegate::RegisterDelegate(ErrorReporter reportError, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_reportError(std::move(reportError))
{
}

QWidget *RegisterDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setAlignment(Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()));
    return editor;
}

void RegisterDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->setText(index.data(Qt::DisplayRole).toString());
}

void RegisterDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    if (!line)
        return;
    const QString text = line->text();
    // An editor that was opened and closed without a change must not mark the row as edited.
    if (text == index.data(Qt::DisplayRole).toString())
        return;
    const QMetaType type(model->headerData(index.column(), Qt::Horizontal, RegisterColumns::FieldTypeRole).toInt());
    try {
        model->setData(index, valueFromText(text, type), Qt::EditRole);
    } catch (const std::invalid_argument &error) {
        if (m_reportError)
            m_reportError(QString::fromUtf8(error.what()));
    }
}

} // namespace window
