// The built library loaded, used and unloaded a hundred times, as a host that
// opens and closes a project would. Every load must build a fresh driver and
// every unload must free what the driver took: under LeakSanitizer the run
// ends with a leak check of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QtCore/QList>
#include <cstdint>

#include "NR_HdxSeries.h"
#include "support/qt_compat.h"
#include "support/reply_crc.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define HDX_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HDX_LEAK_CHECK 1
#endif
#if defined(HDX_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr int kCycles = 100;

using hdx::test::WithModbusCrc;

struct Exports {
    void (*setComInfo)(ComInfo *);
    void (*registCallBack)(NR_OnceReadCallback, NR_FailureCallback);
    FrameRecord *(*comCommunication)();
    ComResult *(*dataCom)(QByteArray *, int32_t);
    int32_t (*addRead)(const VarRecord *);
    int32_t (*addOnceRead)(VarRecord *, int32_t);
    int32_t (*rebuild)(const QList<VarDesc *> *);
    int32_t (*getRegisters)(const void *, uint32_t, const QString *, int32_t, QByteArray *,
                            int32_t);
    int32_t (*setRegisters)(const QString *, uint32_t, const QString *, int32_t, const QByteArray *,
                            int32_t, int32_t, int32_t);
};

template <typename F>
void Resolve(void *handle, const char *name, F &f) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(f, nullptr) << name;
}

int g_onceReads = 0;
void NR_HDX_CALL OnOnceRead(int32_t, int32_t, int32_t, int32_t status) {
    if (status == 1) ++g_onceReads;
}

// One project's life on a freshly loaded library: settings, a poll list, a
// queued write, a one-shot read, replies, and the image read back.
void UseLibrary(const Exports &x, bool multiStation) {
    ComResult *first = x.dataCom(nullptr, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->sourceList, 100) << "the driver survived the last unload";
    ASSERT_EQ(x.addRead(nullptr), 0) << "ReadVarList survived the last unload";

    ComInfo info{};
    info.maxUnitsPerRequest = 10;
    info.defaultStation = 1;
    info.retryLimit = 1;
    info.multiStation = multiStation ? 1 : 0;
    info.writeMode = 2;
    x.setComInfo(&info);
    x.registCallBack(&OnOnceRead, nullptr);

    VarDesc descs[2]{};
    descs[0].area = 5;
    descs[0].station = 1;
    descs[0].addressText = QStringLiteral("0");
    descs[0].label = QStringLiteral("level");
    descs[0].count = 2;
    descs[1].area = 1;
    descs[1].station = 1;
    descs[1].addressText = QStringLiteral("0");
    descs[1].count = 8;
    QList<VarDesc *> list{&descs[0], &descs[1]};
    x.rebuild(&list);

    const QString label = QStringLiteral("setpoint");
    const QString three = QStringLiteral("3");
    const QByteArray value = QByteArray::fromHex("3412");  // 0x1234, low byte first
    ASSERT_EQ(x.setRegisters(&label, 5, &three, 1, &value, 1, 1, 0), 1);

    VarRecord once{};
    once.requestKey = 2;
    once.area = 5;
    once.addressText = QStringLiteral("20");
    once.station = 1;
    once.count = 1;
    ASSERT_EQ(x.addOnceRead(&once, 0), 1);

    // Write (echoed), one-shot read, then the two cyclic blocks.
    const int before = g_onceReads;
    for (int exchange = 0; exchange < 4; ++exchange) {
        FrameRecord *frame = x.comCommunication();
        ASSERT_NE(frame, nullptr);
        QByteArray reply;
        const auto function = static_cast<uint8_t>(frame->frame.at(1));
        if (function == 0x06) {
            reply = frame->frame;  // a single-register write is answered by its echo
        } else {
            const int data = frame->replyDataLength;
            QByteArray body = frame->frame.left(2);
            body.append(static_cast<char>(data));
            for (int i = 0; i < data; ++i) body.append(static_cast<char>(0x10 + i));
            reply = WithModbusCrc(body);
        }
        ASSERT_EQ(reply.size(), frame->expectedReplyLength);
        ComResult *result = x.dataCom(&reply, reply.size());
        ASSERT_EQ(result->var.resultCode, 1) << "exchange " << exchange;
    }
    EXPECT_EQ(g_onceReads, before + 1);

    QByteArray out;
    const QString zero = QStringLiteral("0");
    ASSERT_EQ(x.getRegisters(nullptr, 5, &zero, 1, &out, 4), 1);
    EXPECT_EQ(out.mid(0, 4), QByteArray::fromHex("11101312"));  // registers 0 and 1 as replied
    EXPECT_EQ(out.mid(6, 2), value);                            // register 3 as written
    x.setComInfo(nullptr);  // the host's record goes before the library does
}

TEST(LoadAndUnload, HundredCyclesLeaveNothingBehind) {
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        void *handle = dlopen(NR_HDX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        Exports x{};
        Resolve(handle, "SetComInfo", x.setComInfo);
        Resolve(handle, "RegistCallBackFuncIntf", x.registCallBack);
        Resolve(handle, "ComCommunication", x.comCommunication);
        Resolve(handle, "DataCom", x.dataCom);
        Resolve(handle, "AddListReadVar", x.addRead);
        Resolve(handle, "AddListOnceReadVar", x.addOnceRead);
        Resolve(handle, "ReCreatReadVarList", x.rebuild);
        Resolve(handle, "GetRegisterData", x.getRegisters);
        Resolve(handle, "SetRegisterData", x.setRegisters);
        UseLibrary(x, cycle % 2 == 1);
        ASSERT_EQ(dlclose(handle), 0) << dlerror();
        // Unloaded for real: a later dlopen without loading finds nothing.
        void *still = dlopen(NR_HDX_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_EQ(still, nullptr) << "the library stayed in memory after dlclose (cycle " << cycle
                                  << ")";
    }
    EXPECT_EQ(g_onceReads, kCycles);
#if defined(HDX_LEAK_CHECK)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks, see above";
#endif
}

}  // namespace
