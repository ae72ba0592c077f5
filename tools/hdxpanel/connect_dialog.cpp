/*
 * Asks the user for the settings of a connection and hands them back as a ConnectionSettings. The
 * constructor builds the form, sets the choices and ranges, and has Show copy the starting
 * settings into the widgets; settings() makes the reverse trip when the caller wants the result.
 * In between, the widgets themselves hold the state, with no second copy to keep in step. Choosing
 * a tag file goes through the reader the caller supplied and, if that succeeds, through Show
 * again, so the file's values replace what the form held.
 */
#include "connect_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSpinBox>

namespace hdxpanel {

ConnectDialog::ConnectDialog(const ConnectionSettings &settings, TagFileReader readTagFile,
                             QWidget *parent)
    : QDialog(parent),
      readTagFile_(std::move(readTagFile)),
      tagFile_(new QLineEdit(this)),
      device_(new QComboBox(this)),
      simulate_(
          new QCheckBox(QStringLiteral("simulated controller (plcsim with the plant)"), this)),
      baud_(new QComboBox(this)),
      parity_(new QComboBox(this)),
      dataBits_(new QComboBox(this)),
      stopBits_(new QComboBox(this)),
      timeout_(new QSpinBox(this)),
      probe_(new QSpinBox(this)),
      late_(new QSpinBox(this)),
      retries_(new QSpinBox(this)),
      stationMode_(new QComboBox(this)),
      maxUnits_(new QSpinBox(this)) {
    setWindowTitle(QStringLiteral("Connect"));
    for (int b : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
        baud_->addItem(QString::number(b), b);
    // The listed speeds are suggestions: another can be typed, and settings() reads the text
    // rather than the item's data.
    baud_->setEditable(true);
    // The machine's serial ports; any other device (tcp://HOST:PORT, a
    // pseudo-terminal) can be typed.
    device_->setEditable(true);
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        const QString about =
            port.description().isEmpty() ? port.manufacturer() : port.description();
        // The item's text alone becomes the device in settings(), so the description is kept out
        // of it and put in the tooltip.
        device_->addItem(port.systemLocation());
        device_->setItemData(device_->count() - 1, about, Qt::ToolTipRole);
    }
    parity_->addItems({QStringLiteral("none"), QStringLiteral("even"), QStringLiteral("odd")});
    // The order matters: Show and settings() go by index, 0 for 8 bits and 1 for 7. The stop bits
    // and the station mode work the same way.
    dataBits_->addItems({QStringLiteral("8"), QStringLiteral("7")});
    stopBits_->addItems({QStringLiteral("1"), QStringLiteral("2")});
    timeout_->setRange(1, 60000);
    timeout_->setSuffix(QStringLiteral(" ms"));
    probe_->setRange(0, 3600000);
    probe_->setSuffix(QStringLiteral(" ms"));
    // A spin box shows this text instead of the number at its minimum, so 0 reads as "off" while
    // value() still returns 0.
    probe_->setSpecialValueText(QStringLiteral("off: polled as any other"));
    late_->setRange(0, 3600000);
    late_->setSuffix(QStringLiteral(" ms"));
    late_->setSpecialValueText(QStringLiteral("ten timeouts, at least 2 s"));
    retries_->setRange(0, 100);
    stationMode_->addItems(
        {QStringLiteral("single: one controller"), QStringLiteral("multi: a station per tag")});
    maxUnits_->setRange(1, 62);
    auto *browse = new QPushButton(QStringLiteral("..."), this);
    auto *tagRow = new QHBoxLayout;
    tagRow->addWidget(tagFile_);
    tagRow->addWidget(browse);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("tag file"), tagRow);
    form->addRow(QStringLiteral("device"), device_);
    form->addRow(QString(), simulate_);
    form->addRow(QStringLiteral("baud"), baud_);
    form->addRow(QStringLiteral("parity"), parity_);
    form->addRow(QStringLiteral("data bits"), dataBits_);
    form->addRow(QStringLiteral("stop bits"), stopBits_);
    form->addRow(QStringLiteral("reply timeout"), timeout_);
    form->addRow(QStringLiteral("lost station probed every"), probe_);
    form->addRow(QStringLiteral("late replies known for"), late_);
    form->addRow(QStringLiteral("retries"), retries_);
    form->addRow(QStringLiteral("stations"), stationMode_);
    form->addRow(QStringLiteral("max units a request"), maxUnits_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Connect"));
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &ConnectDialog::ChooseTagFile);
    // This fires when the check box changes, so Show also sets the device's state itself for a box
    // that already has the wanted value.
    connect(simulate_, &QCheckBox::toggled, device_, &QWidget::setDisabled);
    // Last, because a spin box cuts a value to its range as it is set: with the default range of 0
    // to 99, a timeout of 1000 would be kept as 99.
    Show(settings);
}

