// A copy of the built library under a name of its own, loaded as a runtime
// that serves one serial line per copy loads it: by dlopen with the given
// flags or LoadLibrary, or by QLibrary with the given hints; every export
// resolved by its plain name. Tests of several lines in one process, and of
// what a copy keeps to itself, are built on it. No driver object is linked.
#pragma once

#include <QtCore/QLibrary>
#include <memory>
#include <string>
#include <vector>

#include "NR_HdxSeries.h"

namespace hdx_copies {

// Every export of the library, resolved from one loaded copy.
struct DriverExports {
    void(NR_HDX_CALL *SetComInfo)(ComInfo *) = nullptr;
    void(NR_HDX_CALL *RegistCallBackFuncIntf)(NR_OnceReadCallback, NR_FailureCallback) = nullptr;
    void(NR_HDX_CALL *FlashLocalRegister)(int32_t, int32_t, int32_t) = nullptr;
    int32_t(NR_HDX_CALL *QueryFinishFlag)() = nullptr;
    FrameRecord *(NR_HDX_CALL *ComCommunication)() = nullptr;
    ComResult *(NR_HDX_CALL *DataCom)(QByteArray *, int32_t) = nullptr;
    int32_t(NR_HDX_CALL *PLCAddressChangeIntef)(uint32_t, const QString *) = nullptr;
    int32_t(NR_HDX_CALL *AddListReadVar)(const VarRecord *) = nullptr;
    int32_t(NR_HDX_CALL *AddListWriteVar)(const VarRecord *, int32_t) = nullptr;
    int32_t(NR_HDX_CALL *AddListOnceReadVar)(VarRecord *, int32_t) = nullptr;
    int32_t(NR_HDX_CALL *ReCreatReadVarList)(const QList<VarDesc *> *) = nullptr;
    int32_t(NR_HDX_CALL *GetRegisterData)(const void *, uint32_t, const QString *, int32_t,
                                          QByteArray *, int32_t) = nullptr;
    int32_t(NR_HDX_CALL *SetRegisterData)(const QString *, uint32_t, const QString *, int32_t,
                                          const QByteArray *, int32_t, int32_t, int32_t) = nullptr;
};

// How a copy is brought into the process.
struct LoadWay {
    enum Api { kNative, kQLibrary };
    const char *name;  // for test names: letters, digits and underscores
    Api api;
    int flags;  // dlopen flags (Linux) or QLibrary::LoadHints; LoadLibrary takes none
};

// The ways a runtime may load its copies on this system.
std::vector<LoadWay> LoadWays();

// A folder of the test's own under the system's temporary folder, removed
// with what is left in it when the object goes.
class CopyFolder {
  public:
    CopyFolder();
    ~CopyFolder();
    CopyFolder(const CopyFolder &) = delete;
    CopyFolder &operator=(const CopyFolder &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

class DriverCopy {
  public:
    // Copies the library `library` into `folder` as `fileName`; ok() says
    // whether the copy was made. On Windows `library` may be a bare DLL name:
    // the file copied is the one the system's search for it finds.
    DriverCopy(const std::string &library, const CopyFolder &folder, const std::string &fileName);
    // The file at `path` as it is: not copied, and left in place.
    explicit DriverCopy(const std::string &path);
    ~DriverCopy();  // unloads the copy if it is still loaded, and deletes a file it made
    DriverCopy(const DriverCopy &) = delete;
    DriverCopy &operator=(const DriverCopy &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }

    // Loads the copy and resolves every export; false with `error` set when
    // the library or an export is missing.
    bool Load(const LoadWay &way, std::string *error);
    // Gives the copy back; false with `error` set when the system refused.
    bool Unload(std::string *error);
    bool loaded() const { return loaded_; }
    // Whether the process still holds this file, whatever this object did:
    // after Unload, a copy that something else keeps bound stays.
    bool InProcess() const;

    const DriverExports &exports() const { return exports_; }

  private:
    using AnyFunction = void (*)();  // each export is cast to its own type from this one
    AnyFunction Resolve(const char *name);

    std::string path_;
    bool madeFile_ = false;
    LoadWay way_{"", LoadWay::kNative, 0};
    bool loaded_ = false;
    void *handle_ = nullptr;              // dlopen or LoadLibrary
    std::unique_ptr<QLibrary> qlibrary_;  // QLibrary
    DriverExports exports_;
};

}  // namespace hdx_copies
