/*
 * Takes batches of trace lines into a bounded ring, shows those a station filter lets through in a
 * one-column table, and saves the shown text to a file. A batch enters at TracePane::Append, which
 * remembers the scroll position, hands the lines to TraceLines and then moves the view. TraceLines
 * numbers lines as they come and keeps the shown rows as a list of those numbers, so dropping old
 * lines needs no renumbering. The view reads text back through data(), and TraceCells paints it
 * from a prepared glyph table.
 */
#include "trace_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace hdxpanel {
// Looks up the glyph and advance of each character from space to tilde once. Any doubt about the
// font clears usable_, and paint() then leaves all drawing to the base delegate.
TraceCells::TraceCells(const QFont &font, QObject *parent)
    : QStyledItemDelegate(parent), raw_(QRawFont::fromFont(font)) {
    QString ascii;
    for (char c = kFirst; c <= kLast; ++c) ascii.append(QLatin1Char(c));
    const QVector<quint32> glyphs = raw_.glyphIndexesForString(ascii);
    const QVector<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
    // A proportional font may kern pairs, which glyphs drawn one by one would not.
    usable_ = QFontInfo(font).fixedPitch() && raw_.isValid() && glyphs.size() == ascii.size() &&
              advances.size() == glyphs.size();
    // A missing glyph ends the loop and leaves the tables half filled, which does no harm because
    // paint() reads them only while usable_ is set.
    for (int i = 0; usable_ && i < glyphs.size(); ++i) {
        // Only the space may have no ink; every other glyph must be there.
        if (glyphs.at(i) == 0 && ascii.at(i) != QLatin1Char(' ')) usable_ = false;
        glyphs_[static_cast<size_t>(i)] = glyphs.at(i);
        advances_[static_cast<size_t>(i)] = advances.at(i).x();
    }
}

// Guards the table lookup in paint(), whose index is the character less kFirst. Empty text passes
// and simply draws no glyphs.
bool TraceCells::Printable(const QString &text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= kFirst && c.unicode() <= kLast; });
}

