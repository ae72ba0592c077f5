// NR_HdxSeries: Modbus RTU master driver for the HDX series of controllers.
//
// Host-facing interface. The host (an HMI runtime) owns the serial port and the
// ComInfo record; the driver builds request frames, checks replies and keeps a
// local image of the controllers' register areas.
//
// Every member of the records below is 32 bits wide on the host's 32-bit
// target: signed integers, pointers and the one-pointer QString / QByteArray.
// The host is compiled against these layouts, so member order is fixed and
// no member may be added.
#ifndef NR_HDXSERIES_H
#define NR_HDXSERIES_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cstddef>
#include <cstdint>

// One macro carries both visibility and calling convention of every export.
#if defined(_WIN32)
#if defined(NR_HDXSERIES_BUILDING)
#define NR_HDX_API __declspec(dllexport)
#else
#define NR_HDX_API __declspec(dllimport)
#endif
#define NR_HDX_CALL __cdecl
#else
#define NR_HDX_API __attribute__((visibility("default")))
#if defined(__i386__)
#define NR_HDX_CALL __attribute__((cdecl))
#else
#define NR_HDX_CALL
#endif
#endif
#define NR_HDX_EXPORT(ret) NR_HDX_API ret NR_HDX_CALL

// The host's communication settings. The host allocates and keeps owning it;
// the driver reads and updates it in place. Only the first nineteen members
// are the driver's business; the host's record may be longer.
struct ComInfo {
    int32_t hostReserved1;       // 1: host's own
    int32_t hostReserved2;       // 2: host's own
    int32_t hostReserved3;       // 3: host's own
    int32_t hostReserved4;       // 4: host's own
    int32_t maxUnitsPerRequest;  // 5: largest count one request may carry
    int32_t hostReserved6;       // 6: host's own
    int32_t defaultStation;      // 7: station of every queued record while multiStation is 0
    int32_t retryLimit;          // 8: failed exchanges repeated before giving up
    int32_t retryCount;          // 9: driver: failed exchanges counted against retryLimit
    int32_t multiStation;        // 10: 0 one controller, else every record keeps its station
    int32_t cleared11;           // 11: set to 0 by SetComInfo
    int32_t framesNeeded;        // 12: driver: answered frames that finish the request
    int32_t framesDone;          // 13: driver: frames of the request answered so far
    int32_t cleared14;           // 14: set to 0 by SetComInfo
    int32_t relayMode;           // 15: 0 Modbus RTU frames, else relay frames
    int32_t localLinkId;         // 16: equal to a frame's linkId selects the direct reply check
    int32_t writeMode;           // 17: 2 queues writes, anything else writes the image only
    int32_t cycleComplete;       // 18: driver: 1 once a full poll cycle was answered
    int32_t callbackTag;         // 19: first argument of onceReadCallback
};

// One read or one write of a run of units in one area of one station.
struct VarRecord {
    int32_t requestKey;     // 1: first identity key, chosen by the host
    int32_t requestSubKey;  // 2: second identity key
    int32_t direction;      // 3: 0 read, 1 write
    int32_t relayMode;      // 4: copy of ComInfo's relayMode in driver-made records
    int32_t linkId;         // 5: selects the reply check; byte 3 of a relay frame
    int32_t resultCode;     // 6: meaningful in ComResult only
    QString label;          // 7: host text, copied along, never read
    QString addressText;    // 8: register address as text
    int32_t area;           // 9: register area, 0 to 13
    int32_t startAddress;   // 10: first unit, in the area's units
    int32_t station;        // 11: Modbus slave address; 0 is broadcast
    int32_t count;          // 12: number of units
    int32_t param1;         // 13: relay bytes 13-16; -1 lets the routed check store data
    int32_t param2;         // 14: relay bytes 17-20
    QByteArray data;        // 15: write values in host byte format
};

