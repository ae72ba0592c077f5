// Every name the library exports, and nothing else: the thirteen functions by
// their plain names and the driver class's two constructor symbols. The load
// test resolves each one; on Windows the export table check compares the
// DLL's table with this list (it reads the quoted names below).
#pragma once

namespace hdx_exports {

constexpr const char *kExportNames[] = {
    "SetComInfo",
    "RegistCallBackFuncIntf",
    "FlashLocalRegister",
    "QueryFinishFlag",
    "ComCommunication",
    "DataCom",
    "PLCAddressChangeIntef",
    "AddListReadVar",
    "AddListWriteVar",
    "AddListOnceReadVar",
    "ReCreatReadVarList",
    "GetRegisterData",
    "SetRegisterData",
    "_ZN12NR_HdxSeriesC1Ev",
    "_ZN12NR_HdxSeriesC2Ev",
};

}  // namespace hdx_exports