void TraceCells::paint(QPainter *painter, const QStyleOptionViewItem &option,
                       const QModelIndex &index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!usable_ || !Printable(text)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    // Base painting is bypassed on this path, so the selection background has to be filled here,
    // before the glyphs go on top.
    if (selected) painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    // The glyphs that fit in the cell; the rest of a long line is not drawn.
    const qreal room = option.rect.width() - kMargin;
    QVector<quint32> glyphs;
    QVector<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    qreal x = 0;
    for (const QChar c : text) {
        // The test is on where a glyph starts, so the last one may run past the edge and is cut by
        // the clip below. In a cell 100 wide, room is 97; with advances of 8, glyphs start at 0, 8
        // and so on to 96, which makes 13.
        if (x > room) break;
        const size_t at = static_cast<size_t>(c.unicode() - kFirst);
        glyphs.append(glyphs_[at]);
        positions.append(QPointF(x, 0));
        x += advances_[at];
    }
    QGlyphRun run;
    run.setRawFont(raw_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    // The view goes on to paint other cells with the same painter, so the clip and pen set here
    // must not outlast this one.
    painter->save();
    painter->setClipRect(option.rect);
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawGlyphRun(Origin(option.rect), run);
    painter->restore();
}

// Centres ascent plus descent in the cell, then steps down by the ascent to the baseline. With
// height 20, ascent 12 and descent 4, the baseline lies 2 + 12 = 14 below the top.
QPointF TraceCells::Origin(const QRect &cell) const {
    const qreal ink = raw_.ascent() + raw_.descent();
    return QPointF(cell.left() + kMargin, cell.top() + (cell.height() - ink) / 2 + raw_.ascent());
}

QFont TraceFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Some platforms name a proportional face for it (Qt's offscreen one does).
    if (!QFontInfo(font).fixedPitch()) {
        // This is only a request to the font matcher; TraceCells checks for itself whether the
        // face it got is fixed-pitch.
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    }
    return font;
}

TraceLines::TraceLines(int capacity, QObject *parent)
    : QAbstractListModel(parent), capacity_(std::max(1, capacity)) {}

// A line with a negative station belongs to no single station and is shown under whichever filter
// is set.
bool TraceLines::Shows(const TraceLine &line) const {
    return station_ < 0 || line.station < 0 || line.station == station_;
}

const TraceLine &TraceLines::Line(qint64 number) const {
    return kept_[static_cast<size_t>(number - first_)];
}

// Between calls next_ - first_ equals kept_.size(), and shown_ holds ascending numbers within that
// range. Both must hold for Line() and the binary search below to work.
int TraceLines::Append(const QList<TraceLine> &lines) {
    if (lines.isEmpty()) return 0;
    // More than the ring holds: only its tail is kept, and the rows are made anew.
    if (lines.size() >= capacity_) {
        const int before = static_cast<int>(shown_.size());
        beginResetModel();
        // Lines skipped from the front of the batch still use up numbers, so taken() counts them.
        // With capacity 20000 and next_ at 100, a batch of 20005 makes first_ 105 and ends with
        // next_ at 20105.
        next_ += lines.size() - capacity_;
        kept_.clear();
        shown_.clear();
        first_ = next_;
        for (int i = lines.size() - capacity_; i < lines.size(); ++i) {
            kept_.push_back(lines.at(i));
            if (Shows(lines.at(i))) shown_.push_back(next_);
            ++next_;
        }
        endResetModel();
        return before;
    }
    // The oldest lines make room, and their rows go first.
    const qint64 drop =
        std::max<qint64>(0, static_cast<qint64>(kept_.size()) + lines.size() - capacity_);
    int dropped = 0;
    if (drop > 0) {
        const qint64 keptFrom = first_ + drop;
        const auto end = std::lower_bound(shown_.begin(), shown_.end(), keptFrom);
        const int rows = static_cast<int>(end - shown_.begin());
        // Dropped lines may all be hidden by the filter; then no row goes, and announcing 0 to -1
        // would be an invalid range. The announcement has to come before shown_ changes.
        if (rows > 0) beginRemoveRows(QModelIndex(), 0, rows - 1);
        shown_.erase(shown_.begin(), end);
        kept_.erase(kept_.begin(), kept_.begin() + drop);
        first_ = keptFrom;
        if (rows > 0) endRemoveRows();
        dropped = rows;
    }
    // Counted ahead of the insertion because beginInsertRows needs the final row range before any
    // row exists.
    int shownNew = 0;
    for (const TraceLine &line : lines) shownNew += Shows(line) ? 1 : 0;
    const int at = static_cast<int>(shown_.size());
    if (shownNew > 0) beginInsertRows(QModelIndex(), at, at + shownNew - 1);
    for (const TraceLine &line : lines) {
        kept_.push_back(line);
        if (Shows(line)) shown_.push_back(next_);
        ++next_;
    }
    if (shownNew > 0) endInsertRows();
    return dropped;
}

// Rebuilds shown_ from the lines still in the ring, so lines hidden by the previous filter come
// back unless they have been dropped since.
void TraceLines::SetStation(int station) {
    beginResetModel();
    station_ = station;
    shown_.clear();
    for (qint64 n = first_; n < next_; ++n) {
        if (Shows(Line(n))) shown_.push_back(n);
    }
    endResetModel();
}

QStringList TraceLines::Shown() const {
    QStringList shown;
    shown.reserve(static_cast<int>(shown_.size()));
    for (qint64 n : shown_) shown.append(Line(n).text);
    return shown;
}

int TraceLines::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

// The tooltip carries the same full text, which lets a line cut off by the cell's width be read.
QVariant TraceLines::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= shown_.size())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return Line(shown_[static_cast<size_t>(index.row())]).text;
    return QVariant();
}

