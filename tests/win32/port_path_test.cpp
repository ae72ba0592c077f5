// The file names the Win32 serial line opens: every COMn as \\.\COMn (the only
// form Windows opens for COM10 and above), anything else as it is given.
#include <gtest/gtest.h>

#include "win32_serial_line.h"

namespace {

TEST(Win32PortPath, ComPortsTakeTheDeviceForm) {
    const struct {
        const char *device;
        const char *path;
    } cases[] = {
        {"COM1", "\\\\.\\COM1"},
        {"COM9", "\\\\.\\COM9"},
        {"COM10", "\\\\.\\COM10"},
        {"COM256", "\\\\.\\COM256"},
        {"com3", "\\\\.\\com3"},               // Windows' names know no case
        {"\\\\.\\COM12", "\\\\.\\COM12"},      // already in the device form
        {"COM", "COM"},                        // no number: not a port name
        {"COMX1", "COMX1"},                    // not COM and a number
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},      // a virtual port's own name
        {"tcp://host:502", "tcp://host:502"},  // never reaches the serial line
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hdxhost::Win32PortPath(QString::fromLatin1(c.device)).toStdString(),
                  std::string(c.path))
            << c.device;
    }
}

// A port that is not there is named, with the system's reason, as the other
// transports name theirs.
TEST(Win32SerialLine, APortThatIsNotThereIsNamed) {
    hdxhost::LineSettings settings;
    settings.device = QStringLiteral("COM199");
    hdxhost::Win32SerialLine line;
    QString error;
    ASSERT_FALSE(line.Open(settings, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot open serial device COM199: ")))
        << error.toStdString();
    EXPECT_GT(error.size(), QStringLiteral("cannot open serial device COM199: ").size());
    EXPECT_FALSE(error.endsWith(QLatin1Char('.'))) << error.toStdString();
    // Nothing open: no bytes go out or come in, and the line is not taken for lost.
    QByteArray in;
    EXPECT_FALSE(line.Send(QByteArray("\x01\x03", 2), 100));
    EXPECT_FALSE(line.Receive(&in, 0, 8));
    EXPECT_TRUE(in.isEmpty());
    EXPECT_FALSE(line.lost());
}

}  // namespace
