#pragma once

#include "update/Copies.h"

#include <QList>
#include <QWidget>

#include <vector>

class QCheckBox;

namespace window {

// The boxes that choose the copies of an update or a check, CheckBox1 ("PRODUTOS") to CheckBox5
// ("FORMA DE PAGAMENTO"). Each box knows its copy, so what is ticked is read as copies, never
// matched by position with the copies' list.
class CopyBoxes : public QWidget
{
    Q_OBJECT

public:
    explicit CopyBoxes(QWidget *parent = nullptr);

    // CheckBox1 to CheckBox5, by their number; nullptr for any other.
    QCheckBox *box(int number) const;
    // The boxes, 1 to 5.
    const QList<QCheckBox *> &boxes() const { return m_boxes; }
    bool isTicked(update::Table copy) const;
    // The copies ticked now, in the order an update makes them.
    std::vector<update::Table> ticked() const;

signals:
    void toggled(update::Table copy, bool ticked);

protected:
    void changeEvent(QEvent *event) override;

private:
    void layOut();

    QList<QCheckBox *> m_boxes;
};

} // namespace window
