// SPDX-License-Identifier: MIT
// Listing, naming and looking up devices: the same rules for both MIDI ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "sim.h"

namespace sim = yav::sim;

namespace {

// The typed tests reach everything that differs between the two directions through Port, Add,
// AddRaw and Caps, so both kinds must offer the same four names with compatible signatures.
struct InputKind {
    using Port = TYAV_MIDIInput;
    static int Add(const std::string& n) { return sim::AddInput(n); }
    static int AddRaw(const sim::NameField& f) { return sim::AddInputRaw(f); }
    static constexpr sim::Call Caps = sim::Call::midiInGetDevCapsA;
};

struct OutputKind {
    using Port = TYAV_MIDIOutput;
    static int Add(const std::string& n) { return sim::AddOutput(n); }
    static int AddRaw(const sim::NameField& f) { return sim::AddOutputRaw(f); }
    static constexpr sim::Call Caps = sim::Call::midiOutGetDevCapsA;
};

// Each test body is compiled once per kind, with TypeParam as that kind. The fixture is a
// dependent base there, so its members need this-> to be found.
template <class Kind>
class DeviceNames : public ::testing::Test {
protected:
    // Devices are added through free functions and not held by the fixture, so a reset on both
    // sides keeps one test's devices from shifting another's indices. The port member is built
    // before this reset and destroyed after the one in TearDown.
    void SetUp() override { sim::Reset(); }
    void TearDown() override { sim::Reset(); }
    // The order of the names matters: the tests expect the first at index 0, and a repeated name
    // counts as a further device.
    void AddAll(const std::vector<std::string>& names) {
        for (auto& n : names) Kind::Add(n);
    }
    typename Kind::Port port;
};

using Kinds = ::testing::Types<InputKind, OutputKind>;
TYPED_TEST_SUITE(DeviceNames, Kinds);

TYPED_TEST(DeviceNames, ListsEveryDeviceInIndexOrderWithAndWithoutNumbers) {
    std::vector<std::string> names;
    // Twelve devices take the indices to two digits, where ordering by text would put 10 before 2.
    for (int i = 0; i < 12; ++i) names.push_back(i == 3 ? "" : "Port " + std::to_string(i));
    this->AddAll(names);

    // Filled beforehand to show that the call replaces the list's contents and does not append to
    // them.
    StringArray plain{"stale", "entries"};
    this->port.GetDeviceList(plain, false);
    EXPECT_EQ(plain, names);

    StringArray numbered;
    this->port.GetDeviceList(numbered, true);
    ASSERT_EQ(numbered.size(), 12u);
    EXPECT_EQ(numbered[0], "0 Port 0");
    EXPECT_EQ(numbered[3], "3 ");  // an empty name keeps its index and the space
    EXPECT_EQ(numbered[10], "10 Port 10");
    EXPECT_EQ(numbered[11], "11 Port 11");
}

TYPED_TEST(DeviceNames, WithoutDevicesEverythingIsEmptyOrNotFound) {
    StringArray list{"left over"};
    this->port.GetDeviceList(list, true);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(this->port.GetNumDevices(), 0);
    EXPECT_EQ(this->port.SetDevice(0), YAV_ERR_BADDEVICE);
    EXPECT_EQ(this->port.Open(0), YAV_ERR_BADDEVICE);
    // A value no lookup would give, so the last check proves that a failed search leaves the
    // caller's index alone.
    int32_t index = 77;
    EXPECT_EQ(this->port.FindDevice("", index), YAV_ERR_NOTFOUND);
    EXPECT_EQ(this->port.FindDevice("anything", index), YAV_ERR_NOTFOUND);
    EXPECT_EQ(index, 77);
}

TYPED_TEST(DeviceNames, NamesEndAtTheFirstNulOrFillTheField) {
    // All 32 characters are used and no NUL follows, so the reader has to stop at the field's
    // size.
    sim::NameField full;
    full.fill('x');
    sim::NameField early = sim::Name("abcde");
    early[8] = 'z';  // after the NUL: not part of the name
    TypeParam::AddRaw(full);
    TypeParam::AddRaw(early);

    StringArray list;
    this->port.GetDeviceList(list, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], std::string(32, 'x'));
    EXPECT_EQ(list[1], "abcde");

