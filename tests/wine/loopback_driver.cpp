// SPDX-License-Identifier: MIT
// A loopback MIDI driver for Wine, so that the Windows build's MIDI code runs
// in tests on a machine with no MIDI hardware: N output/input pairs, what is
// sent on output k arriving at input k, in this process and in every other
// process of the same Wine prefix. A test fixture, never installed.
//
// How Wine finds it (Wine 8.0 up to 10.5): winmm loads exactly one MIDI and
// wave driver, the module that mmdevapi chose. mmdevapi tries each name of
// HKCU\Software\Wine\Drivers "Audio" as wine<name>.drv and keeps the one of
// highest priority; so the tests copy this module into the prefix's system
// folder as wineyavloop.drv and set "Audio" to "yavloop". That replaces the
// sound driver of the prefix: this module offers mmdevapi no audio endpoint.
// Wine 10.6 changed this ("winmm: Always load mmdevapi as audio driver"):
// there winmm no longer opens the chosen module as a MIDI driver, and this
// fixture lists no ports.
//
// Settings: HKCU\Software\YAV\Loopback "Pairs" (a number, 1 to 16; 4 when
// absent), read once per process.
//
// Between processes: one named shared section holds a ring of records per
// pair, written under a named mutex. Every open input reads the ring of its
// pair at its own pace from where it was started, and is woken by a named
// event of its own that writers find in the section's table of readers.
#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>

namespace {

// --- the driver interface, as winmm speaks it ---

constexpr UINT kDrvmInit = 100;
constexpr UINT kDrvmExit = 101;
constexpr UINT kDrvmEnable = 103;
constexpr UINT kDrvmDisable = 102;

constexpr UINT kModGetNumDevs = 1;
constexpr UINT kModGetDevCaps = 2;
constexpr UINT kModOpen = 3;
constexpr UINT kModClose = 4;
constexpr UINT kModPrepare = 5;
constexpr UINT kModUnprepare = 6;
constexpr UINT kModData = 7;
constexpr UINT kModLongData = 8;
constexpr UINT kModReset = 9;

constexpr UINT kMidGetNumDevs = 53;
constexpr UINT kMidGetDevCaps = 54;
constexpr UINT kMidOpen = 55;
constexpr UINT kMidClose = 56;
constexpr UINT kMidPrepare = 57;
constexpr UINT kMidUnprepare = 58;
constexpr UINT kMidAddBuffer = 59;
constexpr UINT kMidStart = 60;
constexpr UINT kMidStop = 61;
constexpr UINT kMidReset = 62;

// What winmm hands MODM_OPEN and MIDM_OPEN: the client's handle, callback
// and instance value. Stream ids follow; a port uses none of them.
struct OpenDesc {
    HMIDI Handle;
    DWORD_PTR Callback;
    DWORD_PTR Instance;
    DWORD_PTR DevNode;
};

}  // namespace

extern "C" BOOL WINAPI DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD msg,
                                      DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

