#include "win32_serial_line.h"

#include <QRegularExpression>
#include <QtGlobal>
#include <algorithm>
#include <cmath>

namespace hdxhost {

namespace {

// The size of one read: a whole reply of the largest kind fits.
constexpr DWORD kReadChunk = 512;
// The driver's queues the port is asked for (a request or reply is 256 bytes at most).
constexpr DWORD kQueueBytes = 4096;

// The system's text for an error code, without its closing full stop, as
// the Unix transports give strerror's.
QString SystemText(DWORD code) {
    QString text = qt_error_string(static_cast<int>(code)).trimmed();
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

BYTE ParityByte(SerialFormat::Parity parity) {
    switch (parity) {
        case SerialFormat::EvenParity:
            return EVENPARITY;
        case SerialFormat::OddParity:
            return ODDPARITY;
        default:
            return NOPARITY;
    }
}

}  // namespace

QString Win32PortPath(const QString &device) {
    static const QRegularExpression comPort(QStringLiteral("^COM[0-9]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return comPort.match(device).hasMatch() ? QStringLiteral("\\\\.\\") + device : device;
}

Win32SerialLine::~Win32SerialLine() {
    Close();
}

bool Win32SerialLine::Open(const LineSettings &settings, QString *error) {
    Close();
    settings_ = settings;
    const QString path = Win32PortPath(settings.device);
    port_ = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()),
                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
        *error = QStringLiteral("cannot open serial device %1: %2")
                     .arg(settings.device, SystemText(GetLastError()));
        return false;
    }
    // Raw bytes at the tag file's format: no flow control, no character
    // replaced or dropped, and a line error leaves the port readable (the
    // reply's checksum judges what came).
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool set = GetCommState(port_, &dcb) != 0;
    if (set) {
        dcb.BaudRate = static_cast<DWORD>(settings.baud);
        dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
        dcb.Parity = ParityByte(settings.parity);
        dcb.StopBits = settings.stopBits == SerialFormat::TwoStop ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = settings.parity != SerialFormat::NoParity;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fAbortOnError = FALSE;
        set = SetCommState(port_, &dcb) != 0;
    }
    if (!set) {
        const DWORD code = GetLastError();
        *error =
            QStringLiteral("cannot set %1 to %2 baud, parity %3, %4 data bits, %5 stop bits: %6")
                .arg(settings.device)
                .arg(settings.baud)
                .arg(ParityName(settings.parity))
                .arg(static_cast<int>(settings.dataBits))
                .arg(static_cast<int>(settings.stopBits))
                .arg(SystemText(code));
        Close();
        return false;
    }
    SetupComm(port_, kQueueBytes, kQueueBytes);
    PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);  // nothing of an earlier session
    // A write may take the bytes' wire time beside its timeout.
    const double characterBits = 1.0 + static_cast<int>(settings.dataBits) +
                                 (settings.parity == SerialFormat::NoParity ? 0 : 1) +
                                 (settings.stopBits == SerialFormat::TwoStop ? 2 : 1);
    wireMsPerByte_ =
        static_cast<DWORD>(std::ceil(characterBits * 1000.0 / std::max<qint32>(1, settings.baud)));
    timeoutsSet_ = false;
    // Lost until the port is open again: a reopen that fails leaves it lost.
    lost_ = false;
    lostReason_.clear();
    return true;
}

bool Win32SerialLine::Wait(DWORD readMs, DWORD writeMs) {
    COMMTIMEOUTS t{};
    if (readMs == 0) {
        // What the port holds, at once.
        t.ReadIntervalTimeout = MAXDWORD;
    } else {
        // Up to readMs for the first byte, then back as soon as the bytes
        // pause for a millisecond: the host's exchange keeps the reply's end
        // by its own silence. (MAXDWORD/MAXDWORD/N would mean the same, but
        // under wine every such read waits the whole N.)
        t.ReadIntervalTimeout = 1;
        t.ReadTotalTimeoutConstant = readMs;
    }
    t.WriteTotalTimeoutMultiplier = wireMsPerByte_;
    t.WriteTotalTimeoutConstant = writeMs;
    if (timeoutsSet_ && t.ReadIntervalTimeout == timeouts_.ReadIntervalTimeout &&
        t.ReadTotalTimeoutConstant == timeouts_.ReadTotalTimeoutConstant &&
        t.WriteTotalTimeoutConstant == timeouts_.WriteTotalTimeoutConstant &&
        t.WriteTotalTimeoutMultiplier == timeouts_.WriteTotalTimeoutMultiplier)
        return true;
    if (!SetCommTimeouts(port_, &t)) {
        Lose(GetLastError());
        return false;
    }
    timeouts_ = t;
    timeoutsSet_ = true;
    return true;
}

void Win32SerialLine::Lose(DWORD code) {
    lost_ = true;
    lostReason_ = SystemText(code);
}

bool Win32SerialLine::Receive(QByteArray *into, int waitMs, int most) {
    if (lost_ || most <= 0 || port_ == INVALID_HANDLE_VALUE) return false;
    const DWORD writeMs = timeoutsSet_ ? timeouts_.WriteTotalTimeoutConstant : 0;
    if (!Wait(static_cast<DWORD>(std::max(0, waitMs)), writeMs)) return false;
    char chunk[kReadChunk];
    DWORD got = 0;
    if (!ReadFile(port_, chunk, std::min(kReadChunk, static_cast<DWORD>(most)), &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_OPERATION_ABORTED) {  // a line error stopped the read: clear it
            DWORD errors = 0;
            ClearCommError(port_, &errors, nullptr);
            return false;
        }
        Lose(code);  // the port went away (adapter unplugged)
        return false;
    }
    if (got == 0) return false;  // nothing within the wait
    into->append(chunk, static_cast<int>(got));
    return true;
}

bool Win32SerialLine::Send(const QByteArray &frame, int timeoutMs) {
    if (lost_ || port_ == INVALID_HANDLE_VALUE) return false;
    const DWORD readMs = timeoutsSet_ ? timeouts_.ReadTotalTimeoutConstant : 0;
    if (!Wait(readMs, static_cast<DWORD>(std::max(1, timeoutMs)))) return false;
    DWORD sent = 0;
    if (!WriteFile(port_, frame.constData(), static_cast<DWORD>(frame.size()), &sent, nullptr)) {
        Lose(GetLastError());
        return false;
    }
    // Short of the whole frame: not out within the wire time and timeout.
    return sent == static_cast<DWORD>(frame.size());
}

void Win32SerialLine::Close() {
    if (port_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    timeoutsSet_ = false;
}

bool Win32SerialLine::Reopen(QString *error) {
    Close();
    return Open(settings_, error);
}

}  // namespace hdxhost