    std::string name;
    ASSERT_EQ(this->port.GetDeviceName(0, name), YAV_OK);
    EXPECT_EQ(name, std::string(32, 'x'));
}

TYPED_TEST(DeviceNames, RefusedCapabilityQueryInAListGivesAnEmptyEntry) {
    this->AddAll({"One", "Two", "Three"});
    // The second query belongs to index 1, so "Two" is lost while "Three" keeps its number 2.
    sim::FailAt(TypeParam::Caps, 2, MMSYSERR_BADDEVICEID);
    StringArray list;
    this->port.GetDeviceList(list, true);
    EXPECT_EQ(list, (StringArray{"0 One", "1 ", "2 Three"}));
}

TYPED_TEST(DeviceNames, GetDeviceNameChecksTheRangeThenAsksThePlatform) {
    this->AddAll({"One", "Two"});
    // A marker: an index out of range is refused without touching LastError, whereas the
    // platform's failure below overwrites it and a later success clears it to 0.
    this->port.LastError = 1234;
    std::string name = "unchanged";

    // With two devices, 2 is the first index past the end.
    for (int32_t bad : {-1, 2, 1000}) {
        EXPECT_EQ(this->port.GetDeviceName(bad, name), YAV_ERR_BADDEVICE) << bad;
        EXPECT_EQ(name, "unchanged");
        EXPECT_EQ(this->port.LastError, 1234u);
    }

    sim::FailNext(TypeParam::Caps, MMSYSERR_NODRIVER);
    EXPECT_EQ(this->port.GetDeviceName(1, name), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(this->port.LastError, MMSYSERR_NODRIVER);

    EXPECT_EQ(this->port.GetDeviceName(1, name), YAV_OK);
    EXPECT_EQ(name, "Two");
    EXPECT_EQ(this->port.LastError, 0u);
}

TYPED_TEST(DeviceNames, FindDeviceComparesExactlyAndTheHighestIndexWins) {
    this->AddAll({"Synth", "Keys", "Synth", "synth", "Pad "});
    struct Case {
        const char* wanted;
        int32_t result;
        int32_t index;
    };
    const Case cases[] = {
        {"Synth", YAV_OK, 2},  // two devices bear it: the higher index
        {"Keys", YAV_OK, 1},
        {"synth", YAV_OK, 3},
        {"SYNTH", YAV_ERR_NOTFOUND, -5},  // letter case counts
        {"Pad", YAV_ERR_NOTFOUND, -5},    // no trimming
        {"Keys ", YAV_ERR_NOTFOUND, -5},  // a trailing space differs
        {"", YAV_ERR_NOTFOUND, -5},
    };
    for (const Case& c : cases) {
        // Set afresh for each case, so that an index found by the previous one cannot pass for
        // this one's result.
        int32_t index = -5;
        EXPECT_EQ(this->port.FindDevice(c.wanted, index), c.result) << c.wanted;
        EXPECT_EQ(index, c.index) << c.wanted;
    }
}

TYPED_TEST(DeviceNames, FindDeviceSkipsADeviceWhoseNameCannotBeRead) {
    this->AddAll({"Alpha", "Beta"});
    // The second device's query fails: it must not pass for "Alpha" again.
    sim::FailAt(TypeParam::Caps, 2, MMSYSERR_BADDEVICEID);
    // As the highest match wins, a name left over from index 0 would give 1 here instead of 0.
    int32_t index = -1;
    EXPECT_EQ(this->port.FindDevice("Alpha", index), YAV_OK);
    EXPECT_EQ(index, 0);
}

// One port object sees the count go from 0 to 1, so neither the count nor the range check in
// SetDevice may rest on a value remembered from before.
TYPED_TEST(DeviceNames, CountIsAskedAnewAtEveryCall) {
    EXPECT_EQ(this->port.GetNumDevices(), 0);
    TypeParam::Add("Late");
    EXPECT_EQ(this->port.GetNumDevices(), 1);
    EXPECT_EQ(this->port.SetDevice(0), YAV_OK);
}

}  // namespace
