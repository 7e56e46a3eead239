// The JACK client's life: opened on first use, replaced after the server went
// away, closed at exit; and what it answers about the graph.
//
// Locking: everything here runs with the API mutex held, except the exit
// handler, which takes it (and so guards the once-only notice too). Closing the client (Reset, AtExit) ends its
// process thread, so the snapshot can be freed at once afterwards.
#include <jack/midiport.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "device_names.h"
#include "layer.h"

namespace yav::jack {

namespace {

// Full names with numbers compared as numbers: "midi_2" before "midi_10".
bool ByNumberedName(const std::string& a, const std::string& b) {
    return strverscmp(a.c_str(), b.c_str()) < 0;
}

void Quiet(const char*) {}

std::string ProgramName() {
    const char* name = program_invocation_short_name;
    std::string s = name && *name ? name : "yav";
    std::replace(s.begin(), s.end(), ':', '_');
    const size_t limit = static_cast<size_t>(jack_client_name_size()) - 1;
    if (s.size() > limit) s.resize(limit);
    return s;
}

// libjack is silenced, so without this a user would see empty lists and
// never learn why. Once per process.
void TellNoServer() {
    static bool told = false;
    if (told) return;
    told = true;
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (server && *server) {
        std::fprintf(stderr,
                     "%s: cannot reach the JACK server \"%s\" (JACK_DEFAULT_SERVER); the MIDI device "
                     "lists are empty\n",
                     program_invocation_short_name, server);
    } else {
        std::fprintf(stderr,
                     "%s: cannot reach the default JACK server; the MIDI device lists are empty\n",
                     program_invocation_short_name);
    }
}

// The process that serves the server's socket: jackd's, else PipeWire's;
// 0 when none listens, -1 when that cannot be told (a full backlog: busy).
pid_t ServerProcess() {
    std::vector<std::string> paths;
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    const std::string server = env && *env ? env : "default";
    paths.push_back("/dev/shm/jack_" + server + "_" + std::to_string(getuid()) + "_0");
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string pw = remote && *remote ? remote : "pipewire-0";
    if (pw[0] == '/') {
        paths.push_back(pw);
    } else if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
        paths.push_back(std::string(dir) + "/" + pw);
    }
    for (const std::string& path : paths) {
        sockaddr_un a{};
        if (path.size() >= sizeof a.sun_path) continue;
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        pid_t pid = 0;
        // The listener's credentials come with the connection; it need not
        // accept it, and sees it closed at once.
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            ucred cred{};
            socklen_t len = sizeof cred;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
        } else if (errno == EAGAIN) {
            pid = -1;
        }
        close(fd);
        if (pid != 0) return pid;
    }
    return 0;
}

// Whether a server that takes long to answer is still worth waiting for:
// it runs, neither stopped nor gone.
bool ServerRuns() {
    const pid_t pid = ServerProcess();
    if (pid < 0) return true;
    if (pid == 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state;
    return !state.empty() && state != "T" && state != "t" && state != "Z" && state != "X";
}

}  // namespace

Jack& Jack::Get() {
    // Never destroyed: toolkit objects with static lifetime may still
    // close their handles after our exit handler has run.
    static Jack* instance = new Jack;
    return *instance;
}

Jack::Jack() {
    // The toolkit never prints, and neither do we: libjack's complaints
    // (no server, for one) would reach the user's console.
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    requests_.SetStillThere(&ServerRuns);
    std::atexit([] { Get().AtExit(); });
}

UINT Jack::Count(unsigned long flags) {
    std::lock_guard lock(mu_);
    List(flags);
    return static_cast<UINT>(Listed(flags).ports.size());
}

bool Jack::DeviceName(unsigned long flags, UINT_PTR index, std::string& name) {
    std::lock_guard lock(mu_);
    if (!EnsureClient()) return false;
    const Listing& l = Listed(flags);
    if (index >= l.shown.size()) return false;
    name = l.shown[index];
    return true;
}

Jack::Listing& Jack::Listed(unsigned long flags) {
    Listing& l = flags == JackPortIsOutput ? listed_outputs_ : listed_inputs_;
    if (!l.read) List(flags);
    return l;
}

