// The built library loaded as a host loads it: by file name, every export
// resolved by its undecorated name, and the driver working on its own instance.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "NR_HdxSeries.h"

namespace {

class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(NR_HDX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(dlclose(handle_), 0);
        }
    }
    template <typename F>
    F Resolve(const char *name) {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    void *handle_ = nullptr;
};

TEST_F(LoadedLibrary, ResolvesEveryExportAndBothConstructorSymbols) {
    const char *names[] = {"SetComInfo",        "RegistCallBackFuncIntf", "FlashLocalRegister",
                           "QueryFinishFlag",   "ComCommunication",       "DataCom",
                           "PLCAddressChangeIntef", "AddListReadVar",     "AddListWriteVar",
                           "AddListOnceReadVar", "ReCreatReadVarList",    "GetRegisterData",
                           "SetRegisterData",   "_ZN12NR_HdxSeriesC1Ev",  "_ZN12NR_HdxSeriesC2Ev"};
    for (const char *name : names) {
        EXPECT_NE(dlsym(handle_, name), nullptr) << name;
    }
    // Internals stay hidden.
    EXPECT_EQ(dlsym(handle_, "_ZN3hdx11ModbusCrc16EPKht"), nullptr);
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
