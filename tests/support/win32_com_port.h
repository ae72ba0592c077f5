// A COM port as the Windows hosts of the tests drive it, with the Win32 serial
// API.
#pragma once

#include <windows.h>

#include <QtCore/QByteArray>
#include <cstdio>
#include <string>

namespace hdx::test {

constexpr DWORD kReplyTimeoutMs = 300;  // first byte of a reply
constexpr DWORD kReplyGapMs = 20;       // silence that ends a short reply

inline std::string SystemMessage(DWORD code) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    return std::to_string(code) + " " + text;
}

// The port: 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
// A read ends when the bytes asked for have come, at kReplyGapMs of silence
// after a byte, or at kReplyTimeoutMs when nothing comes.
class ComPort {
  public:
    ~ComPort() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }

    bool Open(const std::string &name) {
        const std::string path = "\\\\.\\" + name;
        handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) return Fail("CreateFile " + path);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) return Fail("GetCommState");
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!SetCommState(handle_, &dcb)) return Fail("SetCommState");
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = kReplyGapMs;
        timeouts.ReadTotalTimeoutConstant = kReplyTimeoutMs;
        timeouts.WriteTotalTimeoutConstant = kReplyTimeoutMs;
        if (!SetCommTimeouts(handle_, &timeouts)) return Fail("SetCommTimeouts");
        PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
        return true;
    }

    bool Send(const char *bytes, int length) {
        PurgeComm(handle_, PURGE_RXCLEAR);  // a late reply must not meet this request
        DWORD written = 0;
        if (!WriteFile(handle_, bytes, static_cast<DWORD>(length), &written, nullptr) ||
            written != static_cast<DWORD>(length)) {
            return Fail("WriteFile");
        }
        return true;
    }

    QByteArray Receive(int expected) {
        QByteArray reply(expected, '\0');
        int got = 0;
        while (got < expected) {
            DWORD read = 0;
            if (!ReadFile(handle_, reply.data() + got, static_cast<DWORD>(expected - got), &read,
                          nullptr)) {
                Fail("ReadFile");
                break;
            }
            if (read == 0) break;  // timeout or end-of-reply silence
            got += static_cast<int>(read);
        }
        reply.truncate(got);
        return reply;
    }

  private:
    static bool Fail(const std::string &what) {
        std::fprintf(stderr, "%s: %s\n", what.c_str(), SystemMessage(GetLastError()).c_str());
        return false;
    }
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace hdx::test
