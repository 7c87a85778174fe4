#pragma once

#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

// DBGrid1, the register list on screen. It keeps the keys of a data grid: Insert adds a row,
// Down on the last row appends one, Ctrl+Delete deletes after a question, Escape outside a
// cell abandons the row's changes. What those mean for the data is the window's business; the
// grid only asks for it through its signals.
class RegisterGrid : public QTableView
{
    Q_OBJECT

public:
    explicit RegisterGrid(QWidget *parent = nullptr);

    void setPopupMenu(QMenu *menu) { m_menu = menu; }
    // Writes what the open cell editor holds into the model and closes it.
    void finishEditing();

signals:
    void insertRequested();
    void appendRequested();
    void deleteRequested();
    void cancelRequested();
    // The operator tried to edit a cell that cannot be edited (double click, F2 or typing).
    void readOnlyCellEdited(const QModelIndex &index);

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QPointer<QMenu> m_menu;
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
