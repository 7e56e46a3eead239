// SPDX-License-Identifier: MIT
// Device lists, capability records, opening, and handle checks on a real
// JACK server with a client of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "child_process.h"
#include "jack_env.h"
#include "peer_client.h"
#include "yav/platform.h"

using namespace yav::test;

namespace {

// Checks the winmm-style device calls and the toolkit ports built on them against ports that
// helper clients register on a JACK server. The environment is registered during static
// initialisation, so googletest sets it up before the first case, and googletest owns it. Each
// case starts with one peer client already open, reads the lists through the raw calls or the
// toolkit, and compares names, indexes and result codes. Cases that change the set of ports open
// further clients and poll where a departure may show late. The rest pass bad arguments or handles
// and expect a given refusal code.
testing::Environment* const env = testing::AddGlobalTestEnvironment(new JackEnvironment);

std::vector<std::string> InputNames() {
    std::vector<std::string> names;
    // The count is asked for again on every pass, so the loop follows a list that changes
    // meanwhile. A device whose query fails is left out, so a position in the result is a device
    // index only when every query succeeded.
    for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            names.push_back(caps.szPname);
    }
    return names;
}

std::vector<std::string> OutputNames() {
    std::vector<std::string> names;
    for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            names.push_back(caps.szPname);
    }
    return names;
}

// A peer's output ports are what a program can receive from, so the first list given to Open
// becomes the MIDI inputs and the second the MIDI outputs. Both are given out of name order, so
// that sorted results cannot come from registration order. googletest builds a new fixture for
// each case, so every case gets its own peer.
class Devices : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            peer_.Open("yav-peer", {"b_out", "midi_10", "a_out", "midi_2"}, {"in_b", "in_a"}));
    }
    PeerClient peer_;
};

// Numbers within names compare by value: midi_2 comes before midi_10, though plain byte order
// would put midi_10 first because '1' is less than '2'.
TEST_F(Devices, AreOtherClientsMidiPortsByDirectionInNameOrder) {
    // The server's own ports are audio, and the helper's observer has none.
    EXPECT_EQ(InputNames(), (std::vector<std::string>{"yav-peer:a_out", "yav-peer:b_out",
                                                      "yav-peer:midi_2", "yav-peer:midi_10"}));
    EXPECT_EQ(OutputNames(), (std::vector<std::string>{"yav-peer:in_a", "yav-peer:in_b"}));

    TYAV_MIDIInput in;
    StringArray list;
    // With true, each entry carries its index and a space before the name. FindDevice below takes
    // the name without that prefix.
    in.GetDeviceList(list, true);
    EXPECT_EQ(list, (StringArray{"0 yav-peer:a_out", "1 yav-peer:b_out", "2 yav-peer:midi_2",
                                 "3 yav-peer:midi_10"}));
    int32_t index = -1;
    EXPECT_EQ(in.FindDevice("yav-peer:midi_10", index), YAV_OK);
    EXPECT_EQ(index, 3);
}

