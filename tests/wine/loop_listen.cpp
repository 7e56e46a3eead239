// SPDX-License-Identifier: MIT
// Listens on one MIDI input, for the programs' tests under Wine: another
// process sends, this one says what arrived.
//
//   yav_loop_listen.exe "INPUT NAME" COUNT SECONDS
//
// Prints "ready" once the input is started, then each short message that
// arrives as the eight hex digits of winmm's packed word, one a line. Ends
// with status 0 after COUNT messages, 1 when SECONDS pass first, 2 when the
// input cannot be opened.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Heard {
    CRITICAL_SECTION lock;
    std::vector<DWORD> words;
    HANDLE changed;
};

void CALLBACK OnInput(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    if (msg != MIM_DATA) return;
    auto* h = reinterpret_cast<Heard*>(instance);
    EnterCriticalSection(&h->lock);
    h->words.push_back(static_cast<DWORD>(p1));
    LeaveCriticalSection(&h->lock);
    SetEvent(h->changed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: yav_loop_listen \"INPUT NAME\" COUNT SECONDS\n");
        return 2;
    }
    const size_t count = std::strtoul(argv[2], nullptr, 10);
    const DWORD deadline = GetTickCount() + 1000 * std::strtoul(argv[3], nullptr, 10);
    UINT device = UINT(-1);
    for (UINT i = 0, n = midiInGetNumDevs(); i < n; ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
            std::strncmp(caps.szPname, argv[1], sizeof caps.szPname) == 0)
            device = i;
    }
    Heard heard;
    InitializeCriticalSection(&heard.lock);
    heard.changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HMIDIIN in = nullptr;
    if (device == UINT(-1) ||
        midiInOpen(&in, device, reinterpret_cast<DWORD_PTR>(&OnInput),
                   reinterpret_cast<DWORD_PTR>(&heard), CALLBACK_FUNCTION) != MMSYSERR_NOERROR ||
        midiInStart(in) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "yav_loop_listen: cannot open \"%s\"\n", argv[1]);
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    size_t printed = 0;
    while (printed < count) {
        const LONG left = static_cast<LONG>(deadline - GetTickCount());
        if (left <= 0) break;
        WaitForSingleObject(heard.changed, static_cast<DWORD>(left));
        EnterCriticalSection(&heard.lock);
        std::vector<DWORD> now(heard.words.begin() + static_cast<std::ptrdiff_t>(printed),
                               heard.words.end());
        LeaveCriticalSection(&heard.lock);
        for (DWORD w : now) std::printf("%08lX\n", static_cast<unsigned long>(w));
        std::fflush(stdout);
        printed += now.size();
    }
    midiInStop(in);
    midiInClose(in);
    return printed >= count ? 0 : 1;
}
