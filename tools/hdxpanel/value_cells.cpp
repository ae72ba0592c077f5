#include "value_cells.h"

#include <QApplication>
#include <QPainter>
#include <QStringList>
#include <algorithm>

namespace hdxpanel {

void ValueCells::paint(QPainter *painter, const QStyleOptionViewItem &option,
                       const QModelIndex &index) const {
    const QStringList bits =
        index.data(Qt::DisplayRole).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool lamps = index.data(kBitsRole).toBool() && !bits.isEmpty() &&
                       std::all_of(bits.begin(), bits.end(), [](const QString &b) {
                           return b == QLatin1String("0") || b == QLatin1String("1");
                       });
    if (!lamps) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's own background and selection, without its text.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    cell.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    const QRect area = option.rect.adjusted(4, 3, -4, -3);
    const int size = std::max(6, std::min(area.height(), 14));
    const int step = size + 4;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    int x = area.left();
    for (const QString &bit : bits) {
        if (x + size > area.right()) break;
        const QRect lamp(x, area.top() + (area.height() - size) / 2, size, size);
        painter->setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
        painter->setBrush(bit == QLatin1String("1") ? kLampOn : kLampOff);
        painter->drawEllipse(lamp);
        x += step;
    }
    painter->restore();
}

void ValueCells::setEditorData(QWidget *editor, const QModelIndex &index) const {
    // A view fills its open editors again whenever their row is announced
    // changed, which a refresh does several times a second: what was typed
    // would be replaced by the value read.
    static const char *const kFilled = "hdxpanelEditorFilled";
    if (editor->property(kFilled).toBool()) return;
    QStyledItemDelegate::setEditorData(editor, index);
    editor->setProperty(kFilled, true);
}

}  // namespace hdxpanel
