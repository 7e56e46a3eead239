// SPDX-License-Identifier: MIT
// The JACK client's life (client.h): opening, closing, the requests through
// it and the device lists.
//
// Locking: everything here runs with the API mutex held (the once-only
// notice too). Closing a client ends its process thread, so what that thread
// could see may be freed at once afterwards (the callers do).
#include <jack/midiport.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "device_names.h"
#include "client.h"
#include "connection_record.h"
#include "jack_library.h"
#include "layer.h"
#include "tell.h"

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
    const size_t limit = static_cast<size_t>(Libjack().client_name_size()) - 1;
    if (s.size() > limit) s.resize(limit);
    return s;
}

// The server as the user named it, for messages.
std::string ServerNamed() {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    if (server && *server) {
        return std::string("the JACK server \"") + server + "\" (JACK_DEFAULT_SERVER)";
    }
    return "the default JACK server";
}

// libjack is silenced, so without this a user would see empty lists and
// never learn why. Once per process.
void TellNoServer() {
    static bool told = false;
    if (told) return;
    told = true;
    Tell("%s; the MIDI device lists are empty", NoServerText().c_str());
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

Client::Client() {
    // The toolkit never prints, and neither do we: libjack's complaints
    // (no server, for one) would reach the user's console.
    Libjack().set_error_function(Quiet);
    Libjack().set_info_function(Quiet);
    requests_.SetStillThere(&ServerRuns);
}

bool Client::ShownName(unsigned long flags, UINT_PTR index, std::string& name) {
    Listing& l = Listed(flags);
    l.used = std::chrono::steady_clock::now();
    if (index >= l.shown.size() || l.gone[index]) return false;
    name = l.shown[index];
    return true;
}

void Client::List(unsigned long flags, bool have_client) {
    Listing& l = Listed(flags);
    const auto now_at = std::chrono::steady_clock::now();
    std::vector<std::string> now = have_client ? Devices(flags) : std::vector<std::string>{};
    std::vector<bool> gone(now.size(), false);
    // Without a server no index means anything any more: the list empties.
    if (l.read && have_client) {
        // Ports listed before keep their places and new ones follow, so that
        // a port another program registers moves no index this one holds; a
        // port that has gone keeps its place, refused, until the list rests
        // (kListRest), and takes it up again should it come back.
        const bool drop =
            now_at - l.used >= kListRest ||
            static_cast<size_t>(std::count(l.gone.begin(), l.gone.end(), true)) >= kMostGone;
        std::vector<std::string> kept;
        kept.reserve(l.ports.size() + now.size());
        gone.clear();
        std::vector<bool> taken(now.size(), false);
        for (const std::string& p : l.ports) {
            auto at = std::lower_bound(now.begin(), now.end(), p, ByNumberedName);
            const bool there = at != now.end() && *at == p;
            if (there) taken[static_cast<size_t>(at - now.begin())] = true;
            if (there || !drop) {
                kept.push_back(p);
                gone.push_back(!there);
            }
        }
        for (size_t i = 0; i < now.size(); ++i) {
            if (taken[i]) continue;
            kept.push_back(std::move(now[i]));
            gone.push_back(false);
        }
        now = std::move(kept);
    }
    l.read = true;
    l.used = now_at;
    l.ports = std::move(now);
    l.gone = std::move(gone);
    l.shown = ShownNames(l.ports, MAXPNAMELEN - 1);
}

MMRESULT Client::ListedPort(unsigned long flags, UINT id, std::string& port) {
    Listing& l = Listed(flags);
    l.used = std::chrono::steady_clock::now();
    if (id >= l.ports.size() || l.gone[id]) return MMSYSERR_BADDEVICEID;
    // Never another port in its place: only the one listed, if it is still there.
    jack_port_t* p = Libjack().port_by_name(client_, l.ports[id].c_str());
    if (!p || !(Libjack().port_flags(p) & flags) ||
        std::strcmp(Libjack().port_type(p), JACK_DEFAULT_MIDI_TYPE) != 0)
        return MMSYSERR_BADDEVICEID;
    port = l.ports[id];
    return MMSYSERR_NOERROR;
}

bool Client::OnProcessThread() const {
    return client_ && Libjack().client_thread_id(client_) == pthread_self();
}

bool Client::CloseAbandoned() {
    if (!Close(abandoned_)) return false;
    abandoned_ = nullptr;
    return true;
}

jack_client_t* Client::Open(JackProcessCallback process, JackInfoShutdownCallback shutdown,
                            void* arg) {
    const std::string name = ProgramName();
    auto opened = requests_.Run(
        [process, shutdown, arg, name]() -> jack_client_t* {
            jack_client_t* c = nullptr;
            // PipeWire's JACK fails an open when an object it binds to goes
            // away meanwhile (another client's port that comes and goes, say):
            // a server that is there is asked again, a few times.
            for (int attempt = 1; !c; ++attempt) {
                jack_status_t status{};
                c = Libjack().client_open(name.c_str(), JackNoStartServer, &status);
                if (c) break;
                const pid_t server = ServerProcess();
                if (attempt == 10 || server == 0) return nullptr;
                // A backlog full of others' opens: the server is there, busy.
                if (server < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
            }
            Libjack().set_process_callback(c, process, arg);
            Libjack().on_info_shutdown(c, shutdown, arg);
            if (Libjack().activate(c) != 0) {
                Libjack().client_close(c);
                return nullptr;
            }
            return c;
        },
        // Opened after we stopped waiting: nobody owns it.
        [](jack_client_t* c) {
            if (c) Libjack().client_close(c);
        });
    if (!opened || !*opened) {
        TellNoServer();
        return nullptr;
    }
    jack_client_t* c = *opened;
    client_ = c;
    ++generation_;
    prefix_ = std::string(Libjack().get_client_name(c)) + ':';
    server_instance_ = jack::ServerInstance(ServerProcess());
    // An event takes at least 8 bytes of a port buffer (its time, size and
    // data or their place), in jackd and in PipeWire's JACK alike: jackd's
    // 32 KiB buffer holds 2,727 three-byte events.
    const size_t bytes = Libjack().port_type_get_buffer_size(c, JACK_DEFAULT_MIDI_TYPE);
    buffer_events_ = std::max<size_t>(bytes / 8, 1024);
    // PipeWire's JACK passes a cycle's MIDI on as a control sequence in a
    // buffer of the same size, 24 bytes an event after a 16-byte header, and
    // silently loses the whole cycle's when it does not fit. Under jackd the
    // rule of half the buffer, at 12 bytes an event, stops just short of it.
    cycle_events_ = bytes > 16 + 24 ? (bytes - 16) / 24 : 1;
    return c;
}

void Client::TellGivenUp(const std::string& why) const {
    std::string reason = why;
    if (unanswered_ != std::chrono::steady_clock::duration::zero()) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(unanswered_).count();
        reason = "a request went unanswered for " + std::to_string(s) + " s";
    }
    if (reason.empty()) reason = "it stopped answering";
    Tell(
        "gave up its client of %s: %s; open MIDI devices answer errors until closed, and the "
        "next call reaches for the server again",
        ServerNamed().c_str(), reason.c_str());
}

bool Client::Replaced() const {
    if (server_instance_.empty()) return false;
    const std::string now = jack::ServerInstance(ServerProcess());
    return !now.empty() && now != server_instance_;
}

jack_client_t* Client::Release() {
    lost_.store(false);
    unanswered_ = {};
    jack_client_t* c = client_;
    client_ = nullptr;
    return c;
}

bool Client::Close(jack_client_t* c) {
    return requests_.Run([c] { return Libjack().client_close(c); }).has_value();
}

bool Client::CloseAtExit() {
    if (!client_ || !Close(client_)) return false;
    client_ = nullptr;
    return true;
}

bool Client::Alive(const Port& p) const {
    return client_ && !lost_.load() && p.generation == generation_ && p.port;
}

std::vector<std::string> Client::Devices(unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = Libjack().get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!ports) return names;
    for (const char** p = ports; *p; ++p) {
        if (std::strncmp(*p, prefix_.c_str(), prefix_.size()) != 0) names.emplace_back(*p);
    }
    Libjack().free(ports);
    std::sort(names.begin(), names.end(), ByNumberedName);
    return names;
}

bool Client::Exists(const std::string& port) const {
    return Libjack().port_by_name(client_, port.c_str()) != nullptr;
}

bool Client::Linked(const std::string& source, const std::string& sink) const {
    jack_port_t* port = Libjack().port_by_name(client_, source.c_str());
    return port && Libjack().port_connected_to(port, sink.c_str());
}

std::optional<int> Client::Join(const std::string& source, const std::string& sink) {
    return Ask(
        [c = client_, source, sink] { return Libjack().connect(c, source.c_str(), sink.c_str()); });
}

std::optional<int> Client::Unjoin(const std::string& source, const std::string& sink) {
    return Ask([c = client_, source, sink] {
        return Libjack().disconnect(c, source.c_str(), sink.c_str());
    });
}

bool Client::ServerGone() const { return Lost() || !ServerRuns(); }

jack_port_t* Client::Register(const std::string& name, unsigned long flags) {
    return Ask([c = client_, name, flags] {
               return Libjack().port_register(c, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
           })
        .value_or(nullptr);
}

bool Client::PartPort(jack_port_t* port) {
    return Ask([c = client_, port] { return Libjack().port_disconnect(c, port); }).has_value();
}

}  // namespace yav::jack
