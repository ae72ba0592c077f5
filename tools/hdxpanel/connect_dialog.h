// The connect dialog: the tag file and every line and driver setting a tag
// file has, filled from the last connection; choosing a tag file brings in its
// own settings. The device list offers the serial ports the machine has.
#pragma once

#include <QDialog>
#include <functional>

#include "panel_settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace hdxpanel {

class ConnectDialog : public QDialog {
    Q_OBJECT
  public:
    // `readTagFile` loads a tag file's settings; false with a reason.
    using TagFileReader =
        std::function<bool(const QString &path, ConnectionSettings *settings, QString *error)>;
    ConnectDialog(const ConnectionSettings &settings, TagFileReader readTagFile,
                  QWidget *parent = nullptr);
    ConnectionSettings settings() const;
    // The devices offered: the machine's serial ports, and the last one used.
    QStringList devices() const;

  private:
    void Show(const ConnectionSettings &s);
    void ChooseTagFile();

    TagFileReader readTagFile_;
    QLineEdit *tagFile_;
    QComboBox *device_;
    QCheckBox *simulate_;
    QComboBox *baud_;
    QComboBox *parity_;
    QComboBox *dataBits_;
    QComboBox *stopBits_;
    QSpinBox *timeout_;
    QSpinBox *probe_;
    QSpinBox *late_;
    QSpinBox *retries_;
    QComboBox *stationMode_;
    QSpinBox *maxUnits_;
};

}  // namespace hdxpanel
