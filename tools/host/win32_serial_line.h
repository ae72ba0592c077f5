// A COM port as the host's line on Windows, on the Win32 serial calls: the
// port opened with the tag file's line settings, the request written and the
// reply's pieces read with the port's own timeouts.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>

#include <QString>

#include "line.h"
#include "tag_file.h"

namespace hdxhost {

// The file name Windows opens for a port name: COM1 to COM9 open as they are,
// COM10 and above only as \\.\COM10, so every COMn is given that form; a name
// already in it, or any other, is taken as it is.
QString Win32PortPath(const QString &device);

class Win32SerialLine : public Line {
  public:
    Win32SerialLine() = default;
    Win32SerialLine(const Win32SerialLine &) = delete;
    Win32SerialLine &operator=(const Win32SerialLine &) = delete;
    ~Win32SerialLine() override;

    // Opens the port with the line settings; `error` names the port and why.
    bool Open(const LineSettings &settings, QString *error);

    bool Send(const QByteArray &frame, int timeoutMs) override;
    bool Receive(QByteArray *into, int waitMs, int most) override;
    bool lost() const override { return lost_; }
    QString lostReason() const override { return lostReason_; }
    bool Reopen(QString *error) override;
    void Close() override;

  private:
    // Sets the port's read wait and write timeout, when they differ from the last.
    bool Wait(DWORD readMs, DWORD writeMs);
    // After a failed read or write: the port went away (a USB adapter pulled).
    void Lose(DWORD code);

    HANDLE port_ = INVALID_HANDLE_VALUE;
    LineSettings settings_;  // as last opened
    DWORD wireMsPerByte_ = 1;
    COMMTIMEOUTS timeouts_{};
    bool timeoutsSet_ = false;
    bool lost_ = false;
    QString lostReason_;
};

}  // namespace hdxhost
