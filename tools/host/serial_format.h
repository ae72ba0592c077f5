// The character format of a serial line (parity, data bits, stop bits), named
// as Qt Serial Port names it. On Windows the line is the Win32 serial calls'
// (win32_serial_line.h) and there is no Qt Serial Port: the same names and
// values stand here, so the tag file and the command line read one way on
// every system.
#pragma once

#if defined(_WIN32)

namespace hdxhost {

struct SerialFormat {
    enum Parity { NoParity = 0, EvenParity = 2, OddParity = 3 };
    enum DataBits { Data5 = 5, Data6 = 6, Data7 = 7, Data8 = 8 };
    enum StopBits { OneStop = 1, TwoStop = 2 };
};

}  // namespace hdxhost

#else

#include <QSerialPort>

namespace hdxhost {

using SerialFormat = QSerialPort;

}  // namespace hdxhost

#endif
