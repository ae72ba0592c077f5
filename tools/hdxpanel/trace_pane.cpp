#include "trace_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace hdxpanel {
namespace {
// Lines kept for filtering again and saving; the oldest go first.
constexpr int kKeptLines = 20000;

// Trace lines are printable ASCII in a fixed-pitch font: each is drawn from a
// table of that font's glyphs made once, without shaping its text as a view
// otherwise does for every line it draws. At a fast line every visible line
// is new at each refresh, and shaping was the window's largest cost there. A
// line with another character, or a font without one of these glyphs, is
// drawn as the view would.
class TraceCells : public QStyledItemDelegate {
  public:
    explicit TraceCells(const QFont &font, QObject *parent)
        : QStyledItemDelegate(parent), raw_(QRawFont::fromFont(font)) {
        QString ascii;
        for (char c = kFirst; c <= kLast; ++c) ascii.append(QLatin1Char(c));
        const QVector<quint32> glyphs = raw_.glyphIndexesForString(ascii);
        const QVector<QPointF> advances = raw_.advancesForGlyphIndexes(glyphs);
        usable_ = raw_.isValid() && glyphs.size() == ascii.size() &&
                  advances.size() == glyphs.size();
        for (int i = 0; usable_ && i < glyphs.size(); ++i) {
            // Only the space may have no ink; every other glyph must be there.
            if (glyphs.at(i) == 0 && ascii.at(i) != QLatin1Char(' ')) usable_ = false;
            glyphs_[static_cast<size_t>(i)] = glyphs.at(i);
            advances_[static_cast<size_t>(i)] = advances.at(i).x();
        }
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!usable_ || !Printable(text)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        if (selected) painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        // The glyphs that fit in the cell; the rest of a long line is not drawn.
        const qreal left = option.rect.left() + kMargin;
        const qreal room = option.rect.width() - kMargin;
        QVector<quint32> glyphs;
        QVector<QPointF> positions;
        glyphs.reserve(text.size());
        positions.reserve(text.size());
        qreal x = 0;
        for (const QChar c : text) {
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
        const qreal baseline = option.rect.top() +
                               (option.rect.height() - raw_.ascent() - raw_.descent()) / 2 +
                               raw_.ascent();
        painter->save();
        painter->setClipRect(option.rect);
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText
                                                             : QPalette::Text));
        painter->drawGlyphRun(QPointF(left, baseline), run);
        painter->restore();
    }

  private:
    static constexpr char kFirst = ' ', kLast = '~';
    static constexpr int kMargin = 3;

    static bool Printable(const QString &text) {
        return std::all_of(text.begin(), text.end(), [](QChar c) {
            return c.unicode() >= kFirst && c.unicode() <= kLast;
        });
    }

    QRawFont raw_;
    bool usable_ = false;
    std::array<quint32, kLast - kFirst + 1> glyphs_{};
    std::array<qreal, kLast - kFirst + 1> advances_{};
};
}  // namespace

TraceLines::TraceLines(int capacity, QObject *parent)
    : QAbstractListModel(parent), capacity_(std::max(1, capacity)) {}

bool TraceLines::Shows(const TraceLine &line) const {
    return station_ < 0 || line.station < 0 || line.station == station_;
}

const TraceLine &TraceLines::Line(qint64 number) const {
    return kept_[static_cast<size_t>(number - first_)];
}

void TraceLines::Append(const QList<TraceLine> &lines) {
    if (lines.isEmpty()) return;
    // More than the ring holds: only its tail is kept, and the rows are made anew.
    if (lines.size() >= capacity_) {
        beginResetModel();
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
        return;
    }
    // The oldest lines make room, and their rows go first.
    const qint64 drop =
        std::max<qint64>(0, static_cast<qint64>(kept_.size()) + lines.size() - capacity_);
    if (drop > 0) {
        const qint64 keptFrom = first_ + drop;
        const auto end = std::lower_bound(shown_.begin(), shown_.end(), keptFrom);
        const int rows = static_cast<int>(end - shown_.begin());
        if (rows > 0) beginRemoveRows(QModelIndex(), 0, rows - 1);
        shown_.erase(shown_.begin(), end);
        kept_.erase(kept_.begin(), kept_.begin() + drop);
        first_ = keptFrom;
        if (rows > 0) endRemoveRows();
    }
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
}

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
      view_(new QListView(this)),
      pause_(new QCheckBox(QStringLiteral("pause"), this)),
      filter_(new QComboBox(this)) {
    // Every row one line high: the view lays out only what it shows.
    view_->setUniformItemSizes(true);
    view_->setModel(lines_);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setItemDelegate(new TraceCells(view_->font(), view_));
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
    connect(filter_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        lines_->SetStation(filter_->itemData(i).toInt());
        view_->scrollToBottom();
    });
    connect(save, &QPushButton::clicked, this, &TracePane::AskWhereToSave);
}

void TracePane::SetStations(const QList<int> &stations) {
    for (int s : stations) {
        if (filter_->findData(s) < 0) filter_->addItem(QStringLiteral("station %1").arg(s), s);
    }
}

void TracePane::SetPaused(bool paused) {
    pause_->setChecked(paused);
}

bool TracePane::paused() const {
    return pause_->isChecked();
}

void TracePane::SetStationFilter(int station) {
    const int i = filter_->findData(station);
    if (i >= 0) filter_->setCurrentIndex(i);
}

void TracePane::Append(const QList<TraceLine> &lines) {
    if (paused() || lines.isEmpty()) return;
    // Follows the newest lines while the user has not scrolled up to read.
    const QScrollBar *bar = view_->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    lines_->Append(lines);
    if (following) view_->scrollToBottom();
}

QStringList TracePane::ShownLines() const {
    return lines_->Shown();
}

bool TracePane::SaveTo(const QString &path, QString *error) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("%1: cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    for (const QString &line : ShownLines()) file.write((line + QLatin1Char('\n')).toUtf8());
    if (!file.flush()) {
        *error = QStringLiteral("%1: not every line could be written").arg(path);
        return false;
    }
    return true;
}

void TracePane::AskWhereToSave() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the frame trace"),
                                                      QStringLiteral("trace.txt"));
    if (path.isEmpty()) return;
    QString error;
    if (!SaveTo(path, &error)) QMessageBox::warning(this, QStringLiteral("hdxpanel"), error);
}

}  // namespace hdxpanel