namespace {

// --- the shared section ---

constexpr int kMaxPairs = 16;
constexpr int kDefaultPairs = 4;
constexpr uint32_t kRing = 4096;  // records per pair
constexpr uint32_t kBatch = 64;   // records a writer writes before it publishes them
constexpr int kMaxReaders = 64;
constexpr uint8_t kShort = 1;  // a whole short message
constexpr uint8_t kSysEx = 2;  // a piece of a system exclusive message, F0 and F7 included
constexpr size_t kPiece = 10;

struct Record {
    DWORD Time;  // timeGetTime() when it was sent
    uint8_t Kind;
    uint8_t Length;
    uint8_t Data[kPiece];
};
static_assert(sizeof(Record) == 16);

struct PairRing {
    volatile LONG Published;  // records written so far; compared by difference
    LONG Pad[15];
    Record Ring[kRing];
};

struct ReaderSlot {
    LONG Pair;        // pair + 1; 0 when free
    LONG Generation;  // names the slot's wake event
    DWORD Process;    // the reader's
};

struct Shared {
    ReaderSlot Readers[kMaxReaders];
    PairRing Pairs[kMaxPairs];
};

const char kSectionName[] = "Local\\yav-loopback-v1";
const char kLockName[] = "Local\\yav-loopback-v1-lock";

INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
int g_pairs = kDefaultPairs;
Shared* g_shared = nullptr;
HANDLE g_lock = nullptr;
// This process's handles on the readers' wake events, by slot; guarded by
// the section's lock.
struct Wake {
    LONG Generation = -1;
    HANDLE Event = nullptr;
} g_wakes[kMaxReaders];

int ReadPairsSetting() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\YAV\\Loopback", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return kDefaultPairs;
    char text[32] = {};
    DWORD type = 0, size = sizeof text - 1;
    long value = kDefaultPairs;
    if (RegQueryValueExA(key, "Pairs", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
        ERROR_SUCCESS) {
        if (type == REG_DWORD && size == sizeof(DWORD)) {
            DWORD d;
            std::memcpy(&d, text, sizeof d);
            value = static_cast<long>(d);
        } else if (type == REG_SZ) {
            value = std::strtol(text, nullptr, 0);
        }
    }
    RegCloseKey(key);
    return value < 1 ? 1 : value > kMaxPairs ? kMaxPairs : static_cast<int>(value);
}

BOOL CALLBACK Init(INIT_ONCE*, void*, void**) {
    g_pairs = ReadPairsSetting();
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    sizeof(Shared), kSectionName);
    if (map != nullptr)
        g_shared =
            static_cast<Shared*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Shared)));
    g_lock = CreateMutexA(nullptr, FALSE, kLockName);
    if (g_lock == nullptr) g_shared = nullptr;
    return TRUE;
}

bool Ready() {
    InitOnceExecuteOnce(&g_once, Init, nullptr, nullptr);
    return g_shared != nullptr;
}

// A process that died holding the lock leaves it abandoned: still ours then.
struct Locked {
    Locked() { WaitForSingleObject(g_lock, INFINITE); }
    ~Locked() { ReleaseMutex(g_lock); }
};

void WakeName(char* out, size_t size, int slot, LONG generation) {
    std::snprintf(out, size, "Local\\yav-loopback-v1-wake-%d-%ld", slot,
                  static_cast<long>(generation));
}

// Under the lock: every reader of the pair gets its event set.
void WakeReaders(int pair) {
    for (int i = 0; i < kMaxReaders; ++i) {
        const ReaderSlot& r = g_shared->Readers[i];
        Wake& w = g_wakes[i];
        if (r.Pair == 0 && w.Event != nullptr) {
            // Let a closed reader's event go with it.
            CloseHandle(w.Event);
            w = Wake{};
        }
        if (r.Pair != pair + 1) continue;
        if (w.Generation != r.Generation) {
            if (w.Event != nullptr) CloseHandle(w.Event);
            char name[80];
            WakeName(name, sizeof name, i, r.Generation);
            w.Event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
            w.Generation = r.Generation;
        }
        if (w.Event != nullptr) SetEvent(w.Event);
    }
}

void Publish(int pair, const Record* records, size_t n) {
    if (n == 0) return;
    Locked lock;
    PairRing& p = g_shared->Pairs[pair];
    while (n > 0) {
        const size_t m = n < kBatch ? n : kBatch;
        const auto at = static_cast<uint32_t>(p.Published);
        for (size_t i = 0; i < m; ++i) p.Ring[(at + i) % kRing] = records[i];
        InterlockedExchange(&p.Published, static_cast<LONG>(at + m));
        records += m;
        n -= m;
    }
    WakeReaders(pair);
}

