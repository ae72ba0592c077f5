// A fresh driver with the test's own ComInfo, the recording callbacks, an
// in-test controller and the scripted host loop around them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/driver.h"
#include "support/callback_record.h"
#include "support/records.h"
#include "support/scripted_controller.h"
#include "support/scripted_exchange.h"

namespace hdx::test {

class ExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        info = DefaultComInfo();
        driver->SetComInfo(&info);
        CallbackRecord::Register(*driver);
    }

    int32_t QueueRead(const VarRecord &r) { return driver->AddListReadVar(r); }
    int32_t QueueWrite(const VarRecord &r) { return driver->AddListWriteVar(r, 1); }
    int32_t QueueOnceRead(VarRecord r) { return driver->AddListOnceReadVar(r, 1); }

    // A one-shot read prepared and cut into pieces as the host's call does.
    int32_t RequestOnceRead(int32_t area, const char *address, int32_t count, int32_t key,
                            int32_t subKey, int32_t station = 1) {
        VarRecord r = ReadRecord(area, 0, count, station);
        r.addressText = QString::fromLatin1(address);
        r.requestKey = key;
        r.requestSubKey = subKey;
        return driver->AddListOnceReadVar(r, 0);
    }

    std::vector<int32_t> Codes(int turns) {
        std::vector<int32_t> codes;
        for (const ExchangeOutcome &o : host.Run(turns)) codes.push_back(o.resultCode);
        return codes;
    }

    std::unique_ptr<NR_HdxSeries> driver = std::make_unique<NR_HdxSeries>();
    ComInfo info{};
    std::unique_ptr<ScriptedController> plc = std::make_unique<ScriptedController>();
    ScriptedExchange host{*driver, *plc};
};

// "W3": a write at start 3 was served, "O": a one-shot read, "R": a cyclic
// read, "-": nothing was sent.
inline std::string Served(const ExchangeOutcome &o) {
    if (!o.sent) return "-";
    const char *list = o.sourceList == 1   ? "W"
                       : o.sourceList == 2 ? "O"
                       : o.sourceList == 0 ? "R"
                                           : "?";
    return list + std::to_string(o.served.startAddress);
}

}  // namespace hdx::test
