#include "driver_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace hdxhost {
namespace {

template <typename F>
bool Resolve(QLibrary &library, const char *name, F *slot, QStringList *missing) {
    *slot = reinterpret_cast<F>(library.resolve(name));
    if (*slot == nullptr) missing->append(QString::fromLatin1(name));
    return *slot != nullptr;
}

}  // namespace

bool DriverLibrary::Load(const QString &path, QString *error) {
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("driver library %1 does not exist").arg(path);
        return false;
    }
    library_.setFileName(path);
    // Resolve everything at load, as a runtime does before it trusts a driver.
    library_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library_.load()) {
        *error =
            QStringLiteral("cannot load driver library %1: %2").arg(path, library_.errorString());
        return false;
    }
    QStringList missing;
    DriverExports &x = exports_;
    Resolve(library_, "SetComInfo", &x.SetComInfo, &missing);
    Resolve(library_, "RegistCallBackFuncIntf", &x.RegistCallBackFuncIntf, &missing);
    Resolve(library_, "QueryFinishFlag", &x.QueryFinishFlag, &missing);
    Resolve(library_, "ComCommunication", &x.ComCommunication, &missing);
    Resolve(library_, "DataCom", &x.DataCom, &missing);
    Resolve(library_, "PLCAddressChangeIntef", &x.PLCAddressChangeIntef, &missing);
    Resolve(library_, "AddListOnceReadVar", &x.AddListOnceReadVar, &missing);
    Resolve(library_, "ReCreatReadVarList", &x.ReCreatReadVarList, &missing);
    Resolve(library_, "GetRegisterData", &x.GetRegisterData, &missing);
    Resolve(library_, "SetRegisterData", &x.SetRegisterData, &missing);
    if (!missing.isEmpty()) {
        *error = QStringLiteral("driver library %1 lacks the export%2 %3")
                     .arg(path, missing.size() > 1 ? QStringLiteral("s") : QString(),
                          missing.join(QStringLiteral(", ")));
        library_.unload();
        exports_ = DriverExports{};
        return false;
    }
    return true;
}

QString DefaultDriverPath() {
#if defined(_WIN32)
    const QString kLibraryName = QStringLiteral("NR_HdxSeries.dll");
#else
    const QString kLibraryName = QStringLiteral("libNR_HdxSeries.so");
#endif
    const QDir here(QCoreApplication::applicationDirPath());
    // The library of the installation this program is part of, then the one
    // it was built with, then one beside the binary, at the top of a build
    // tree, or in ../lib. An installed program so keeps to its installation
    // while the build tree it came from is still there.
    const QStringList candidates = {
#if defined(HDX_HOST_INSTALLED_DRIVER)
        here.filePath(QStringLiteral(HDX_HOST_INSTALLED_DRIVER)),
#endif
#if defined(HDX_HOST_BUILT_DRIVER)
        QStringLiteral(HDX_HOST_BUILT_DRIVER),
#endif
        here.filePath(kLibraryName),
        here.filePath(QStringLiteral("../../") + kLibraryName),
        here.filePath(QStringLiteral("../lib/") + kLibraryName),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate);
    }
    return QDir::cleanPath(candidates.first());
}

}  // namespace hdxhost