// One built request frame, what its reply must look like, and its request.
struct FrameRecord {
    QByteArray frame;             // 1: request bytes to send
    int32_t frameLength;          // 2: number of bytes in frame
    int32_t expectedReplyLength;  // 3: reply length demanded; 0 when none is expected
    int32_t replyDataOffset;      // 4: first data byte in the reply
    int32_t replyDataLength;      // 5: number of data bytes in the reply
    VarRecord var;                // 6-20: copy of the request served
    int32_t reserved21;           // 21: unused, 0
    int32_t reserved22;           // 22: unused, 0
    int32_t reserved23;           // 23: unused, 0
};

// The driver's single result record, returned by DataCom.
struct ComResult {
    VarRecord var;       // 1-15: the request last finished or given up; var.resultCode
    int32_t sourceList;  // 16: 0 ReadVarList, 1 WriteVarList, 2 OnceReadVarList, 100 none yet
};

// The host's description of one variable to poll, for ReCreatReadVarList.
struct VarDesc {
    uint8_t hostByte0;    // not read by the driver
    uint8_t area;         // area number, 0 to 13
    uint8_t station;      // controller station, multi-station mode only
    uint8_t hostByte3;    // not read by the driver
    int32_t hostWord;     // not read by the driver
    QString addressText;  // parsed with the area
    QString label;        // copied into the block's label
    int32_t count;        // units wanted: bits, registers; two units per area-10 value
};

// Result codes in ComResult::var.resultCode after DataCom.
enum NR_HdxResultCode : int32_t {
    NR_HDX_RESULT_RETRY = 0,       // exchange failed, the frame is sent again
    NR_HDX_RESULT_OK = 1,          // direct check succeeded, or nothing was pending
    NR_HDX_RESULT_ROUTED_OK = 100  // routed check succeeded
};

// Once-read callback: callbackTag, requestKey, requestSubKey, status (1 done, 2 failed).
typedef void(NR_HDX_CALL *NR_OnceReadCallback)(int32_t callbackTag, int32_t requestKey,
                                               int32_t requestSubKey, int32_t status);
// Failure callback: the queued requests dropped with the given-up one (often none),
// valid for the call only; the given-up request's requestKey; 1.
typedef void(NR_HDX_CALL *NR_FailureCallback)(QList<VarRecord> *records, int32_t requestKey,
                                              int32_t one);

extern "C" {
// Set-up; these take no lock and are called before polling starts.
NR_HDX_EXPORT(void) SetComInfo(ComInfo *info);
NR_HDX_EXPORT(void)
RegistCallBackFuncIntf(NR_OnceReadCallback onceRead, NR_FailureCallback failure);
NR_HDX_EXPORT(void) FlashLocalRegister(int32_t a, int32_t b, int32_t c);
NR_HDX_EXPORT(int32_t) QueryFinishFlag(void);

// Polling; both are called from the host's one communication thread.
NR_HDX_EXPORT(FrameRecord *) ComCommunication(void);
NR_HDX_EXPORT(ComResult *) DataCom(QByteArray *reply, int32_t len);

// Variables.
NR_HDX_EXPORT(int32_t) PLCAddressChangeIntef(uint32_t area, const QString *addressText);
NR_HDX_EXPORT(int32_t) AddListReadVar(const VarRecord *record);
NR_HDX_EXPORT(int32_t) AddListWriteVar(const VarRecord *record, int32_t mode);
NR_HDX_EXPORT(int32_t) AddListOnceReadVar(VarRecord *record, int32_t mode);
NR_HDX_EXPORT(int32_t) ReCreatReadVarList(const QList<VarDesc *> *descs);

// Values.
NR_HDX_EXPORT(int32_t)
GetRegisterData(const void *unused, uint32_t area, const QString *addressText, int32_t station,
                QByteArray *output, int32_t count);
NR_HDX_EXPORT(int32_t)
SetRegisterData(const QString *label, uint32_t area, const QString *addressText, int32_t station,
                const QByteArray *data, int32_t count, int32_t requestKey, int32_t requestSubKey);
}

