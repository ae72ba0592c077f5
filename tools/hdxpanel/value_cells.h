// The tag table's value cells. Bit tags are drawn as a row of lamps, lit for
// 1, so that a valve's or an alarm's state is read at a glance; the text
// ("1 1 0 1") stays the cell's value, in its tooltip, and is what is copied
// and exported. Other cells are drawn as any other. An edit in place keeps
// what the user types: the editor is filled once, when the edit begins, not
// again at each refresh of its row.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>

namespace hdxpanel {

// The role under which a cell says it holds bits (true) to be drawn as lamps.
constexpr int kBitsRole = Qt::UserRole + 1;
// A lit lamp's colour, and an unlit one's.
const QColor kLampOn(0x2e, 0xa0, 0x44);
const QColor kLampOff(0xf4, 0xf4, 0xf4);

class ValueCells : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
};

}  // namespace hdxpanel