// Collects what one send produces, and publishes it in one go.
struct Outbox {
    explicit Outbox(int pair) : Pair(pair), Time(timeGetTime()) {}
    ~Outbox() { Flush(); }
    void Short(const uint8_t* bytes, uint8_t length) {
        Record& r = Next();
        r.Kind = kShort;
        r.Length = length;
        std::memcpy(r.Data, bytes, length);
    }
    void SysExByte(uint8_t b) {
        if (count == 0 || records[count - 1].Kind != kSysEx ||
            records[count - 1].Length == kPiece) {
            Record& r = Next();
            r.Kind = kSysEx;
            r.Length = 0;
        }
        Record& r = records[count - 1];
        r.Data[r.Length++] = b;
    }
    Record& Next() {
        if (count == kBatch) Flush();
        Record& r = records[count++];
        r.Time = Time;
        return r;
    }
    void Flush() {
        Publish(Pair, records, count);
        count = 0;
    }
    int Pair;
    DWORD Time;
    Record records[kBatch];
    size_t count = 0;
};

// Bytes a message of this status carries, itself included; 0 for F0 and F7.
uint8_t MessageLength(uint8_t status) {
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF0:
        case 0xF7:
            return 0;
        default:
            return 1;
    }
}

void Notify(const OpenDesc& d, DWORD flags, UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
    DriverCallback(d.Callback, HIWORD(flags & CALLBACK_TYPEMASK), reinterpret_cast<HDRVR>(d.Handle),
                   msg, d.Instance, p1, p2);
}

DWORD Prepare(MIDIHDR* h, DWORD_PTR size) {
    if (h == nullptr || size < offsetof(MIDIHDR, dwOffset) || h->lpData == nullptr)
        return MMSYSERR_INVALPARAM;
    if (h->dwFlags & MHDR_PREPARED) return MMSYSERR_NOERROR;
    h->lpNext = nullptr;
    h->dwFlags = (h->dwFlags | MHDR_PREPARED) & ~(MHDR_DONE | MHDR_INQUEUE);
    return MMSYSERR_NOERROR;
}