TracePane::TracePane(QWidget *parent)
    : QWidget(parent),
      lines_(new TraceLines(kKeptLines, this)),
      view_(new QTableView(this)),
      pause_(new QCheckBox(QStringLiteral("pause"), this)),
      filter_(new QComboBox(this)) {
    // One column of rows one line high. A table view keeps rows of a fixed
    // height as a list of sizes and lays out only what it shows; a list view
    // lays out every kept line again whenever lines come and go, which at
    // 20 000 lines cost more than drawing the new ones.
    view_->setFont(TraceFont());
    view_->setModel(lines_);
    // The glyph table is made from the view's font as it is now, so the font must be set first;
    // changing it later would not reach the delegate.
    view_->setItemDelegate(new TraceCells(view_->font(), view_));
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The scroll bar counts rows: lines that go are taken off it (Append).
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    view_->setCornerButtonEnabled(false);
    view_->horizontalHeader()->hide();
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // As dense as the font allows: the header's own least height is its font's.
    view_->verticalHeader()->setMinimumSectionSize(1);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 2);
    // The item data is the value SetStation takes, -1 meaning no filter. It is added before the
    // signal is connected, so becoming the current item triggers nothing.
    filter_->addItem(QStringLiteral("every station"), -1);
    auto *save = new QPushButton(QStringLiteral("save..."), this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(pause_);
    bar->addWidget(filter_);
    bar->addStretch();
    bar->addWidget(save);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(bar);
    layout->addWidget(view_);
    // A filter change resets the model and with it the reading position, so the view starts again
    // at the newest line.
    connect(filter_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        lines_->SetStation(filter_->itemData(i).toInt());
        view_->scrollToBottom();
    });
    connect(save, &QPushButton::clicked, this, &TracePane::AskWhereToSave);
    connect(pause_, &QCheckBox::toggled, this, &TracePane::pausedChanged);
}

// Only adds: stations already offered are skipped and none is removed, so the user's current
// choice survives repeated calls.
void TracePane::SetStations(const QList<int> &stations) {
    for (int s : stations) {
        if (filter_->findData(s) < 0) filter_->addItem(QStringLiteral("station %1").arg(s), s);
    }
}

// Going through the check box keeps it the one place the state lives, and its toggled signal
// announces a real change as pausedChanged.
void TracePane::SetPaused(bool paused) {
    pause_->setChecked(paused);
}

bool TracePane::paused() const {
    return pause_->isChecked();
}

// A station the filter does not offer leaves the current choice as it was.
void TracePane::SetStationFilter(int station) {
    const int i = filter_->findData(station);
    if (i >= 0) filter_->setCurrentIndex(i);
}

void TracePane::Append(const QList<TraceLine> &lines) {
    if (paused() || lines.isEmpty()) return;
    // Follows the newest lines while the user has not scrolled up to read;
    // otherwise the lines read stay where they are as older ones go.
    QScrollBar *bar = view_->verticalScrollBar();
    // Both readings must be taken before the lines go in, since the insertion and removal of rows
    // alter the bar's range.
    const bool following = bar->value() >= bar->maximum();
    const int top = bar->value();
    const int dropped = lines_->Append(lines);
    if (following) {
        view_->scrollToBottom();
    } else if (dropped > 0) {
        // The bar's value is a row number. With row 120 at the top and 30 rows dropped, the same
        // line is now row 90; if the top line itself went, the view stops at row 0.
        bar->setValue(std::max(0, top - dropped));
    }
}

QStringList TracePane::ShownLines() const {
    return lines_->Shown();
}

// The error must point to a string, which is written only on failure. An existing file is emptied
// on opening, so a later failure does not bring its old content back.
bool TracePane::SaveTo(const QString &path, QString *error) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    for (const QString &line : ShownLines()) file.write((line + QLatin1Char('\n')).toUtf8());
    // Pushes buffered text out while a failure can still be reported; on closing in the destructor
    // there would be no way to return it.
    if (!file.flush()) {
        *error = QStringLiteral("%1: not every line could be written").arg(path);
        return false;
    }
    return true;
}

void TracePane::AskWhereToSave() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the frame trace"),
                                                      QStringLiteral("trace.txt"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    QString error;
    if (!SaveTo(path, &error)) QMessageBox::warning(this, QStringLiteral("hdxpanel"), error);
}

}  // namespace hdxpanel
