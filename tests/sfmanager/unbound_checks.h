// SPDX-License-Identifier: MIT
// What every operation answers when the binding failed and there is no
// function table: safe answers, never a call, and the binding's code in
// LastError.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "YAV_SFManager.h"

// Runs each manager operation through a table of named lambdas, all on the caller's one manager,
// and checks both its direct answer and the code it leaves in LastError. The manager must arrive
// with a null Api; otherwise the ASSERT ends this helper before any case runs, though the calling
// test itself goes on. The cases share state and run in table order, so CloseDevice comes after
// the refused OpenDevice.
inline void ExpectUnboundAnswers(TYAV_SFManager& m, int32_t bindCode) {
    ASSERT_EQ(m.Api, nullptr);
    struct Case {
        const char* what;
        std::function<void(TYAV_SFManager&)> run;
    };
    const Case cases[] = {
        {"GetNumDevices", [](TYAV_SFManager& s) { EXPECT_EQ(s.GetNumDevices(), 0); }},
        {"GetDeviceList",
         [](TYAV_SFManager& s) {
             // The stale entry shows that the list is really emptied: YAV_OK alone would also fit
             // a call that left it untouched.
             StringArray list{"stale"};
             EXPECT_EQ(s.GetDeviceList(list, true), YAV_OK);
             EXPECT_TRUE(list.empty());
         }},
        {"FindDevice",
         [](TYAV_SFManager& s) {
             int32_t index = 42;
             EXPECT_EQ(s.FindDevice("", index), YAV_ERR_NOTFOUND);
             EXPECT_EQ(index, 42);
         }},
        {"OpenDevice",
         [](TYAV_SFManager& s) {
             EXPECT_EQ(s.OpenDevice(0), YAV_ERR_SFBADDEVICE);
             EXPECT_FALSE(s.IsDeviceOpen());
             EXPECT_EQ(s.DeviceIndex, -1);
         }},
        {"CheckBank", [](TYAV_SFManager& s) { EXPECT_EQ(s.CheckBank(0), -1); }},
        {"GetBankName",
         [](TYAV_SFManager& s) {
             std::string name = "stale";
             EXPECT_EQ(s.GetBankName(0, name), YAV_ERR_FAILED);
             EXPECT_EQ(name, "");
         }},
        {"GetPresetName",
         [](TYAV_SFManager& s) {
             std::string name = "stale";
             EXPECT_EQ(s.GetPresetName(0, 0, name), YAV_ERR_FAILED);
             EXPECT_EQ(name, "");
         }},
        {"GetDeviceCaps",
         [](TYAV_SFManager& s) {
             TSFDeviceCaps caps{};
             EXPECT_EQ(s.GetDeviceCaps(0, &caps), YAV_ERR_FAILED);
         }},
        {"GetDeviceName",
         [](TYAV_SFManager& s) {
             // Unlike the bank and preset names, which are cleared on failure, the device name
             // must keep its old value.
             std::string name = "kept";
             EXPECT_EQ(s.GetDeviceName(0, name), YAV_ERR_FAILED);
             EXPECT_EQ(name, "kept");
         }},
        {"CloseDevice",
         [](TYAV_SFManager& s) {
             EXPECT_EQ(s.CloseDevice(), YAV_ERR_FAILED);
             EXPECT_FALSE(s.IsDeviceOpen());
             EXPECT_EQ(s.DeviceIndex, -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, so a code left by the previous operation can't pass for this one's;
        // this needs a nonzero bindCode.
        m.LastError = 0;
        c.run(m);
        EXPECT_EQ(m.LastError, bindCode);
    }
}
