// The driver as an HMI runtime sees it: a library loaded by file name at run
// time, its undecorated exports resolved one by one. Nothing is linked.
#pragma once

#include <QLibrary>
#include <QString>

#include "NR_HdxSeries.h"

namespace hdxhost {

// The export table of a loaded driver library.
struct DriverExports {
    void(NR_HDX_CALL *SetComInfo)(ComInfo *) = nullptr;
    void(NR_HDX_CALL *RegistCallBackFuncIntf)(NR_OnceReadCallback, NR_FailureCallback) = nullptr;
    int32_t(NR_HDX_CALL *QueryFinishFlag)() = nullptr;
    FrameRecord *(NR_HDX_CALL *ComCommunication)() = nullptr;
    ComResult *(NR_HDX_CALL *DataCom)(QByteArray *, int32_t) = nullptr;
    int32_t(NR_HDX_CALL *PLCAddressChangeIntef)(uint32_t, const QString *) = nullptr;
    int32_t(NR_HDX_CALL *AddListOnceReadVar)(VarRecord *, int32_t) = nullptr;
    int32_t(NR_HDX_CALL *ReCreatReadVarList)(const QList<VarDesc *> *) = nullptr;
    int32_t(NR_HDX_CALL *GetRegisterData)(const void *, uint32_t, const QString *, int32_t,
                                          QByteArray *, int32_t) = nullptr;
    int32_t(NR_HDX_CALL *SetRegisterData)(const QString *, uint32_t, const QString *, int32_t,
                                          const QByteArray *, int32_t, int32_t, int32_t) = nullptr;
};

class DriverLibrary {
  public:
    // Loads the library at `path` and resolves every export the host uses.
    // On failure `error` names the library or the missing export.
    bool Load(const QString &path, QString *error);
    const DriverExports &exports() const { return exports_; }
    QString fileName() const { return library_.fileName(); }

  private:
    QLibrary library_;
    DriverExports exports_;
};

// The library next to this program's binary, as the build places it.
QString DefaultDriverPath();

}  // namespace hdxhost
