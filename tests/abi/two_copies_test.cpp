// Two serial lines in one runtime: the built library copied under two names
// and both copies loaded, in each way a runtime may load them. Each copy must
// be a driver of its own, and one closed and opened again while the other
// stays must come back fresh.
#include <gtest/gtest.h>

#include <ostream>

#include "support/driver_copy.h"
#include "two_drivers.h"

namespace hdx_copies {
// Test names and failure messages name the way, not its bytes.
void PrintTo(const LoadWay &way, std::ostream *out) {
    *out << way.name;
}
}  // namespace hdx_copies

namespace {

using hdx_copies::CopyFolder;
using hdx_copies::DriverCopy;
using hdx_copies::LoadWay;

#if defined(_WIN32)
constexpr const char kLineOne[] = "NR_HdxSeries_line1.dll";
constexpr const char kLineTwo[] = "NR_HdxSeries_line2.dll";
#else
constexpr const char kLineOne[] = "libNR_HdxSeries_line1.so";
constexpr const char kLineTwo[] = "libNR_HdxSeries_line2.so";
#endif

class TwoCopies : public ::testing::TestWithParam<LoadWay> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(one_.ok()) << "no copy of " << NR_HDX_LIBRARY_PATH << " in " << folder_.path();
        ASSERT_TRUE(two_.ok()) << "no copy of " << NR_HDX_LIBRARY_PATH << " in " << folder_.path();
        std::string error;
        ASSERT_TRUE(one_.Load(GetParam(), &error)) << error;
        ASSERT_TRUE(two_.Load(GetParam(), &error)) << error;
    }

    CopyFolder folder_;
    DriverCopy one_{NR_HDX_LIBRARY_PATH, folder_, kLineOne};
    DriverCopy two_{NR_HDX_LIBRARY_PATH, folder_, kLineTwo};
};

TEST_P(TwoCopies, AreTwoDrivers) {
    hdx_two_lines::ExpectIndependent(one_.exports(), two_.exports());
}

TEST_P(TwoCopies, EachOpensAgainFreshWhileTheOtherStays) {
    {
        SCOPED_TRACE("line 1 opened again");
        hdx_two_lines::ExpectReopenedFresh(one_, GetParam(), two_.exports());
    }
    {
        SCOPED_TRACE("line 2 opened again");
        hdx_two_lines::ExpectReopenedFresh(two_, GetParam(), one_.exports());
    }
}

// What a runtime must not do: the same file loaded twice is one driver.
TEST_P(TwoCopies, OneFileLoadedTwiceIsOneDriver) {
    DriverCopy again(one_.path());
    std::string error;
    ASSERT_TRUE(again.Load(GetParam(), &error)) << error;
    hdx_two_lines::ExpectSameDriver(one_.exports(), again.exports());
}

INSTANTIATE_TEST_SUITE_P(Ways, TwoCopies, ::testing::ValuesIn(hdx_copies::LoadWays()),
                         [](const ::testing::TestParamInfo<LoadWay> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
