// The built library loaded as a host loads it: by file name, every export
// resolved by its undecorated name, and the driver working on its own instance.
// dlopen/dlsym on Linux, LoadLibrary/GetProcAddress on Windows.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

#include "NR_HdxSeries.h"
#include "export_names.h"
#include "support/qt_compat.h"

namespace {

#if defined(_WIN32)
using Handle = HMODULE;
Handle Open(const char *path) {
    return LoadLibraryA(path);
}
void *Symbol(Handle handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(handle, name));
}
bool Close(Handle handle) {
    return FreeLibrary(handle) != 0;
}
std::string LastError() {
    return "error " + std::to_string(GetLastError());
}
#else
using Handle = void *;
Handle Open(const char *path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void *Symbol(Handle handle, const char *name) {
    return dlsym(handle, name);
}
bool Close(Handle handle) {
    return dlclose(handle) == 0;
}
std::string LastError() {
    return dlerror();
}
#endif

class LoadedLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = Open(NR_HDX_LIBRARY_PATH);
        ASSERT_NE(handle_, nullptr) << NR_HDX_LIBRARY_PATH << ": " << LastError();
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_TRUE(Close(handle_));
        }
    }
    template <typename F>
    F Resolve(const char *name) {
        return reinterpret_cast<F>(Symbol(handle_, name));
    }
    Handle handle_ = nullptr;
};

TEST_F(LoadedLibrary, ResolvesEveryExportAndBothConstructorSymbols) {
    for (const char *name : hdx_exports::kExportNames) {
        EXPECT_NE(Symbol(handle_, name), nullptr) << name;
    }
    // Internals stay hidden.
    EXPECT_EQ(Symbol(handle_, "_ZN3hdx11ModbusCrc16EPKht"), nullptr);
}

TEST_F(LoadedLibrary, StaticInstanceAnswersThroughTheExports) {
    auto queryFinish = Resolve<int32_t (*)()>("QueryFinishFlag");
    auto setComInfo = Resolve<void (*)(ComInfo *)>("SetComInfo");
    auto comCommunication = Resolve<FrameRecord *(*)()>("ComCommunication");
    auto dataCom = Resolve<ComResult *(*)(QByteArray *, int32_t)>("DataCom");
    auto addRead = Resolve<int32_t (*)(const VarRecord *)>("AddListReadVar");
    auto parse = Resolve<int32_t (*)(uint32_t, const QString *)>("PLCAddressChangeIntef");
    ASSERT_TRUE(queryFinish && setComInfo && comCommunication && dataCom && addRead && parse);

    EXPECT_EQ(queryFinish(), 1);
    const QString text = QStringLiteral("215");
    EXPECT_EQ(parse(10, &text), 15);

    // Before SetComInfo nothing is sent; nothing pending gives result 1 and
    // sourceList 100 (no request served yet).
    EXPECT_EQ(comCommunication(), nullptr);
    ComResult *result = dataCom(nullptr, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->var.resultCode, 1);
    EXPECT_EQ(result->sourceList, 100);

    ComInfo info{};
    info.cleared11 = 7;
    info.cleared14 = 9;
    info.maxUnitsPerRequest = 10;
    setComInfo(&info);
    EXPECT_EQ(info.cleared11, 0);
    EXPECT_EQ(info.cleared14, 0);

    VarRecord read{};
    read.area = 5;
    read.station = 1;
    read.count = 2;
    EXPECT_EQ(addRead(&read), 1);
    FrameRecord *frame = comCommunication();
    ASSERT_NE(frame, nullptr);
    const QByteArray expected = QByteArray::fromHex("01039c400002eb8f");
    EXPECT_EQ(frame->frame, expected);
    setComInfo(nullptr);  // the host's record must not outlive this test
}

}  // namespace
