// The controller itself: the teardown checks of the other tests rely on it
// counting refused frames and answering good ones.
#include "support/modbus_controller.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QtCore/QByteArray>

namespace e2e {
namespace {

using hdx::test::ModbusController;
using hdx::test::SeedRegister;

// Everything that arrives within `timeoutMs` of quiet.
QByteArray Collect(int fd, int timeoutMs) {
    QByteArray bytes;
    char buffer[512];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, timeoutMs) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<int>(n));
    }
    return bytes;
}

struct LineCase {
    const char *name;
    const char *frameHex;
    bool answered;
};

void PrintTo(const LineCase &c, std::ostream *os) {
    *os << c.frameHex;
}

class ModbusControllerTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ModbusControllerTest, AnswersGoodFramesAndCountsRefusedOnes) {
    const LineCase &c = GetParam();
    ModbusController controller(1);
    const QByteArray frame = QByteArray::fromHex(c.frameHex);
    ASSERT_EQ(write(controller.masterFd(), frame.constData(), static_cast<size_t>(frame.size())),
              frame.size());
    const QByteArray reply = Collect(controller.masterFd(), 300);
    if (c.answered) {
        // Two registers at 40000: station, function, byte count, 4 data bytes, CRC.
        ASSERT_EQ(reply.size(), 9);
        EXPECT_EQ(static_cast<uint8_t>(reply.at(3)) << 8 | static_cast<uint8_t>(reply.at(4)),
                  SeedRegister(1, 40000));
        EXPECT_EQ(controller.served(), 1);
        EXPECT_EQ(controller.rejected(), 0);
    } else {
        EXPECT_TRUE(reply.isEmpty());
        EXPECT_EQ(controller.served(), 0);
        EXPECT_EQ(controller.rejected(), 1);
    }
}

const LineCase kLineCases[] = {
    {"GoodRead", "01039c400002eb8f", true},
    {"BadCrc", "01039c400002eb8e", false},
    {"SwappedCrc", "01039c4000028feb", false},
};

INSTANTIATE_TEST_SUITE_P(Frames, ModbusControllerTest, ::testing::ValuesIn(kLineCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
