// SPDX-License-Identifier: MIT
// Loading libjack and choosing which one (jack_library.h).
//
// Locking: one mutex (loader_mutex) guards the libraries' loading, the choice and the
// message functions. A library's tables are written under it before they
// are published through `current`, and never written again; opening a
// client runs without it (a stalled server may keep that waiting long).
#include "jack_library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <mutex>

namespace yav::jack {

// The sanitizers' runtimes refuse RTLD_DEEPBIND: their interceptors must
// come first.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define YAV_JACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define YAV_JACK_SANITIZED 1
#endif
#endif

namespace {

// RTLD_LOCAL keeps a loaded library's symbols out of the process's global
// scope, and RTLD_DEEPBIND binds its own calls (and those of the libraries
// it brings) to itself before that scope. In a process that has jackd's
// libjack already (yav_sfsynth through libfluidsynth, a user's program that
// links it) PipeWire's library so runs all of its own code, never a mix of
// the two; the system's libjack.so.0 there is the copy already loaded, the
// one its other users call. Sanitized builds do without RTLD_DEEPBIND, and
// so load PipeWire's library only into a process that has no libjack of its
// own: there PipeWire's would call into the other (its jack_client_open
// calls jack_client_close).
#ifdef YAV_JACK_SANITIZED
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

#ifndef YAV_LIBRARY_ARCHITECTURE
#define YAV_LIBRARY_ARCHITECTURE ""
#endif

// Where distributions put PipeWire's JACK library, beside (not in place of)
// the system's libjack.
std::vector<std::string> PipeWirePlaces() {
    std::vector<std::string> places;
    const std::string arch = YAV_LIBRARY_ARCHITECTURE;
    if (!arch.empty()) places.push_back("/usr/lib/" + arch + "/pipewire-0.3/jack/libjack.so.0");
    places.push_back("/usr/lib64/pipewire-0.3/jack/libjack.so.0");
    places.push_back("/usr/lib/pipewire-0.3/jack/libjack.so.0");
    return places;
}

struct Library {
    void* handle = nullptr;
    JackFunctions raw{};      // libjack's own
    JackFunctions offered{};  // what Libjack() gives: libjack's, with ours where said
    const char* path = "";    // the loader's, while the library stays loaded (always)
};

// All constant-initialized and trivially destroyed: a call may come from a
// static object's constructor or destructor, or from a JACK thread at exit.
constinit std::mutex loader_mutex;
constinit std::once_flag load_once;
constinit Library system_library;    // handle null when none is installed (or it is unusable)
constinit Library pipewire_library;  // loaded when first wanted
constinit bool pipewire_tried = false;
constinit bool system_linked = false;       // the process links the system's libjack itself
constinit const Library* chosen = nullptr;  // the one a client opened on
using MessageFunction = void (*)(const char*);
constinit MessageFunction error_function = nullptr;
constinit MessageFunction info_function = nullptr;
// The tests' stand-ins (never freed), else null.
constinit const std::string* system_stand_in = nullptr;
constinit const std::vector<std::string>* pipewire_stand_ins = nullptr;

std::string SystemName() { return system_stand_in ? *system_stand_in : "libjack.so.0"; }
std::vector<std::string> PipeWireCandidates() {
    return pipewire_stand_ins ? *pipewire_stand_ins : PipeWirePlaces();
}

void EnsureLoaded();

// Without a library: what libjack does without a server.
template <class F>
struct Stand;
template <class R, class... A>
struct Stand<R (*)(A...)> {
    static R Fail(A...) { return R(); }
};

jack_time_t MonotonicMicroseconds() {
    // libjack's clock on Linux, jackd's and PipeWire's alike.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<jack_time_t>(t.tv_sec) * 1000000 +
           static_cast<jack_time_t>(t.tv_nsec) / 1000;
}

int DefaultNameSize() { return 64; }

// Before the first call: load, then call the table then in use.
template <auto Member, class F>
struct Loads;
template <auto Member, class R, class... A>
struct Loads<Member, R (*)(A...)> {
    static R Call(A... a) {
        EnsureLoaded();
        return (Libjack().*Member)(a...);
    }
};

jack_client_t* Open(const char* name, jack_options_t options, jack_status_t* status, ...);

void SetErrorFunction(void (*f)(const char*)) {
    EnsureLoaded();
    std::lock_guard lock(loader_mutex);
    error_function = f;
    for (Library* l : {&system_library, &pipewire_library})
        if (l->handle) l->raw.set_error_function(f);
}

void SetInfoFunction(void (*f)(const char*)) {
    EnsureLoaded();
    std::lock_guard lock(loader_mutex);
    info_function = f;
    for (Library* l : {&system_library, &pipewire_library})
        if (l->handle) l->raw.set_info_function(f);
}

// Ours in every table: the choice and the message functions.
constexpr JackFunctions WithOurs(JackFunctions t) {
    t.client_open = &Open;
    t.set_error_function = &SetErrorFunction;
    t.set_info_function = &SetInfoFunction;
    return t;
}

constexpr JackFunctions LoadingTable() {
    JackFunctions t{};
#define YAV_JACK_LOADS(name) t.name = &Loads<&JackFunctions::name, decltype(t.name)>::Call;
    YAV_JACK_FUNCTIONS_BUT_OPEN(YAV_JACK_LOADS)
    return WithOurs(t);
}

constexpr JackFunctions NoneTable() {
    JackFunctions t{};
#define YAV_JACK_FAILS(name) t.name = &Stand<decltype(t.name)>::Fail;
    YAV_JACK_FUNCTIONS_BUT_OPEN(YAV_JACK_FAILS)
    t.get_time = &MonotonicMicroseconds;
    t.client_name_size = &DefaultNameSize;
    return WithOurs(t);
}

constexpr JackFunctions kLoading = LoadingTable();
constexpr JackFunctions kNone = NoneTable();

// Fills the library's tables; false (and nothing kept) when the file is
// missing or lacks a function we call. `as_linked`: the process links this
// library itself, so each function is taken as its link resolves it, and
// what interposes on libjack there (a wrapper, a test's counting) still
// sees our calls.
bool LoadJack(const std::string& file, Library& l, bool as_linked) {
    void* handle = dlopen(file.c_str(), kOpenFlags);
    if (!handle) return false;
    JackFunctions raw{};
    bool complete = true;
    auto find = [&](const char* name) {
        void* f = as_linked ? dlsym(RTLD_DEFAULT, name) : nullptr;
        if (!f) f = dlsym(handle, name);
        complete = complete && f != nullptr;
        return f;
    };
#define YAV_JACK_FIND(name) raw.name = reinterpret_cast<decltype(raw.name)>(find("jack_" #name));
    YAV_JACK_FUNCTIONS(YAV_JACK_FIND)
#undef YAV_JACK_FIND
    if (!complete) {
        dlclose(handle);
        return false;
    }
    link_map* map = nullptr;
    l.path = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? map->l_name : "";
    l.raw = raw;
    l.offered = WithOurs(raw);
    l.handle = handle;
    if (error_function) raw.set_error_function(error_function);
    if (info_function) raw.set_info_function(info_function);
    return true;
}

void EnsureLoaded() {
    std::call_once(load_once, [] {
        std::lock_guard lock(loader_mutex);
        const std::string name = SystemName();
        void* linked = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (linked) dlclose(linked);
        system_linked = linked != nullptr;
        LoadJack(name, system_library, system_linked);
        library::current.store(system_library.handle ? &system_library.offered : &kNone,
                               std::memory_order_release);
    });
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A server named by the user: PipeWire's JACK ignores the name, so it is no
// stand-in for that server.
std::string NamedServer() {
    const char* s = std::getenv("JACK_DEFAULT_SERVER");
    return s && *s && std::string(s) != "default" ? s : "";
}

// The socket of the PipeWire session the environment names; empty when it
// cannot be told where.
std::string PipeWireSocket() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote && *remote ? remote : "pipewire-0";
    if (name[0] == '/') return name;
    for (const char* var : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        const char* dir = std::getenv(var);
        if (dir && *dir) return std::string(dir) + "/" + name;
    }
    return "";
}

bool SessionRuns(const std::string& socket) {
    struct stat s {};
    return !socket.empty() && stat(socket.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
}

// PipeWire's library, loaded once; null when it is not installed or is the
// system's own (pw-jack), which was tried already.
const Library* PipeWireLibrary() {
    std::lock_guard lock(loader_mutex);
#ifdef YAV_JACK_SANITIZED
    if (system_linked) return nullptr;
#endif
    if (!pipewire_tried) {
        pipewire_tried = true;
        for (const std::string& place : PipeWireCandidates()) {
            if (FileExists(place) && LoadJack(place, pipewire_library, false)) break;
        }
    }
    if (!pipewire_library.handle || pipewire_library.handle == system_library.handle)
        return nullptr;
    return &pipewire_library;
}

jack_client_t* OpenOn(const Library& l, const char* name, jack_options_t options,
                      jack_status_t* status, const char* server) {
    return server ? l.raw.client_open(name, options, status, server)
                  : l.raw.client_open(name, options, status);
}

// Keeps the library a client opened on. Two opens racing on two libraries:
// the first one's library stays, the other client is closed.
jack_client_t* Keep(const Library& l, jack_client_t* c, jack_status_t* status) {
    std::lock_guard lock(loader_mutex);
    if (!chosen) {
        chosen = &l;
        library::current.store(&l.offered, std::memory_order_release);
    }
    if (chosen == &l) return c;
    l.raw.client_close(c);
    *status = static_cast<jack_status_t>(JackFailure);
    return nullptr;
}

jack_client_t* Open(const char* name, jack_options_t options, jack_status_t* status, ...) {
    const char* server = nullptr;
    if (options & JackServerName) {
        va_list args;
        va_start(args, status);
        server = va_arg(args, const char*);
        va_end(args);
    }
    EnsureLoaded();
    jack_status_t ignored{};
    if (!status) status = &ignored;
    *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
    const Library* kept = nullptr;
    {
        std::lock_guard lock(loader_mutex);
        kept = chosen;
    }
    if (kept) return OpenOn(*kept, name, options, status, server);
    if (system_library.handle) {
        if (jack_client_t* c = OpenOn(system_library, name, options, status, server))
            return Keep(system_library, c, status);
        // A server answered there and refused: it is the one to use.
        if (!(*status & JackServerFailed)) return nullptr;
    }
    if (server || !NamedServer().empty() || !SessionRuns(PipeWireSocket())) return nullptr;
    const Library* pipewire = PipeWireLibrary();
    if (!pipewire) return nullptr;
    jack_client_t* c = OpenOn(*pipewire, name, options, status, server);
    return c ? Keep(*pipewire, c, status) : nullptr;
}

}  // namespace

namespace library {
constinit std::atomic<const JackFunctions*> current{&kLoading};
}  // namespace library

std::string NoServerText() {
    EnsureLoaded();
    bool have_system = false;
    std::string pipewire_file;
    {
        std::lock_guard lock(loader_mutex);
        if (chosen) {
            return std::string("the JACK server this program used (through ") + chosen->path +
                   ") no longer answers: start it again";
        }
        have_system = system_library.handle != nullptr;
        for (const std::string& place : PipeWireCandidates()) {
            if (FileExists(place)) {
                pipewire_file = place;
                break;
            }
        }
    }
    const std::string named = NamedServer();
    if (!named.empty()) {
        return "cannot reach the JACK server \"" + named +
               "\" (JACK_DEFAULT_SERVER; PipeWire's JACK is not tried for a named server): start "
               "it (jackd -n " +
               named + " -d alsa), or unset JACK_DEFAULT_SERVER";
    }
    const std::string socket = PipeWireSocket();
    const bool session = SessionRuns(socket);
    if (!have_system && pipewire_file.empty()) {
        return session ? "a PipeWire session runs (" + socket +
                             ") but no JACK library is installed: install pipewire-jack"
                       : "no JACK library (libjack.so.0) is installed and no PipeWire session "
                         "runs: install pipewire-jack and log in to a desktop that runs PipeWire "
                         "(or install jackd2 and start jackd)";
    }
    const std::string tried = "cannot reach the JACK server \"default\"";
    if (!session) {
        return tried + " nor a PipeWire session (" +
               (socket.empty() ? std::string("XDG_RUNTIME_DIR is not set") : "none at " + socket) +
               "): start jackd (jackd -d alsa), or log in to a desktop that runs PipeWire with "
               "pipewire-jack installed";
    }
    if (pipewire_file.empty()) {
        return tried + "; a PipeWire session runs (" + socket +
               ") but PipeWire's JACK library is not installed: install pipewire-jack";
    }
    return tried + " nor PipeWire's JACK on its session at " + socket +
           ": restart PipeWire (systemctl --user restart pipewire wireplumber), or start jackd";
}

std::string LibraryInUse() {
    std::lock_guard lock(loader_mutex);
    return chosen ? chosen->path : "";
}

void UseLibraryCandidates(const std::string& system, const std::vector<std::string>& pipewire) {
    std::lock_guard lock(loader_mutex);
    system_stand_in = new std::string(system);
    pipewire_stand_ins = new std::vector<std::string>(pipewire);
}

}  // namespace yav::jack
