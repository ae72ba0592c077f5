// The export table: thin forwarders to the library's one driver object, which
// is built when the library is loaded and destroyed when it is unloaded.
#include "core/driver.h"
#include "varlists/address.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {
NR_HdxSeries g_driver;  // the library's single instance
}  // namespace

extern "C" {

NR_HDX_EXPORT(void) SetComInfo(ComInfo *info) {
    g_driver.SetComInfo(info);
}

NR_HDX_EXPORT(void)
RegistCallBackFuncIntf(NR_OnceReadCallback onceRead, NR_FailureCallback failure) {
    g_driver.RegistCallBackFuncIntf(onceRead, failure);
}

NR_HDX_EXPORT(void) FlashLocalRegister(int32_t a, int32_t b, int32_t c) {
    g_driver.FlashLocalRegister(a, b, c);
}

NR_HDX_EXPORT(int32_t) QueryFinishFlag(void) {
    return g_driver.QueryFinishFlag();
}

NR_HDX_EXPORT(FrameRecord *) ComCommunication(void) {
    return g_driver.ComCommunication();
}

NR_HDX_EXPORT(ComResult *) DataCom(QByteArray *reply, int32_t len) {
    return g_driver.DataCom(reply, len);
}

NR_HDX_EXPORT(int32_t) PLCAddressChangeIntef(uint32_t area, const QString *addressText) {
    if (area > 13) return 0;  // no text is looked at, a null one included
    return addressText != nullptr ? hdx::ParseAddress(area, *addressText) : -1;
}

NR_HDX_EXPORT(int32_t) AddListReadVar(const VarRecord *record) {
    return record != nullptr ? g_driver.AddListReadVar(*record) : g_driver.readVarList().size();
}

NR_HDX_EXPORT(int32_t) AddListWriteVar(const VarRecord *record, int32_t mode) {
    return record != nullptr ? g_driver.AddListWriteVar(*record, mode) : 0;
}

NR_HDX_EXPORT(int32_t) AddListOnceReadVar(VarRecord *record, int32_t mode) {
    return record != nullptr ? g_driver.AddListOnceReadVar(*record, mode) : 0;
}

NR_HDX_EXPORT(int32_t) ReCreatReadVarList(const QList<VarDesc *> *descs) {
    return g_driver.ReCreatReadVarList(descs);
}

NR_HDX_EXPORT(int32_t)
GetRegisterData(const void * /*unused*/, uint32_t area, const QString *addressText, int32_t station,
                QByteArray *output, int32_t count) {
    if (addressText == nullptr || output == nullptr) return 0;
    return g_driver.GetRegisterData(area, *addressText, station, output, count);
}

NR_HDX_EXPORT(int32_t)
SetRegisterData(const QString *label, uint32_t area, const QString *addressText, int32_t station,
                const QByteArray *data, int32_t count, int32_t requestKey, int32_t requestSubKey) {
    if (addressText == nullptr) return 0;
    return g_driver.SetRegisterData(label != nullptr ? *label : QString(), area, *addressText,
                                    station, data != nullptr ? *data : QByteArray(), count,
                                    requestKey, requestSubKey);
}

}  // extern "C"

#if defined(_WIN32)
// The entry point does nothing: the driver object is a static built by the runtime.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