void Jack::List(unsigned long flags) {
    Listing& l = flags == JackPortIsOutput ? listed_outputs_ : listed_inputs_;
    std::vector<std::string> now = EnsureClient() ? Devices(flags) : std::vector<std::string>{};
    if (l.read) {
        // Ports listed before keep their order and new ones follow, so that a
        // port another program registers moves no index this one holds: the
        // toolkit counts again in every name query and open.
        std::vector<std::string> kept;
        kept.reserve(now.size());
        std::vector<bool> taken(now.size(), false);
        for (const std::string& p : l.ports) {
            auto at = std::lower_bound(now.begin(), now.end(), p, ByNumberedName);
            if (at != now.end() && *at == p) {
                kept.push_back(p);
                taken[static_cast<size_t>(at - now.begin())] = true;
            }
        }
        for (size_t i = 0; i < now.size(); ++i) {
            if (!taken[i]) kept.push_back(std::move(now[i]));
        }
        now = std::move(kept);
    }
    l.read = true;
    l.ports = std::move(now);
    l.shown = ShownNames(l.ports, MAXPNAMELEN - 1);
}

MMRESULT Jack::ListedPort(unsigned long flags, UINT id, std::string& port) {
    const Listing& l = Listed(flags);
    if (id >= l.ports.size()) return MMSYSERR_BADDEVICEID;
    // Never another port in its place: only the one listed, if it is still there.
    jack_port_t* p = jack_port_by_name(client_, l.ports[id].c_str());
    if (!p || !(jack_port_flags(p) & flags) || std::strcmp(jack_port_type(p), JACK_DEFAULT_MIDI_TYPE) != 0)
        return MMSYSERR_BADDEVICEID;
    port = l.ports[id];
    return MMSYSERR_NOERROR;
}

bool Jack::OnProcessThread() {
    std::lock_guard lock(mu_);
    return client_ && jack_client_thread_id(client_) == pthread_self();
}

uint64_t Jack::Dropped(uintptr_t h) {
    std::lock_guard lock(mu_);
    auto it = inputs_.find(h);
    return it == inputs_.end() ? 0 : it->second->dropped.load();
}

size_t Jack::QueueCapacity(uintptr_t h) {
    std::lock_guard lock(mu_);
    if (auto in = inputs_.find(h); in != inputs_.end()) return in->second->queue.Capacity();
    if (auto out = outputs_.find(h); out != outputs_.end()) return out->second->queue.Capacity();
    return 0;
}

void Jack::Enter() {
    if (lost_.load()) Reset();
}

bool Jack::EnsureClient() {
    Enter();
    if (client_) return true;
    if (exiting_) return false;
    if (abandoned_) {
        if (!CloseClient(abandoned_)) return false;
        abandoned_ = nullptr;
        FreeRetired();
    }
    const std::string name = ProgramName();
    auto opened = requests_.Run(
        [this, name]() -> jack_client_t* {
            jack_status_t status{};
            jack_client_t* c = jack_client_open(name.c_str(), JackNoStartServer, &status);
            if (!c) return nullptr;
            jack_set_process_callback(c, &Jack::ProcessThunk, this);
            jack_on_info_shutdown(c, &Jack::ShutdownThunk, this);
            if (jack_activate(c) != 0) {
                jack_client_close(c);
                return nullptr;
            }
            return c;
        },
        // Opened after we stopped waiting: nobody owns it.
        [](jack_client_t* c) {
            if (c) jack_client_close(c);
        });
    if (!opened || !*opened) {
        TellNoServer();
        return false;
    }
    jack_client_t* c = *opened;
    client_ = c;
    rt_client_ = c;
    ++generation_;
    prefix_ = std::string(jack_get_client_name(c)) + ':';
    // An event takes at least 8 bytes of a port buffer (its time, size and
    // data or their place), in jackd and in PipeWire's JACK alike: jackd's
    // 32 KiB buffer holds 2,727 three-byte events.
    const size_t bytes = jack_port_type_get_buffer_size(c, JACK_DEFAULT_MIDI_TYPE);
    buffer_events_ = std::max<size_t>(bytes / 8, 1024);
    // PipeWire's JACK passes a cycle's MIDI on as a control sequence in a
    // buffer of the same size, 24 bytes an event after a 16-byte header, and
    // silently loses the whole cycle's when it does not fit. Under jackd the
    // rule of half the buffer, at 12 bytes an event, stops just short of it.
    cycle_events_ = bytes > 16 + 24 ? (bytes - 16) / 24 : 1;
    delivery_.Start();
    delivery_.Schedule(c);
    // Connections left by programs that ended without parting them (killed,
    // crashed), and by an earlier client of ours whose server was lost.
    record_.UseServer();
    const auto stale = record_.TakeStale();
    for (size_t i = 0; i < stale.size(); ++i) {
        if (Unjoin(stale[i].first, stale[i].second)) continue;
        // Unanswered: back into the record, as ours, for the next client.
        for (; i < stale.size(); ++i) record_.Add(stale[i]);
        break;
    }
    return true;
}