void ConnectDialog::Show(const ConnectionSettings &s) {
    tagFile_->setText(s.tagPath);
    // A device that is not among the ports found, such as a typed one, joins the list once, so
    // devices() includes it.
    if (!s.line.device.isEmpty() && device_->findText(s.line.device) < 0)
        device_->addItem(s.line.device);
    device_->setCurrentText(s.line.device);
    simulate_->setChecked(s.simulate);
    device_->setDisabled(s.simulate);
    baud_->setCurrentText(QString::number(s.line.baud));
    // The items have to be spelled as ParityName writes them: a box that is not editable ignores a
    // text it does not have.
    parity_->setCurrentText(hdxhost::ParityName(s.line.parity));
    dataBits_->setCurrentIndex(s.line.dataBits == QSerialPort::Data7 ? 1 : 0);
    stopBits_->setCurrentIndex(s.line.stopBits == QSerialPort::TwoStop ? 1 : 0);
    timeout_->setValue(s.line.timeoutMs);
    probe_->setValue(s.line.probeMs);
    late_->setValue(s.line.lateMs);
    retries_->setValue(s.retryLimit);
    stationMode_->setCurrentIndex(s.multiStation ? 1 : 0);
    maxUnits_->setValue(s.maxUnitsPerRequest);
}

void ConnectDialog::ChooseTagFile() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Tag file"), tagFile_->text(), QStringLiteral("Tag files (*.json)"));
    // An empty path means the file dialog was cancelled; the form stays as it was.
    if (path.isEmpty()) return;
    ConnectionSettings fromFile;
    QString error;
    // The reader fills a separate value, so a refused file leaves the form untouched.
    if (!readTagFile_(path, &fromFile, &error)) {
        QMessageBox::warning(this, QStringLiteral("hdxpanel"), error);
        return;
    }
    // The user's tick is carried over, since Show would otherwise set the box from a value the tag
    // file has no say in.
    fromFile.simulate = simulate_->isChecked();
    Show(fromFile);
}

// Reads the form as it stands, accepted or not, so the caller looks at the result of exec() first.
// Numbers from the spin boxes are already within the constructor's ranges.
ConnectionSettings ConnectDialog::settings() const {
    ConnectionSettings s;
    s.tagPath = tagFile_->text().trimmed();
    s.line.device = device_->currentText().trimmed();
    s.simulate = simulate_->isChecked();
    s.line.baud = baud_->currentText().toInt();
    hdxhost::ParseParity(parity_->currentText(), &s.line.parity);
    s.line.dataBits = dataBits_->currentIndex() == 1 ? QSerialPort::Data7 : QSerialPort::Data8;
    s.line.stopBits = stopBits_->currentIndex() == 1 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    s.line.timeoutMs = timeout_->value();
    s.line.probeMs = probe_->value();
    s.line.lateMs = late_->value();
    s.retryLimit = retries_->value();
    s.multiStation = stationMode_->currentIndex() == 1;
    s.maxUnitsPerRequest = maxUnits_->value();
    return s;
}

QStringList ConnectDialog::devices() const {
    QStringList all;
    for (int i = 0; i < device_->count(); ++i) all.append(device_->itemText(i));
    return all;
}

}  // namespace hdxpanel
