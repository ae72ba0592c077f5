#include "trace_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace hdxpanel {
namespace {
// Lines kept for filtering again and saving; the oldest go first.
constexpr int kKeptLines = 20000;
}  // namespace

TracePane::TracePane(QWidget *parent)
    : QWidget(parent),
      text_(new QPlainTextEdit(this)),
      pause_(new QCheckBox(QStringLiteral("pause"), this)),
      filter_(new QComboBox(this)) {
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setMaximumBlockCount(kKeptLines);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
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
    layout->addWidget(text_);
    connect(filter_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        station_ = filter_->itemData(i).toInt();
        Refill();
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

bool TracePane::Shows(const TraceLine &line) const {
    return station_ < 0 || line.station < 0 || line.station == station_;
}

void TracePane::Append(const QList<TraceLine> &lines) {
    if (paused()) return;
    taken_ += lines.size();
    for (const TraceLine &line : lines) {
        lines_.append(line);
        if (Shows(line)) text_->appendPlainText(line.text);
    }
    while (lines_.size() > kKeptLines) lines_.removeFirst();
}

void TracePane::Refill() {
    QStringList shown = ShownLines();
    text_->setPlainText(shown.join(QLatin1Char('\n')));
    text_->moveCursor(QTextCursor::End);
}

QStringList TracePane::ShownLines() const {
    QStringList shown;
    for (const TraceLine &line : lines_) {
        if (Shows(line)) shown.append(line.text);
    }
    return shown;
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
