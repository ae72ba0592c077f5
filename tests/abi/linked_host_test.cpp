// A runtime linked against one copy of the library for its first line, that
// loads a copy under another name for its second. The linked copy's driver is
// built once, when the program starts, so each way of loading the second copy
// runs in a process of its own: the way is the program's one argument.
#include <gtest/gtest.h>

#include <cstring>

#include "support/driver_copy.h"
#include "two_drivers.h"

namespace {

using hdx_copies::CopyFolder;
using hdx_copies::DriverCopy;
using hdx_copies::DriverExports;
using hdx_copies::LoadWay;

#if defined(_WIN32)
constexpr const char kLineTwo[] = "NR_HdxSeries_line2.dll";
#else
constexpr const char kLineTwo[] = "libNR_HdxSeries_line2.so";
#endif

LoadWay g_way = hdx_copies::LoadWays().front();

// The exports of the copy this program is linked against.
DriverExports LinkedExports() {
    DriverExports x;
    x.SetComInfo = &SetComInfo;
    x.RegistCallBackFuncIntf = &RegistCallBackFuncIntf;
    x.FlashLocalRegister = &FlashLocalRegister;
    x.QueryFinishFlag = &QueryFinishFlag;
    x.ComCommunication = &ComCommunication;
    x.DataCom = &DataCom;
    x.PLCAddressChangeIntef = &PLCAddressChangeIntef;
    x.AddListReadVar = &AddListReadVar;
    x.AddListWriteVar = &AddListWriteVar;
    x.AddListOnceReadVar = &AddListOnceReadVar;
    x.ReCreatReadVarList = &ReCreatReadVarList;
    x.GetRegisterData = &GetRegisterData;
    x.SetRegisterData = &SetRegisterData;
    return x;
}

TEST(LinkedHost, LoadsASecondLineUnderAnotherName) {
    SCOPED_TRACE(g_way.name);
    const DriverExports linked = LinkedExports();
    CopyFolder folder;
    DriverCopy second(NR_HDX_LIBRARY_PATH, folder, kLineTwo);
    ASSERT_TRUE(second.ok()) << "no copy of " << NR_HDX_LIBRARY_PATH << " in " << folder.path();
    std::string error;
    ASSERT_TRUE(second.Load(g_way, &error)) << error;

    {
        SCOPED_TRACE("the linked copy and the loaded one");
        hdx_two_lines::ExpectIndependent(linked, second.exports());
    }
    {
        SCOPED_TRACE("the loaded copy opened again");
        hdx_two_lines::ExpectReopenedFresh(second, g_way, linked);
    }
    {
        // What a runtime must not do: the linked file loaded again is the linked driver.
        SCOPED_TRACE("the linked file loaded again");
        DriverCopy again(NR_HDX_LIBRARY_PATH);
        ASSERT_TRUE(again.Load(g_way, &error)) << error;
        hdx_two_lines::ExpectSameDriver(linked, again.exports());
    }
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 2) {
        fprintf(stderr, "usage: %s [gtest options] [WAY]\n", argv[0]);
        return 2;
    }
    if (argc == 2) {
        bool known = false;
        for (const LoadWay &way : hdx_copies::LoadWays()) {
            if (std::strcmp(way.name, argv[1]) == 0) {
                g_way = way;
                known = true;
            }
        }
        if (!known) {
            fprintf(stderr, "%s: no load way %s\n", argv[0], argv[1]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