// Layout checks: on the host's 32-bit target every member is 4 bytes and
// member n sits at 4 * (n - 1).
static_assert(sizeof(QString) == sizeof(void *), "QString must be one pointer wide");
static_assert(sizeof(QByteArray) == sizeof(void *), "QByteArray must be one pointer wide");
#if defined(__i386__) || defined(_M_IX86)
#define NR_HDX_AT(type, member, n) \
    static_assert(offsetof(type, member) == 4 * ((n)-1), #type "::" #member)
NR_HDX_AT(ComInfo, maxUnitsPerRequest, 5);
NR_HDX_AT(ComInfo, defaultStation, 7);
NR_HDX_AT(ComInfo, retryLimit, 8);
NR_HDX_AT(ComInfo, retryCount, 9);
NR_HDX_AT(ComInfo, multiStation, 10);
NR_HDX_AT(ComInfo, cleared11, 11);
NR_HDX_AT(ComInfo, framesNeeded, 12);
NR_HDX_AT(ComInfo, framesDone, 13);
NR_HDX_AT(ComInfo, cleared14, 14);
NR_HDX_AT(ComInfo, relayMode, 15);
NR_HDX_AT(ComInfo, localLinkId, 16);
NR_HDX_AT(ComInfo, writeMode, 17);
NR_HDX_AT(ComInfo, cycleComplete, 18);
NR_HDX_AT(ComInfo, callbackTag, 19);
static_assert(sizeof(ComInfo) == 76, "ComInfo size");
NR_HDX_AT(VarRecord, requestKey, 1);
NR_HDX_AT(VarRecord, requestSubKey, 2);
NR_HDX_AT(VarRecord, direction, 3);
NR_HDX_AT(VarRecord, relayMode, 4);
NR_HDX_AT(VarRecord, linkId, 5);
NR_HDX_AT(VarRecord, resultCode, 6);
NR_HDX_AT(VarRecord, label, 7);
NR_HDX_AT(VarRecord, addressText, 8);
NR_HDX_AT(VarRecord, area, 9);
NR_HDX_AT(VarRecord, startAddress, 10);
NR_HDX_AT(VarRecord, station, 11);
NR_HDX_AT(VarRecord, count, 12);
NR_HDX_AT(VarRecord, param1, 13);
NR_HDX_AT(VarRecord, param2, 14);
NR_HDX_AT(VarRecord, data, 15);
static_assert(sizeof(VarRecord) == 60, "VarRecord size");
NR_HDX_AT(FrameRecord, frame, 1);
NR_HDX_AT(FrameRecord, frameLength, 2);
NR_HDX_AT(FrameRecord, expectedReplyLength, 3);
NR_HDX_AT(FrameRecord, replyDataOffset, 4);
NR_HDX_AT(FrameRecord, replyDataLength, 5);
NR_HDX_AT(FrameRecord, var, 6);
NR_HDX_AT(FrameRecord, reserved21, 21);
NR_HDX_AT(FrameRecord, reserved22, 22);
NR_HDX_AT(FrameRecord, reserved23, 23);
static_assert(sizeof(FrameRecord) == 92, "FrameRecord size");
NR_HDX_AT(ComResult, var, 1);
NR_HDX_AT(ComResult, sourceList, 16);
static_assert(sizeof(ComResult) == 64, "ComResult size");
static_assert(offsetof(VarDesc, area) == 1 && offsetof(VarDesc, station) == 2, "VarDesc bytes");
static_assert(offsetof(VarDesc, hostWord) == 4, "VarDesc::hostWord");
static_assert(offsetof(VarDesc, addressText) == 8, "VarDesc::addressText");
static_assert(offsetof(VarDesc, label) == 12, "VarDesc::label");
static_assert(offsetof(VarDesc, count) == 16, "VarDesc::count");
static_assert(sizeof(VarDesc) == 20, "VarDesc size");
#undef NR_HDX_AT
#endif

#endif  // NR_HDXSERIES_H