TEST_F(Devices, AListKeepsItsPlacesWhilePortsComeAndGo) {
    // The first list is in name order, whenever the ports appeared.
    PeerClient early;
    ASSERT_TRUE(early.Open("zz-early", {"out"}, {}));
    PeerClient late;
    ASSERT_TRUE(late.Open("aa-late", {"out"}, {}));
    EXPECT_EQ(InputNames(),
              (std::vector<std::string>{"aa-late:out", "yav-peer:a_out", "yav-peer:b_out",
                                        "yav-peer:midi_2", "yav-peer:midi_10", "zz-early:out"}));
    // A port that comes later follows, so that no index found before moves,
    // not even through the toolkit, which counts again in every query.
    PeerClient later;
    ASSERT_TRUE(later.Open("ab-later", {"out"}, {}));
    TYAV_MIDIInput in;
    int32_t index = -1;
    EXPECT_EQ(in.FindDevice("yav-peer:midi_10", index), YAV_OK);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(in.FindDevice("ab-later:out", index), YAV_OK);
    EXPECT_EQ(index, 6);
    // A port that goes keeps its place, refused, while the list is in use
    // (PipeWire's JACK shows it gone a little after the close), so that no
    // index found before moves...
    late.Close();
    MIDIINCAPSA caps{};
    EXPECT_TRUE(Eventually([&] {
        return midiInGetNumDevs() == 7 &&
               midiInGetDevCapsA(0, &caps, sizeof caps) == MMSYSERR_BADDEVICEID;
    }));
    HMIDIIN hin = nullptr;
    EXPECT_EQ(midiInOpen(&hin, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(in.FindDevice("yav-peer:midi_10", index), YAV_OK);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(in.FindDevice("aa-late:out", index), YAV_ERR_NOTFOUND);
    // ...and a port of that name that comes back takes it up again.
    ASSERT_TRUE(late.Open("aa-late", {"out"}, {}));
    EXPECT_TRUE(Eventually([&] { return in.FindDevice("aa-late:out", index) == YAV_OK; }));
    EXPECT_EQ(index, 0);
    // Once the list has rested, a count drops the places of ports gone.
    late.Close();
    EXPECT_TRUE(Eventually([&] {
        return midiInGetNumDevs() == 7 &&
               midiInGetDevCapsA(0, &caps, sizeof caps) == MMSYSERR_BADDEVICEID;
    }));
    std::this_thread::sleep_for(1500ms);
    const std::vector<std::string> left = {"yav-peer:a_out",   "yav-peer:b_out", "yav-peer:midi_2",
                                           "yav-peer:midi_10", "zz-early:out",   "ab-later:out"};
    EXPECT_EQ(InputNames(), left);
}

TEST_F(Devices, OurOwnPortsAreNeverListed) {
    // Both lists are taken before anything is opened, as the measure for the comparison at the
    // end.
    const auto inputs = InputNames();
    const auto outputs = OutputNames();
    TYAV_MIDIInput in;
    TYAV_MIDIOutput out;
    ASSERT_EQ(in.Open(0), YAV_OK);
    ASSERT_EQ(out.Open(0), YAV_OK);

    // Our ports exist, in a client named after the program...
    const std::string ours = std::string(program_invocation_short_name) + ":";
    int seen = 0;
    // Searching backwards from position 0 can match only at the very start, so this counts the
    // ports whose client is this program. One open input and one open output make at least two.
    for (const auto& p : Server().Ports(JACK_DEFAULT_MIDI_TYPE, 0)) seen += p.rfind(ours, 0) == 0;
    EXPECT_GE(seen, 2);
    // ...but the lists are what they were.
    EXPECT_EQ(InputNames(), inputs);
    EXPECT_EQ(OutputNames(), outputs);
}

// Bridged hardware: every port of a device shares its first 31 bytes.
TEST_F(Devices, LongAndEqualNamesStillPickTheChosenPort) {
    PeerClient a2j;
    ASSERT_TRUE(a2j.Open(
        "a2j",
        {"USB MIDI Keyboard [20] (capture): port A", "USB MIDI Keyboard [20] (capture): port B",
         std::string(40, 'x') + "\xC3\xA9" + std::string(8, 'y')},
        {"USB MIDI Keyboard [20] (playback): port A",
         "USB MIDI Keyboard [20] (playback): port B"}));
    const auto inputs = InputNames();
    for (const auto& name : inputs) {
        // 31 bytes and the closing NUL fill the name field. Here the first 31 bytes are "a2j:USB
        // MIDI Keyboard [20] (cap" for both capture ports, so merely cutting the names would make
        // them equal and a lookup by name ambiguous.
        EXPECT_LE(name.size(), 31u) << name;
        EXPECT_EQ(std::count(inputs.begin(), inputs.end(), name), 1) << name;
    }

    // Through the toolkit, as the programs choose: by name, then by index.
    auto each_name_finds_its_index = [](auto& port) {
        StringArray list;
        // With false the entries are bare names, the form that FindDevice accepts.
        port.GetDeviceList(list, false);
        for (int32_t i = 0; i < static_cast<int32_t>(list.size()); ++i) {
            int32_t found = -1;
            EXPECT_EQ(port.FindDevice(list[i], found), YAV_OK);
            EXPECT_EQ(found, i) << list[i];
        }
        return list;
    };
    TYAV_MIDIInput in;
    TYAV_MIDIOutput out;
    const StringArray list = each_name_finds_its_index(in);
    each_name_finds_its_index(out);

    // This is the full name of 44 bytes, as the server knows it. The device list can only hold a
    // shortened form, so the entry is found by its beginning and its end.
    const std::string port_a = "a2j:USB MIDI Keyboard [20] (capture): port A";
    const auto shown_a = std::find_if(list.begin(), list.end(), [](const std::string& n) {
        // The length test comes before substr because size() - 6 would wrap around on a shorter
        // name and make substr throw.
        return n.rfind("a2j:", 0) == 0 && n.size() > 6 && n.substr(n.size() - 6) == "port A";
    });
    ASSERT_NE(shown_a, list.end());
    int32_t index = -1;
    ASSERT_EQ(in.FindDevice(*shown_a, index), YAV_OK);
    ASSERT_EQ(in.Open(index), YAV_OK);
    const std::string ours = std::string(program_invocation_short_name) + ":";
    bool joined_a = false;
    bool joined_b = false;
    // Our receiving port is an input in JACK's terms, since data flows into it.
    for (const auto& p : Server().Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        if (p.rfind(ours, 0) != 0) continue;
        // The results are gathered over all our input ports, so a link from port B to any one of
        // them fails the case.
        joined_a |= Server().Connected(port_a, p);
        joined_b |= Server().Connected("a2j:USB MIDI Keyboard [20] (capture): port B", p);
    }
    EXPECT_TRUE(joined_a);
    EXPECT_FALSE(joined_b);

    MIDIINCAPSA caps;
    // The fill is not zero, so a NUL found in the name cannot come from memory that was clear
    // beforehand.
    std::memset(&caps, 0x55, sizeof caps);
    for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
        ASSERT_EQ(midiInGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_NE(std::memchr(caps.szPname, 0, MAXPNAMELEN), nullptr) << "field without NUL";
    }
}

TEST_F(Devices, CapabilityRecords) {
    MIDIOUTCAPSA out;
    std::memset(&out, 0x55, sizeof out);
    ASSERT_EQ(midiOutGetDevCapsA(0, &out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_STREQ(out.szPname, "yav-peer:in_a");
    EXPECT_EQ(out.wTechnology, MOD_MIDIPORT);
    // One bit for each of the sixteen MIDI channels.
    EXPECT_EQ(out.wChannelMask, 0xFFFF);

    // A short record gets only what fits.
    MIDIINCAPSA in;
    std::memset(&in, 0x55, sizeof in);
    // The size ends the record after four characters of the name. "yav-" must arrive, without a
    // NUL, hence memcmp, and the fifth byte must keep its fill of 0x55.
    const UINT part = offsetof(MIDIINCAPSA, szPname) + 4;
    ASSERT_EQ(midiInGetDevCapsA(0, &in, part), MMSYSERR_NOERROR);
    EXPECT_EQ(std::memcmp(in.szPname, "yav-", 4), 0);
    EXPECT_EQ(static_cast<unsigned char>(in.szPname[4]), 0x55);

    EXPECT_EQ(midiInGetDevCapsA(0, nullptr, sizeof in), MMSYSERR_INVALPARAM);
    // Indexes count from 0, so the device count itself is the first one out of range.
    EXPECT_EQ(midiInGetDevCapsA(midiInGetNumDevs(), &in, sizeof in), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutGetDevCapsA(midiOutGetNumDevs(), &out, sizeof out), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutGetDevCapsA(0xFFFFFFFF, &out, sizeof out), MMSYSERR_BADDEVICEID);
}

TEST_F(Devices, AnIndexThatVanishedIsABadDevice) {
    auto extra = std::make_unique<PeerClient>();
    ASSERT_TRUE(extra->Open("zz-extra", {"out"}, {"in"}));
    const UINT in_count = midiInGetNumDevs();
    const UINT out_count = midiOutGetNumDevs();
    extra.reset();
    MIDIINCAPSA caps{};
    ASSERT_TRUE(Eventually([&] {
        return midiInGetNumDevs() == in_count &&
               midiInGetDevCapsA(in_count - 1, &caps, sizeof caps) == MMSYSERR_BADDEVICEID;
    }));

    HMIDIIN hin = nullptr;
    EXPECT_EQ(midiInOpen(&hin, in_count - 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    HMIDIOUT hout = nullptr;
    EXPECT_EQ(midiOutOpen(&hout, out_count - 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(hin, nullptr);
    EXPECT_EQ(hout, nullptr);
}

// A program that finds a source and a sink by name through the toolkit and
// joins them, while the churn moves the lists under it: the one named, or a
// failure, never a neighbour; and since both exist the whole time, always
// found. In this process, then in fresh programs (YAV_RACE_PROGRAMS of them;
// run 300 by hand).
TEST_F(Devices, AnIndexFoundByNameOpensThatPortWhilePortsOfOthersComeAndGo) {
    // Ports of another program that come and go, about a thousand a second
    // (PipeWire's JACK, which sends every client each change of the graph,
    // gets a fifth of it).
    ChildProcess churn;
    ChildProcess::Options churning;
    churning.feed_stdin = true;
    churning.capture_stdout = true;
    ASSERT_TRUE(churn.Start({YAV_PORT_CHURN, TestsOwnServer() ? "1000" : "5000"}, churning));
    ASSERT_TRUE(churn.ReadUntil("churning", 20s)) << churn.Output();
    const std::string source = "yav-peer:midi_2";
    const std::string sink = "yav-peer:in_b";
    auto joined = [&] { return Eventually([&] { return Server().Connected(source, sink); }, 5s); };
    auto parted = [&] { return Eventually([&] { return !Server().Connected(source, sink); }, 5s); };
    const auto deadline = std::chrono::steady_clock::now() + 40s;

    int rounds = 0, wrong = 0, failed = 0;
    for (; rounds < 150 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        TYAV_MIDIInput in;
        TYAV_MIDIOutput out;
        int32_t i = -1, o = -1;
        if (in.FindDevice(source, i) != YAV_OK || out.FindDevice(sink, o) != YAV_OK ||
            in.Open(i) != YAV_OK || out.Open(o) != YAV_OK ||
            out.Connect(in.GetHandle()) != YAV_OK) {
            ++failed;
            continue;
        }
        if (!joined()) ++wrong;
        out.Disconnect(in.GetHandle());
        ASSERT_TRUE(parted());
    }
    EXPECT_EQ(wrong, 0) << "of " << rounds << " rounds";
    EXPECT_EQ(failed, 0) << "of " << rounds << " rounds";

    // Asked of a fresh client each time: under such churn PipeWire's JACK
    // was seen to leave a long-lived client's view of the graph behind.
    std::string listed;  // what the last of them said
    auto linked_afresh = [&] {
        ChildProcess lsp;
        ChildProcess::Options o;
        o.capture_stdout = true;
        if (!lsp.Start({"jack_lsp", "-c", source}, o)) return false;
        lsp.ReadUntil("\x01", 3s);  // to the end of its output
        lsp.Wait(3s);
        listed = lsp.Output();
        return listed.find("   " + sink + "\n") != std::string::npos;
    };
    const char* asked = std::getenv("YAV_RACE_PROGRAMS");
    const int programs = asked ? std::atoi(asked) : 10;
    int ran = 0;
    wrong = failed = 0;
    std::string first_failure, first_wrong;
    for (; ran < programs && (asked || std::chrono::steady_clock::now() < deadline); ++ran) {
        ChildProcess probe;
        ChildProcess::Options opt;
        opt.feed_stdin = true;
        opt.capture_stdout = true;
        ASSERT_TRUE(probe.Start({YAV_EXIT_PROBE, "pick-toolkit", source, sink}, opt));
        if (!probe.ReadUntil("joined", 20s)) {
            if (failed++ == 0) first_failure = probe.Output();
        } else if (!Eventually(linked_afresh, 5s)) {
            if (wrong++ == 0) first_wrong = listed;
        }
        probe.Write("\n");
        ASSERT_TRUE(probe.Wait(10s));
        ASSERT_TRUE(Eventually([&] { return !linked_afresh(); }, 5s));
    }
    churn.Write("\n");
    std::string changes = "unknown";
    if (churn.ReadUntil("changes ", 10s)) {
        const size_t at = churn.Output().find("changes ");
        churn.ReadUntil("\n", 5s, at);
        changes = churn.Output().substr(at + 8, churn.Output().find('\n', at) - at - 8);
    }
    std::printf("%d fresh programs at %s port changes: %d opened another port, %d failed\n", ran,
                changes.c_str(), wrong, failed);
    EXPECT_EQ(wrong, 0) << "of " << ran << " programs; jack_lsp -c said: " << first_wrong;
    EXPECT_EQ(failed, 0) << "of " << ran << " programs; the first said: " << first_failure;
}

// Serves only as a non-null address with the signature of an input callback.
void CALLBACK Ignore(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

TEST_F(Devices, OpenArgumentsAreChecked) {
    HMIDIIN hin = nullptr;
    HMIDIOUT hout = nullptr;
    const auto cb = reinterpret_cast<DWORD_PTR>(&Ignore);
    EXPECT_EQ(midiInOpen(nullptr, 0, cb, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    // A function callback is announced but its address is null.
    EXPECT_EQ(midiInOpen(&hin, 0, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiInOpen(&hin, 0, cb, 0, CALLBACK_WINDOW), MMSYSERR_INVALFLAG);
    EXPECT_EQ(midiInOpen(&hin, 0, cb, 0, CALLBACK_EVENT), MMSYSERR_INVALFLAG);
    EXPECT_EQ(midiInOpen(&hin, 0, cb, 0, 0x80000000), MMSYSERR_INVALFLAG);
    EXPECT_EQ(midiOutOpen(nullptr, 0, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // Outputs refuse the function callback that inputs accept, even with a valid address.
    EXPECT_EQ(midiOutOpen(&hout, 0, cb, 0, CALLBACK_FUNCTION), MMSYSERR_INVALFLAG);
    // The toolkit turns a negative index into the MIDI mapper's id.
    EXPECT_EQ(midiOutOpen(&hout, 0xFFFFFFFF, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(hin, nullptr);
    EXPECT_EQ(hout, nullptr);

    TYAV_MIDIOutput out;
    EXPECT_EQ(out.SetDevice(-1), YAV_OK);
    // Choosing device -1 succeeds above, and the refusal comes only on opening. The toolkit
    // returns its own general code and leaves the platform's in LastError.
    EXPECT_EQ(out.Open(-1), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out.LastError, MMSYSERR_BADDEVICEID);
}

TEST_F(Devices, BadHandlesAnswerInvalidHandle) {
    // This pair stays open throughout, as the valid partner in the connect calls and as the live
    // handles of the wrong kind.
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiInOpen(&in, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // The second pair is opened while the first is still open, so its values differ from the live
    // handles once it is closed.
    HMIDIIN closed_in = nullptr;
    HMIDIOUT closed_out = nullptr;
    ASSERT_EQ(midiInOpen(&closed_in, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutOpen(&closed_out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInClose(closed_in), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutClose(closed_out), MMSYSERR_NOERROR);

    const struct {
        const char* name;
        HMIDIIN in;
        HMIDIOUT out;
    } cases[] = {
        {"null", nullptr, nullptr},
        {"closed", closed_in, closed_out},
        {"never issued", reinterpret_cast<HMIDIIN>(uintptr_t{0x7771}),
         reinterpret_cast<HMIDIOUT>(uintptr_t{0x7772})},
        {"other kind", reinterpret_cast<HMIDIIN>(out), reinterpret_cast<HMIDIOUT>(in)},
        {"garbage", reinterpret_cast<HMIDIIN>(uintptr_t{0xDEADBEEF}),
         reinterpret_cast<HMIDIOUT>(uintptr_t{0xDEADBEE0})},
    };
    for (const auto& c : cases) {
        // Names the row in any failure message, as all rows share the same checks.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(midiInStart(c.in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiInStop(c.in), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiInClose(c.in), MMSYSERR_INVALHANDLE);
        // The status is in the low byte: 0x90 is a note on for the first channel, 0x3C is note 60
        // and 0x40 is velocity 64.
        EXPECT_EQ(midiOutShortMsg(c.out, 0x403C90), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiOutClose(c.out), MMSYSERR_INVALHANDLE);
        // Just one of the two handles is bad in each connect and disconnect call, so the check of
        // each side is tested separately.
        EXPECT_EQ(midiConnect(reinterpret_cast<HMIDI>(c.in), out, nullptr), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiConnect(reinterpret_cast<HMIDI>(in), c.out, nullptr), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiDisconnect(reinterpret_cast<HMIDI>(c.in), out, nullptr),
                  MMSYSERR_INVALHANDLE);
        EXPECT_EQ(midiDisconnect(reinterpret_cast<HMIDI>(in), c.out, nullptr),
                  MMSYSERR_INVALHANDLE);
    }
    // The good handles still work after all that.
    EXPECT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInStop(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(out, 0x403C90), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

TEST_F(Devices, ToolkitPortsReportRefusalsThroughLastError) {
    TYAV_MIDIOutput out;
    // Never opened: the null handle reaches the platform.
    EXPECT_EQ(out.SendShortMessage(0x90, 60, 100), MMSYSERR_INVALHANDLE);
    // Connect and Start return the toolkit's code and keep the platform's in LastError, whereas
    // SendShortMessage above hands back the platform's result directly.
    EXPECT_EQ(out.Connect(nullptr), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out.LastError, MMSYSERR_INVALHANDLE);
    TYAV_MIDIInput in;
    EXPECT_EQ(in.Start(), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(in.LastError, MMSYSERR_INVALHANDLE);
}

}  // namespace
