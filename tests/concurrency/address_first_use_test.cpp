// The address texts' first parse in a process, from many host threads at once.
// The host may call the read and write exports from any thread, and each call
// parses its address text; under Qt 4 the process's first QString::toInt also
// sets up the default locale, which two threads must not do together. Each
// round is a fresh process (a fork of this single-threaded test) whose threads
// are held at a gate and then all make their first call together; the round
// passes when the process ends normally and every thread got its own value back
// from the address its text names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "NR_HdxSeries.h"
#include "support/qt_compat.h"
#include "varlists/address.h"

namespace {

constexpr int kRounds = 200;
constexpr int kThreads = 8;

// One thread's calls: its value written to and read back from its own register
// of area 5 (a decimal text), and an octal text of area 0 parsed.
bool OneHostThread(int index, std::atomic<int> &waiting, const std::atomic<bool> &go) {
    const QString address = QString::number(100 + index);
    const QString octal = QString::number(10 + index);  // digits 0..7 in octal: 8 + index
    const QByteArray value(1, static_cast<char>(0x40 + index));
    const QByteArray padded = value + QByteArray(1, '\0');
    waiting.fetch_add(1);
    while (!go.load()) std::this_thread::yield();
    const int32_t set = SetRegisterData(nullptr, 5, &address, 0, &padded, 1, 0, 0);
    QByteArray back;
    const int32_t got = GetRegisterData(nullptr, 5, &address, 0, &back, 2);
    return set == 1 && got == 1 && back.size() >= 1 && back.at(0) == value.at(0) &&
           hdx::ParseAddress(0, octal) == 8 + index;
}

// A fresh process's round: its exit status is the number of threads that got
// a wrong answer.
int Round() {
    static ComInfo info{};
    info.maxUnitsPerRequest = 16;
    info.defaultStation = 1;
    info.writeMode = 0;  // the image takes the host's values; nothing goes on a line
    SetComInfo(&info);
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            if (!OneHostThread(i, waiting, go)) wrong.fetch_add(1);
        });
    while (waiting.load() < kThreads) std::this_thread::yield();
    go.store(true);
    for (std::thread &t : threads) t.join();
    return wrong.load();
}

TEST(AddressFirstUse, ManyHostThreadsParseTheirFirstAddressTogether) {
    int crashed = 0;
    int wrongAnswers = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0) << "fork failed";
        if (child == 0) _exit(Round());
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status)) {
            ++crashed;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++wrongAnswers;
        }
    }
    EXPECT_EQ(crashed, 0) << "rounds whose process died of a signal, of " << kRounds;
    EXPECT_EQ(wrongAnswers, 0) << "rounds in which a thread got a wrong value back, of " << kRounds;
}

}  // namespace
