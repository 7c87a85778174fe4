#include "window/CopyBoxes.h"

#include "update/Copies.h"

#include <QCheckBox>
#include <QEvent>

#include <algorithm>
#include <iterator>

namespace window {

namespace {

// Each box with its copy (whose caption it shows), its place in the panel and whether it
// starts ticked.
struct Box
{
    update::Table copy;
    const char *name;
    QRect geometry;
    bool ticked;
};

const Box kBoxes[] = {
    {update::Table::Produtos, "CheckBox1", QRect(8, 35, 82, 17), true},
    {update::Table::NCM, "CheckBox2", QRect(8, 51, 82, 17), false},
    {update::Table::Funcionario, "CheckBox3", QRect(96, 35, 97, 17), false},
    {update::Table::Usuario, "CheckBox4", QRect(96, 51, 97, 17), false},
    {update::Table::FormaPGTO, "CheckBox5", QRect(224, 35, 161, 17), false},
};

// Where the boxes' area starts in the panel: the boxes keep their places there.
QPoint origin()
{
    QRect area;
    for (const Box &box : kBoxes)
        area = area.united(box.geometry);
    return area.topLeft();
}

} // namespace

CopyBoxes::CopyBoxes(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CopyBoxes"));
    for (const Box &layout : kBoxes) {
        auto *box = new QCheckBox(update::caption(layout.copy), this);
        box->setObjectName(QString::fromLatin1(layout.name));
        box->setChecked(layout.ticked);
        connect(box, &QCheckBox::toggled, this, [this, copy = layout.copy](bool on) { emit toggled(copy, on); });
        m_boxes << box;
    }
    layOut();
}

QCheckBox *CopyBoxes::box(int number) const
{
    return m_boxes.value(number - 1, nullptr);
}

bool CopyBoxes::isTicked(update::Table copy) const
{
    for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
        if (kBoxes[i].copy == copy)
            return m_boxes.at(qsizetype(i))->isChecked();
    }
    return false;
}

std::vector<update::Table> CopyBoxes::ticked() const
{
    std::vector<update::Table> copies;
    for (update::Table copy : update::kAllTables) {
        if (isTicked(copy))
            copies.push_back(copy);
    }
    return copies;
}

void CopyBoxes::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        layOut();
}

void CopyBoxes::layOut()
{
    // The boxes keep their places and sizes, except that a box grows to its caption in a font
    // wider than Tahoma 8, and a column of boxes moves right as far as the one before it grew,
    // keeping the gap between them.
    const QPoint from = origin();
    int shift = 0;
    int previousRight = 0;
    int previousDesignedRight = 0;
    QRect area;
    for (std::size_t i = 0; i < std::size(kBoxes); ++i) {
        const QRect designed = kBoxes[i].geometry;
        QCheckBox *box = m_boxes.at(qsizetype(i));
        const bool newColumn = i == 0 || designed.left() != kBoxes[i - 1].geometry.left();
        if (newColumn && i > 0) {
            shift = std::max(0, previousRight - previousDesignedRight);
            previousDesignedRight = 0;
            previousRight = 0;
        }
        const int width = std::max(designed.width(), box->sizeHint().width());
        const QRect placed(designed.left() + shift, designed.top(), width, designed.height());
        box->setGeometry(placed.translated(-from));
        area = area.united(placed);
        previousDesignedRight = std::max(previousDesignedRight, designed.left() + designed.width());
        previousRight = std::max(previousRight, designed.left() + shift + width);
    }
    // As large as the boxes, and no larger: the rest of the panel stays the label's, the bar's
    // and "Parar"'s.
    setGeometry(area);
}

} // namespace window