bool Jack::CloseClient(jack_client_t* c) {
    return requests_.Run([c] { return jack_client_close(c); }).has_value();
}

// The server went away, dropped us or stalls: every port of that client is
// dead. The client must still be closed, which also ends its threads; a
// client that cannot be closed now is closed before the next one opens.
void Jack::Reset() {
    lost_.store(false);
    if (!client_) return;
    jack_client_t* c = client_;
    client_ = nullptr;
    // What we made stays in the record, for the next client to part.
    thru_.clear();
    signals_.Disarm();
    idle_inputs_.clear();
    idle_outputs_.clear();
    retired_.push_back(live_.exchange(nullptr));
    if (CloseClient(c)) {
        rt_client_ = nullptr;
        FreeRetired();
    } else {
        abandoned_ = c;
        // Its process thread may yet run, but sees no ports from its next
        // cycle on; the ports stay as they are until this one is over.
        if (!Quiesce()) return;
    }
    // Dead already (no client, then another generation); this only keeps
    // the pointers from looking usable.
    for (auto& [h, in] : inputs_) in->port = nullptr;
    for (auto& [h, out] : outputs_) out->port = nullptr;
}

bool Jack::Alive(const Port& p) const {
    return client_ && !lost_.load() && p.generation == generation_ && p.port;
}

std::vector<std::string> Jack::Devices(unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!ports) return names;
    for (const char** p = ports; *p; ++p) {
        if (std::strncmp(*p, prefix_.c_str(), prefix_.size()) != 0) names.emplace_back(*p);
    }
    jack_free(ports);
    std::sort(names.begin(), names.end(), ByNumberedName);
    return names;
}

jack_port_t* Jack::TakePort(std::vector<jack_port_t*>& idle, const std::string& name,
                            unsigned long flags) {
    if (idle.empty()) {
        return Ask([c = client_, name, flags] {
                   return jack_port_register(c, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
               }).value_or(nullptr);
    }
    jack_port_t* port = idle.back();
    idle.pop_back();
    return port;
}

std::optional<int> Jack::Join(const std::string& source, const std::string& sink) {
    return Ask([c = client_, source, sink] { return jack_connect(c, source.c_str(), sink.c_str()); });
}

std::optional<int> Jack::Unjoin(const std::string& source, const std::string& sink) {
    return Ask([c = client_, source, sink] { return jack_disconnect(c, source.c_str(), sink.c_str()); });
}

void Jack::GivePort(std::vector<jack_port_t*>& idle, jack_port_t* port) {
    if (Ask([c = client_, port] { return jack_port_disconnect(c, port); })) idle.push_back(port);
}

void Jack::AtExit() {
    {
        std::lock_guard lock(mu_);
        exiting_ = true;
        // Connections between other clients' ports outlive our client;
        // the ones we made go with the program, as its handles do.
        PartAll();
        thru_.clear();
        signals_.Disarm();
        if (client_ && CloseClient(client_)) {
            client_ = nullptr;
            rt_client_ = nullptr;
            delete live_.exchange(nullptr);
        }
    }
    delivery_.Stop();
}

}  // namespace yav::jack