DWORD Unprepare(MIDIHDR* h, DWORD_PTR size) {
    if (h == nullptr || size < offsetof(MIDIHDR, dwOffset) || h->lpData == nullptr)
        return MMSYSERR_INVALPARAM;
    if (h->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    h->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// --- outputs ---

struct Output {
    int Pair;
    OpenDesc Desc;
    DWORD Flags;
    uint8_t Running = 0;  // the status that running status repeats
    // A message being gathered from long data.
    uint8_t Pending[3] = {};
    uint8_t Have = 0;
    bool InSysEx = false;
    uint8_t Sounding[16][16] = {};  // one bit per note, per channel

    void Track(const uint8_t* m, uint8_t length) {
        if (length != 3) return;
        const uint8_t kind = m[0] & 0xF0, channel = m[0] & 0x0F, note = m[1] & 0x7F;
        const auto bit = static_cast<uint8_t>(1u << (note & 7));
        if (kind == 0x90 && m[2] != 0)
            Sounding[channel][note >> 3] |= bit;
        else if (kind == 0x80 || kind == 0x90)
            Sounding[channel][note >> 3] &= static_cast<uint8_t>(~bit);
    }
    void Send(Outbox& box, const uint8_t* m, uint8_t length) {
        Track(m, length);
        box.Short(m, length);
    }
    // One byte of long data: short messages (running status included), system
    // exclusive messages, and real-time bytes anywhere, even inside either.
    void Byte(Outbox& box, uint8_t b) {
        if (b >= 0xF8) {
            Send(box, &b, 1);
            return;
        }
        if (b == 0xF0) {
            InSysEx = true;
            Have = 0;
            Running = 0;
            box.SysExByte(b);
            return;
        }
        if (InSysEx) {
            if (b < 0x80 || b == 0xF7) {
                box.SysExByte(b);
                if (b == 0xF7) InSysEx = false;
                return;
            }
            InSysEx = false;  // cut short by a status byte; the input ends it
        }
        if (b >= 0x80) {
            Running = b < 0xF0 ? b : 0;
            Pending[0] = b;
            Have = 1;
        } else if (Have == 0) {
            if (Running == 0) return;  // a data byte with no status to belong to
            Pending[0] = Running;
            Pending[1] = b;
            Have = 2;
        } else {
            Pending[Have++] = b;
        }
        const uint8_t need = MessageLength(Pending[0]);
        if (need != 0 && Have >= need) {
            Send(box, Pending, need);
            Have = 0;
        } else if (need == 0) {
            Have = 0;  // a lone F7
        }
    }
};

DWORD OutOpen(UINT device, DWORD_PTR* user, const OpenDesc* desc, DWORD flags) {
    if (static_cast<int>(device) >= g_pairs) return MMSYSERR_BADDEVICEID;
    if (user == nullptr || desc == nullptr) return MMSYSERR_INVALPARAM;
    if (!Ready()) return MMSYSERR_ERROR;
    auto* out = new (std::nothrow) Output{static_cast<int>(device), *desc, flags};
    if (out == nullptr) return MMSYSERR_NOMEM;
    *user = reinterpret_cast<DWORD_PTR>(out);
    Notify(out->Desc, out->Flags, MOM_OPEN, 0, 0);
    return MMSYSERR_NOERROR;
}

DWORD OutData(Output* out, DWORD word) {
    uint8_t m[3] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                    static_cast<uint8_t>(word >> 16)};
    Outbox box(out->Pair);
    if (m[0] >= 0xF8) {
        out->Send(box, m, 1);
        return MMSYSERR_NOERROR;
    }
    if (m[0] < 0x80) {
        // Running status: the word holds only the data bytes.
        if (out->Running == 0) return MMSYSERR_NOERROR;
        const uint8_t full[3] = {out->Running, m[0], m[1]};
        out->Send(box, full, MessageLength(out->Running));
        return MMSYSERR_NOERROR;
    }
    const uint8_t length = MessageLength(m[0]);
    if (length == 0) return MMSYSERR_INVALPARAM;  // system exclusive goes as long data
    out->Running = m[0] < 0xF0 ? m[0] : 0;
    out->Send(box, m, length);
    return MMSYSERR_NOERROR;
}

DWORD OutLongData(Output* out, MIDIHDR* h, DWORD_PTR size) {
    if (h == nullptr || size < offsetof(MIDIHDR, dwOffset) || h->lpData == nullptr)
        return MMSYSERR_INVALPARAM;
    if (!(h->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    if (h->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    h->dwFlags = (h->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    {
        Outbox box(out->Pair);
        for (DWORD i = 0; i < h->dwBufferLength; ++i)
            out->Byte(box, static_cast<uint8_t>(h->lpData[i]));
    }
    // Sent at once: the buffer is done before the call returns.
    h->dwFlags = (h->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
    Notify(out->Desc, out->Flags, MOM_DONE, reinterpret_cast<DWORD_PTR>(h), 0);
    return MMSYSERR_NOERROR;
}

// As Windows' midiOutReset: a note off for every note still sounding, the
// sustain pedal released on every channel, running status forgotten. Long
// data is sent at once, so no buffer is left to hand back.
DWORD OutReset(Output* out) {
    Outbox box(out->Pair);
    for (uint8_t c = 0; c < 16; ++c) {
        for (uint8_t note = 0; note < 128; ++note) {
            if (out->Sounding[c][note >> 3] & (1u << (note & 7))) {
                const uint8_t off[3] = {static_cast<uint8_t>(0x80 | c), note, 0};
                out->Send(box, off, 3);
            }
        }
        const uint8_t sustainOff[3] = {static_cast<uint8_t>(0xB0 | c), 64, 0};
        out->Send(box, sustainOff, 3);
    }
    out->Running = 0;
    out->Have = 0;
    out->InSysEx = false;
    return MMSYSERR_NOERROR;
}

// --- inputs ---

struct Input {
    int Pair = 0;
    int Slot = -1;
    OpenDesc Desc{};
    DWORD Flags = 0;
    HANDLE WakeEvent = nullptr;
    HANDLE Thread = nullptr;
    DWORD ThreadId = 0;
    // Held while a callback runs, so that once Stop, Reset or Close has
    // returned no callback is running or will run. A critical section may be
    // entered again by its owner: a callback may stop its own input.
    CRITICAL_SECTION Lock;
    bool Started = false;
    bool Closing = false;
    bool FreeOnExit = false;
    DWORD StartTime = 0;
    uint32_t Cursor = 0;
    MIDIHDR* Head = nullptr;  // the client's buffers, first to fill first
    MIDIHDR* Tail = nullptr;
    bool InSysEx = false;
    DWORD SysExTime = 0;  // the time stamp of the buffer being filled

    DWORD Stamp(DWORD time) const {
        const auto since = static_cast<LONG>(time - StartTime);
        return since < 0 ? 0 : static_cast<DWORD>(since);
    }
    void Return(UINT msg) {
        MIDIHDR* h = Head;
        Head = h->lpNext;
        if (Head == nullptr) Tail = nullptr;
        h->lpNext = nullptr;
        h->dwFlags = (h->dwFlags | MHDR_DONE) & ~MHDR_INQUEUE;
        Notify(Desc, Flags, msg, reinterpret_cast<DWORD_PTR>(h), SysExTime);
    }
    // The message in the first buffer ends here, complete or not.
    void EndSysEx() {
        if (Head != nullptr && Head->dwBytesRecorded > 0) Return(MIM_LONGDATA);
        InSysEx = false;
    }
    void Deliver(const Record& r) {
        const DWORD stamp = Stamp(r.Time);
        if (r.Kind == kShort) {
            if (InSysEx && r.Data[0] < 0xF8) EndSysEx();
            DWORD word = 0;
            for (int i = r.Length - 1; i >= 0; --i) word = word << 8 | r.Data[i];
            Notify(Desc, Flags, MIM_DATA, word, stamp);
            return;
        }
        for (uint8_t i = 0; i < r.Length && Started; ++i) {
            const uint8_t b = r.Data[i];
            if (b == 0xF0) {
                if (InSysEx) EndSysEx();
                InSysEx = true;
                SysExTime = stamp;
            }
            if (!InSysEx) continue;  // the rest of a message whose start came before Start
            // With no buffer to hold it, the byte is lost, as on Windows.
            if (Head != nullptr) {
                if (Head->dwBytesRecorded == 0) SysExTime = stamp;
                Head->lpData[Head->dwBytesRecorded++] = static_cast<char>(b);
                if (Head->dwBytesRecorded == Head->dwBufferLength && b != 0xF7)
                    Return(MIM_LONGDATA);
            }
            if (b == 0xF7) EndSysEx();
        }
    }
    // Under Lock, while started.
    void Drain() {
        const PairRing& p = g_shared->Pairs[Pair];
        for (;;) {
            const auto published = static_cast<uint32_t>(
                InterlockedCompareExchange(const_cast<LONG*>(&p.Published), 0, 0));
            if (Cursor == published) return;
            // Fallen so far behind that writers may be overwriting what is
            // next: the oldest records are lost.
            if (published - Cursor > kRing - kBatch) {
                Cursor = published - (kRing - kBatch);
                continue;
            }
            const Record r = p.Ring[Cursor % kRing];
            MemoryBarrier();
            const auto now = static_cast<uint32_t>(p.Published);
            if (now - Cursor > kRing - kBatch) continue;  // overwritten while read
            ++Cursor;
            Deliver(r);
            if (!Started || Closing) return;
        }
    }
};

void FreeInput(Input* in) {
    DeleteCriticalSection(&in->Lock);
    CloseHandle(in->WakeEvent);
    if (in->Thread != nullptr) CloseHandle(in->Thread);
    delete in;
}

DWORD WINAPI ReaderThread(void* param) {
    auto* in = static_cast<Input*>(param);
    for (;;) {
        WaitForSingleObject(in->WakeEvent, INFINITE);
        EnterCriticalSection(&in->Lock);
        const bool closing = in->Closing;
        if (!closing && in->Started) in->Drain();
        LeaveCriticalSection(&in->Lock);
        if (closing) break;
    }
    // Closed from a callback of this very thread: nobody else can wait for it.
    if (in->FreeOnExit) FreeInput(in);
    return 0;
}

void Unregister(Input* in) {
    Locked lock;
    g_shared->Readers[in->Slot].Pair = 0;
}

DWORD InOpen(UINT device, DWORD_PTR* user, const OpenDesc* desc, DWORD flags) {
    if (static_cast<int>(device) >= g_pairs) return MMSYSERR_BADDEVICEID;
    if (user == nullptr || desc == nullptr) return MMSYSERR_INVALPARAM;
    if (!Ready()) return MMSYSERR_ERROR;
    auto* in = new (std::nothrow) Input;
    if (in == nullptr) return MMSYSERR_NOMEM;
    in->Pair = static_cast<int>(device);
    in->Desc = *desc;
    in->Flags = flags;
    InitializeCriticalSection(&in->Lock);
    {
        Locked lock;
        for (int i = 0; i < kMaxReaders && in->Slot < 0; ++i) {
            ReaderSlot& r = g_shared->Readers[i];
            bool free = r.Pair == 0;
            if (!free) {
                // A reader whose process ended without closing leaves its
                // slot taken.
                HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, r.Process);
                DWORD code = 0;
                free = p == nullptr || !GetExitCodeProcess(p, &code) || code != STILL_ACTIVE;
                if (p != nullptr) CloseHandle(p);
            }
            if (!free) continue;
            ++r.Generation;
            char name[80];
            WakeName(name, sizeof name, i, r.Generation);
            in->WakeEvent = CreateEventA(nullptr, FALSE, FALSE, name);
            if (in->WakeEvent == nullptr) continue;
            r.Pair = in->Pair + 1;
            r.Process = GetCurrentProcessId();
            in->Slot = i;
        }
    }
    if (in->Slot < 0) {
        DeleteCriticalSection(&in->Lock);
        delete in;
        return MMSYSERR_ALLOCATED;
    }
    in->Thread = CreateThread(nullptr, 0, ReaderThread, in, 0, &in->ThreadId);
    if (in->Thread == nullptr) {
        Unregister(in);
        FreeInput(in);
        return MMSYSERR_NOMEM;
    }
    *user = reinterpret_cast<DWORD_PTR>(in);
    Notify(in->Desc, in->Flags, MIM_OPEN, 0, 0);
    return MMSYSERR_NOERROR;
}

DWORD InAddBuffer(Input* in, MIDIHDR* h, DWORD_PTR size) {
    if (h == nullptr || size < offsetof(MIDIHDR, dwOffset) || h->lpData == nullptr ||
        h->dwBufferLength == 0)
        return MMSYSERR_INVALPARAM;
    if (!(h->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    if (h->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    EnterCriticalSection(&in->Lock);
    h->dwFlags = (h->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    h->dwBytesRecorded = 0;
    h->lpNext = nullptr;
    if (in->Tail != nullptr)
        in->Tail->lpNext = h;
    else
        in->Head = h;
    in->Tail = h;
    LeaveCriticalSection(&in->Lock);
    return MMSYSERR_NOERROR;
}

DWORD InStart(Input* in) {
    EnterCriticalSection(&in->Lock);
    if (!in->Started) {
        // Nothing sent before this moment is delivered.
        in->Cursor = static_cast<uint32_t>(InterlockedCompareExchange(
            const_cast<LONG*>(&g_shared->Pairs[in->Pair].Published), 0, 0));
        in->StartTime = timeGetTime();
        in->InSysEx = false;
        in->Started = true;
    }
    LeaveCriticalSection(&in->Lock);
    return MMSYSERR_NOERROR;
}

// Stop hands back the buffer being filled; Reset hands back every buffer.
DWORD InStop(Input* in, bool reset) {
    EnterCriticalSection(&in->Lock);
    in->Started = false;
    if (reset) {
        while (in->Head != nullptr) in->Return(MIM_LONGDATA);
    } else if (in->Head != nullptr && in->Head->dwBytesRecorded > 0) {
        in->Return(MIM_LONGDATA);
    }
    in->InSysEx = false;
    LeaveCriticalSection(&in->Lock);
    return MMSYSERR_NOERROR;
}

DWORD InClose(Input* in) {
    EnterCriticalSection(&in->Lock);
    const bool buffered = in->Head != nullptr;
    // Windows refuses to close while buffers are queued. Wine 8.0 frees the
    // handle all the same, so a refused close also ends delivery: nothing may
    // reach the client through a handle it can no longer use.
    in->Started = false;
    LeaveCriticalSection(&in->Lock);
    if (buffered) return MIDIERR_STILLPLAYING;
    Unregister(in);
    const OpenDesc desc = in->Desc;
    const DWORD flags = in->Flags;
    EnterCriticalSection(&in->Lock);
    in->Closing = true;
    const bool fromCallback = GetCurrentThreadId() == in->ThreadId;
    in->FreeOnExit = fromCallback;
    LeaveCriticalSection(&in->Lock);
    SetEvent(in->WakeEvent);
    if (!fromCallback) {
        WaitForSingleObject(in->Thread, INFINITE);
        FreeInput(in);
    }
    Notify(desc, flags, MIM_CLOSE, 0, 0);
    return MMSYSERR_NOERROR;
}

void PortName(WCHAR* out, const char* direction, UINT device) {
    char name[MAXPNAMELEN] = {};
    std::snprintf(name, sizeof name, "YAV Loopback %s %u", direction, device + 1);
    for (size_t i = 0; i < sizeof name; ++i) out[i] = static_cast<unsigned char>(name[i]);
}

DWORD OutCaps(UINT device, MIDIOUTCAPSW* caps, DWORD_PTR size) {
    if (static_cast<int>(device) >= g_pairs) return MMSYSERR_BADDEVICEID;
    if (caps == nullptr) return MMSYSERR_INVALPARAM;
    MIDIOUTCAPSW c{};
    c.wMid = 0xFFFF;  // no manufacturer
    c.wPid = 0xFFFF;
    c.vDriverVersion = 0x0100;
    PortName(c.szPname, "Out", device);
    c.wTechnology = MOD_MIDIPORT;
    c.wChannelMask = 0xFFFF;
    std::memcpy(caps, &c, size < sizeof c ? size : sizeof c);
    return MMSYSERR_NOERROR;
}

DWORD InCaps(UINT device, MIDIINCAPSW* caps, DWORD_PTR size) {
    if (static_cast<int>(device) >= g_pairs) return MMSYSERR_BADDEVICEID;
    if (caps == nullptr) return MMSYSERR_INVALPARAM;
    MIDIINCAPSW c{};
    c.wMid = 0xFFFF;
    c.wPid = 0xFFFF;
    c.vDriverVersion = 0x0100;
    PortName(c.szPname, "In", device);
    std::memcpy(caps, &c, size < sizeof c ? size : sizeof c);
    return MMSYSERR_NOERROR;
}

}  // namespace

// --- what winmm and mmdevapi look up by name ---

extern "C" __declspec(dllexport) LRESULT CALLBACK
    DriverProc(DWORD_PTR id, HDRVR driver, UINT msg, LPARAM p1, LPARAM p2) {
    switch (msg) {
        case DRV_LOAD:
        case DRV_FREE:
        case DRV_OPEN:
        case DRV_CLOSE:
        case DRV_ENABLE:
        case DRV_DISABLE:
            return 1;
        case DRV_QUERYCONFIGURE:
            return 0;
        case DRV_CONFIGURE:
            return DRVCNF_OK;
        case DRV_INSTALL:
        case DRV_REMOVE:
            return DRVCNF_RESTART;
        default:
            return DefDriverProc(id, driver, msg, p1, p2);
    }
}

extern "C" __declspec(dllexport) DWORD WINAPI
    modMessage(UINT device, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR p2) {
    auto* out = reinterpret_cast<Output*>(user);
    switch (msg) {
        case kDrvmInit:
        case kDrvmExit:
        case kDrvmEnable:
        case kDrvmDisable:
            return MMSYSERR_NOERROR;
        case kModGetNumDevs:
            Ready();
            return static_cast<DWORD>(g_pairs);
        case kModGetDevCaps:
            return OutCaps(device, reinterpret_cast<MIDIOUTCAPSW*>(p1), p2);
        case kModOpen:
            return OutOpen(device, reinterpret_cast<DWORD_PTR*>(user),
                           reinterpret_cast<OpenDesc*>(p1), static_cast<DWORD>(p2));
        case kModClose: {
            const OpenDesc desc = out->Desc;
            const DWORD flags = out->Flags;
            delete out;
            Notify(desc, flags, MOM_CLOSE, 0, 0);
            return MMSYSERR_NOERROR;
        }
        case kModPrepare:
            return Prepare(reinterpret_cast<MIDIHDR*>(p1), p2);
        case kModUnprepare:
            return Unprepare(reinterpret_cast<MIDIHDR*>(p1), p2);
        case kModData:
            return OutData(out, static_cast<DWORD>(p1));
        case kModLongData:
            return OutLongData(out, reinterpret_cast<MIDIHDR*>(p1), p2);
        case kModReset:
            return OutReset(out);
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
}

extern "C" __declspec(dllexport) DWORD WINAPI
    midMessage(UINT device, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR p2) {
    auto* in = reinterpret_cast<Input*>(user);
    switch (msg) {
        case kDrvmInit:
        case kDrvmExit:
        case kDrvmEnable:
        case kDrvmDisable:
            return MMSYSERR_NOERROR;
        case kMidGetNumDevs:
            Ready();
            return static_cast<DWORD>(g_pairs);
        case kMidGetDevCaps:
            return InCaps(device, reinterpret_cast<MIDIINCAPSW*>(p1), p2);
        case kMidOpen:
            return InOpen(device, reinterpret_cast<DWORD_PTR*>(user),
                          reinterpret_cast<OpenDesc*>(p1), static_cast<DWORD>(p2));
        case kMidClose:
            return InClose(in);
        case kMidPrepare:
            return Prepare(reinterpret_cast<MIDIHDR*>(p1), p2);
        case kMidUnprepare:
            return Unprepare(reinterpret_cast<MIDIHDR*>(p1), p2);
        case kMidAddBuffer:
            return InAddBuffer(in, reinterpret_cast<MIDIHDR*>(p1), p2);
        case kMidStart:
            return InStart(in);
        case kMidStop:
            return InStop(in, false);
        case kMidReset:
            return InStop(in, true);
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
}

// mmdevapi keeps the driver of highest priority among those it can load. This
// one offers no audio endpoint; a neutral priority lets it be chosen.
extern "C" __declspec(dllexport) int WINAPI GetPriority() { return 2; }

extern "C" __declspec(dllexport) HRESULT WINAPI
    GetEndpointIDs(int /*flow*/, WCHAR*** ids, GUID** keys, UINT* count, UINT* defaultIndex) {
    if (ids != nullptr) *ids = nullptr;
    if (keys != nullptr) *keys = nullptr;
    if (count != nullptr) *count = 0;
    if (defaultIndex != nullptr) *defaultIndex = 0;
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI
    GetAudioEndpoint(void* /*key*/, void* /*device*/, void** client) {
    if (client != nullptr) *client = nullptr;
    return E_NOTIMPL;
}

extern "C" __declspec(dllexport) HRESULT WINAPI
    GetAudioSessionManager(void* /*device*/, void** manager) {
    if (manager != nullptr) *manager = nullptr;
    return E_NOTIMPL;
}
