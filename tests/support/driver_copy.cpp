/*
 * Makes a private copy of a library file, loads it by the chosen API and fills a table of function
 * pointers from that one copy. A folder object supplies the place, a copy object holds the file
 * and the load handle, and loading must come before the exports are used. Destruction runs the
 * other way: unload, then delete the file, then remove the folder, so a folder should outlive the
 * copies made in it.
 */
#include "support/driver_copy.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <type_traits>

// The sanitizers' runtimes refuse RTLD_DEEPBIND.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HDX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HDX_SANITIZED 1
#endif
#endif

namespace hdx_copies {

namespace {

QString FromLocal(const std::string &text) {
    return QString::fromLocal8Bit(text.c_str());
}

std::string ToLocal(const QString &text) {
    return text.toLocal8Bit().constData();
}

#if defined(_WIN32)
std::string NativePath(const std::string &path) {
    return ToLocal(QDir::toNativeSeparators(FromLocal(path)));
}

// The file LoadLibrary finds for `library`, a path or a bare DLL name.
std::string FoundFile(const std::string &library) {
    // Loading the module is only a means to learn its full path; the reference is dropped again
    // before returning. If loading fails or the path fills the buffer, the name comes back
    // unchanged and the copy is tried with it.
    HMODULE module = LoadLibraryA(NativePath(library).c_str());
    if (module == nullptr) return library;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    FreeLibrary(module);
    return length > 0 && length < sizeof path ? std::string(path, length) : library;
}
#else
std::string FoundFile(const std::string &library) {
    return library;
}
#endif

}  // namespace

// Outside Windows this gives five ways, or four under a sanitizer, where the deepbind one is left
// out; on Windows it gives two.
std::vector<LoadWay> LoadWays() {
    return {
#if defined(_WIN32)
        {"LoadLibrary", LoadWay::kNative, 0},
#else
        {"dlopen_local", LoadWay::kNative, RTLD_NOW | RTLD_LOCAL},
            {"dlopen_global", LoadWay::kNative, RTLD_NOW | RTLD_GLOBAL},
#if !defined(HDX_SANITIZED)
            {"dlopen_deepbind", LoadWay::kNative, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND},
#endif
            {"QLibrary_global", LoadWay::kQLibrary, QLibrary::ExportExternalSymbolsHint},
#endif
            {"QLibrary", LoadWay::kQLibrary, 0},
    };
}

CopyFolder::CopyFolder() {
    const QString base =
        QDir::tempPath() +
        QString::fromLatin1("/hdx-copies-%1-").arg(QCoreApplication::applicationPid());
    // Takes the first number whose folder does not exist and can be made: if 0 is left over, 1 is
    // tried. After 1000 failures the path stays empty, which the copying constructor and the
    // destructor both check.
    for (int n = 0; n < 1000 && path_.empty(); ++n) {
        const QString candidate = base + QString::number(n);
        if (!QDir(candidate).exists() && QDir().mkdir(candidate)) path_ = ToLocal(candidate);
    }
}

CopyFolder::~CopyFolder() {
    if (path_.empty()) return;
    QDir folder(FromLocal(path_));
    // Hidden files must be listed too, since rmdir removes only an empty folder.
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    for (const QString &file : files) folder.remove(file);
    QDir().rmdir(FromLocal(path_));
}

DriverCopy::DriverCopy(const std::string &library, const CopyFolder &folder,
                       const std::string &fileName) {
    if (folder.path().empty()) return;
    const std::string path = folder.path() + "/" + fileName;
    // QFile::copy does not overwrite, so a file name already used in the folder leaves the path
    // empty and ok() false.
    if (QFile::copy(FromLocal(FoundFile(library)), FromLocal(path))) {
        path_ = path;
        madeFile_ = true;
    }
}

DriverCopy::DriverCopy(const std::string &path) : path_(path) {}

DriverCopy::~DriverCopy() {
    std::string ignored;
    // Unloading comes first because Windows will not delete a DLL that is still mapped. A
    // destructor has no caller to tell, so the error text is dropped.
    if (loaded_) Unload(&ignored);
    if (madeFile_) QFile::remove(FromLocal(path_));
}

DriverCopy::AnyFunction DriverCopy::Resolve(const char *name) {
    AnyFunction f = nullptr;
    if (way_.api == LoadWay::kQLibrary) {
        f = reinterpret_cast<AnyFunction>(qlibrary_->resolve(name));
    } else {
#if defined(_WIN32)
        f = reinterpret_cast<AnyFunction>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        f = reinterpret_cast<AnyFunction>(dlsym(handle_, name));
#endif
    }
    return f;
}

bool DriverCopy::Load(const LoadWay &way, std::string *error) {
    if (loaded_) {
        *error = path_ + ": loaded already";
        return false;
    }
    // Resolve() and Unload() pick the API from this stored value, so it is set before either can
    // run.
    way_ = way;
    if (way.api == LoadWay::kQLibrary) {
        qlibrary_ = std::make_unique<QLibrary>(FromLocal(path_));
        qlibrary_->setLoadHints(static_cast<QLibrary::LoadHints>(way.flags));
        if (!qlibrary_->load()) {
            *error = ToLocal(qlibrary_->errorString());
            qlibrary_.reset();
            return false;
        }
    } else {
#if defined(_WIN32)
        handle_ = LoadLibraryA(NativePath(path_).c_str());
        if (handle_ == nullptr) *error = path_ + ": error " + std::to_string(GetLastError());
#else
        handle_ = dlopen(path_.c_str(), way.flags);
        if (handle_ == nullptr) *error = dlerror();
#endif
        if (handle_ == nullptr) return false;
    }
    // Set before the exports are resolved: if one is missing, Load returns false yet the library
    // remains loaded, and Unload() or the destructor must still release it.
    loaded_ = true;

    std::string missing;
    // Casts each address to the type of the field it fills, and gathers absent names so that one
    // error lists them all, separated by commas.
    auto resolve = [&](const char *name, auto &f) {
        f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(Resolve(name));
        if (f == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    };
    DriverExports &x = exports_;
    resolve("SetComInfo", x.SetComInfo);
    resolve("RegistCallBackFuncIntf", x.RegistCallBackFuncIntf);
    resolve("FlashLocalRegister", x.FlashLocalRegister);
    resolve("QueryFinishFlag", x.QueryFinishFlag);
    resolve("ComCommunication", x.ComCommunication);
    resolve("DataCom", x.DataCom);
    resolve("PLCAddressChangeIntef", x.PLCAddressChangeIntef);
    resolve("AddListReadVar", x.AddListReadVar);
    resolve("AddListWriteVar", x.AddListWriteVar);
    resolve("AddListOnceReadVar", x.AddListOnceReadVar);
    resolve("ReCreatReadVarList", x.ReCreatReadVarList);
    resolve("GetRegisterData", x.GetRegisterData);
    resolve("SetRegisterData", x.SetRegisterData);
    if (!missing.empty()) {
        *error = path_ + ": no export " + missing;
        return false;
    }
    return true;
}

bool DriverCopy::Unload(std::string *error) {
    if (!loaded_) {
        *error = path_ + ": not loaded";
        return false;
    }
    // The flag and the pointers are cleared before the system is asked, so even a refused unload
    // leaves no callable exports here and is not tried again.
    loaded_ = false;
    exports_ = DriverExports();
    if (way_.api == LoadWay::kQLibrary) {
        const bool unloaded = qlibrary_->unload();
        if (!unloaded) *error = ToLocal(qlibrary_->errorString());
        qlibrary_.reset();
        return unloaded;
    }
    void *handle = handle_;
    handle_ = nullptr;
#if defined(_WIN32)
    if (FreeLibrary(static_cast<HMODULE>(handle)) != 0) return true;
    *error = path_ + ": error " + std::to_string(GetLastError());
#else
    // Zero means this reference was given back, not that the library left the process; InProcess()
    // answers that.
    if (dlclose(handle) == 0) return true;
    *error = dlerror();
#endif
    return false;
}

bool DriverCopy::InProcess() const {
#if defined(_WIN32)
    // GetModuleHandleA takes no reference, so nothing has to be released here.
    return GetModuleHandleA(NativePath(path_).c_str()) != nullptr;
#else
    // A lookup that finds the file takes a reference of its own: given back at once.
    void *handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
#endif
}

}  // namespace hdx_copies
