// SPDX-License-Identifier: MIT
#include "jack_server.h"

#include <jack/jack.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "eventually.h"

namespace yav::test {
namespace {

void Quiet(const char*) {}

jack_client_t* OpenClient(const std::string& server, const char* name) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    return jack_client_open(name, static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                            &status, server.c_str());
}

// jack2 keeps its servers' registry, semaphores, sockets and metadata
// database in /dev/shm, and a jackd that ends cleanly deletes that database
// while other clients and servers there use it: one that opens it just then
// can leave it so that every later JACK process in that /dev/shm dies of a
// bus error opening it. So a test that runs servers of its own takes, when it
// may (as root), a /dev/shm of its own, for itself and what it starts. This
// runs before main: threads made afterwards share the mounts of the thread
// that makes them, and the sanitizers' own threads need none. A program this
// one starts that links these helpers too (a benchmark's child, say) keeps
// this one's, where its servers are: it finds the mark in its environment.
bool TakePrivateShm() {
    static const char* const kMark = "YAV_TEST_SHM_OF";
    if (!TestsOwnServer() || geteuid() != 0 || std::getenv(kMark) != nullptr) return false;
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Private first, so that the new mount stays out of the parent's view.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("yav-test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return false;
    setenv(kMark, std::to_string(getpid()).c_str(), 1);
    return true;
}
const bool private_shm = TakePrivateShm();

// The /dev/shm that jack2's registry lives in, as its device number (and,
// when it is this process's own, the process id, as a device number is
// reused once its mount is gone): its servers' names differ from other
// mounts', so that what is kept per server name outside /dev/shm (the
// toolkit's connection record) is not shared.
std::string ShmTag() {
    struct stat st {};
    if (stat("/dev/shm", &st) != 0) return "0";
    char tag[48];
    if (private_shm) {
        std::snprintf(tag, sizeof tag, "%llxp%ld", static_cast<unsigned long long>(st.st_dev),
                      static_cast<long>(getpid()));
    } else {
        std::snprintf(tag, sizeof tag, "%llx", static_cast<unsigned long long>(st.st_dev));
    }
    return tag;
}

// Client names carry the process id: jack2 names a client's socket after the
// client and the user, not the server, so clients of one name on two servers
// (tests side by side) would take each other's socket.
std::string OwnClientName(const char* base) { return base + ("-" + std::to_string(getpid())); }

// jackd -R runs for a user who may not schedule threads in real time, and
// its clients then lose it one by one: for them there is no real-time server.
bool MayScheduleRealtime(int priority) {
    bool may = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = priority;
        may = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return may;
}

}  // namespace

bool JackServerAnswers(const std::string& name) {
    jack_client_t* c = OpenClient(name, OwnClientName("yav-probe").c_str());
    if (!c) return false;
    jack_client_close(c);
    return true;
}

bool TestsOwnServer() {
    const char* running = std::getenv("YAV_TEST_JACK_SERVER");
    return !running || !*running;
}

JackServer::~JackServer() { Stop(); }

bool JackServer::Start(const Options& options) {
    if (process_.Pid() > 0 || running_) return false;
    options_ = options;
    refusal_.clear();

    if (!env_set_) {
        const char* old = std::getenv("JACK_DEFAULT_SERVER");
        had_env_ = old != nullptr;
        saved_env_ = old ? old : "";
        env_set_ = true;
    }
    if (!TestsOwnServer()) {
        name_ = std::getenv("YAV_TEST_JACK_SERVER");
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        // PipeWire's JACK takes its cycle length from here.
        const std::string quantum =
            std::to_string(options.period) + "/" + std::to_string(options.rate);
        setenv("PIPEWIRE_QUANTUM", quantum.c_str(), 0);
        if (!Eventually([&] { return JackServerAnswers(name_); }, options.start_timeout,
                        std::chrono::milliseconds(20)))
            return false;
        running_ = true;
        return true;
    }
    if (options.realtime_priority > 0 && !MayScheduleRealtime(options.realtime_priority)) {
        refusal_ = "this user may not schedule threads in real time (at priority " +
                   std::to_string(options.realtime_priority) + ")\n";
        return false;
    }
    // The dummy driver reserves no audio device; without this jackd may ask
    // a session bus for one.
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    // Names come from a small set, tried in turn: one whose server died
    // without ending cleanly is taken over (and its registry place freed)
    // by the next start, instead of staying taken for good.
    const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (int k = 0; k < 8 && std::chrono::steady_clock::now() < deadline; ++k) {
            const std::string name =
                "yav-test-" + std::to_string(getuid()) + "-" + ShmTag() + "-" + std::to_string(k);
            // A name is ours while we hold its lock; the kernel drops the
            // lock when we end, however we end. Until then name_ stays
            // empty: Stop cleans up after a name only while it holds it.
            // The lock lives beside the registry it guards, in /dev/shm: a
            // private /dev/shm (a CI lane's) has its own eight names.
            const std::string lock_path = "/dev/shm/" + name + ".lock";
            const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                close(fd);
                continue;
            }
            // A server still answering under the name outlived the test that
            // held it (it ends on that test's death, but not at once): a second
            // jackd of that name would fail, so the next name is tried.
            if (JackServerAnswers(name)) {
                close(fd);
                continue;
            }
            lock_fd_ = fd;
            name_ = name;
            log_path_ = "/dev/shm/" + name_ + ".log";
            std::remove(log_path_.c_str());
            setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
            if (!Launch()) return false;
            while (std::chrono::steady_clock::now() < deadline) {
                if (!process_.Running()) break;
                if (JackServerAnswers(name_)) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            process_.Stop();
            close(lock_fd_);
            lock_fd_ = -1;
            name_.clear();
            // Only a full registry ("Too many servers", "too many servers") or
            // a server of that name that is still ending is worth another try.
            const std::string log = Log();
            if (log.find("oo many servers") == std::string::npos &&
                log.find("server already active") == std::string::npos)
                return false;
        }
        // Every name in use, or every registry place taken: wait for one.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

bool JackServer::Restart() {
    if (!TestsOwnServer() || process_.Running() || name_.empty() || observer_) return false;
    if (!Launch()) return false;
    const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
    while (std::chrono::steady_clock::now() < deadline && process_.Running()) {
        if (JackServerAnswers(name_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool JackServer::Launch() {
    ChildProcess::Options o;
    o.log_path = log_path_;
    std::vector<std::string> argv = {"jackd", "-n", name_};
    if (options_.realtime_priority > 0) {
        argv.insert(argv.end(), {"-R", "-P", std::to_string(options_.realtime_priority)});
    } else {
        // No real-time scheduling, which a test machine seldom grants.
        argv.push_back("-r");
    }
    argv.insert(argv.end(), {"-d", "dummy", "-r", std::to_string(options_.rate), "-p",
                             std::to_string(options_.period)});
    return process_.Start(argv, o);
}

void JackServer::Stop() {
    const bool was_running = process_.Running();
    if (observer_) {
        // jack2's jack_client_close cancels the client's notification thread
        // wherever it is: cancelled while it handles a notification (a client
        // that has just gone, say), it keeps a lock that the close then waits
        // for for ever. So our own server ends first; the thread reads what
        // is left, is told the server has gone and ends of itself, and the
        // close cancels nothing.
        if (!running_ && was_running) {
            process_.Stop();
            Eventually([&] { return observer_gone_.load(); }, std::chrono::seconds(10),
                       std::chrono::milliseconds(5));
        }
        // A server that died before leaves nothing to close politely.
        if (running_ || (was_running && observer_gone_.load())) jack_client_close(observer_);
        observer_ = nullptr;
    }
    running_ = false;
    process_.Stop();
    const int status = process_.ExitStatus();
    // Only under the name's lock: without it the name may be another test's.
    if (lock_fd_ >= 0 && !was_running && status != -1 && WIFSIGNALED(status) &&
        WTERMSIG(status) == SIGKILL) {
        // Killed: its registry place and semaphores stay behind until a
        // server of the same name ends cleanly.
        if (Launch()) {
            for (int i = 0; i < 250 && !JackServerAnswers(name_) && process_.Running(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            process_.Stop();
        }
    }
    if (!process_.Running()) RemoveSemaphores();
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
    if (env_set_) {
        if (had_env_) {
            setenv("JACK_DEFAULT_SERVER", saved_env_.c_str(), 1);
        } else {
            unsetenv("JACK_DEFAULT_SERVER");
        }
        env_set_ = false;
    }
}

void JackServer::RemoveSemaphores() {
    // jackd leaves a named semaphore per client behind. They are removed
    // only while this holds the name's lock, when no other server runs
    // under that name.
    if (!TestsOwnServer() || name_.empty() || lock_fd_ < 0) return;
    const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + name_ + "_";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            std::filesystem::remove(entry.path(), ec);
    }
}

std::string JackServer::Log() const {
    std::ifstream in(log_path_);
    std::stringstream s;
    s << refusal_ << in.rdbuf();
    return s.str();
}

jack_client_t* JackServer::Observer() {
    if (!observer_) {
        observer_gone_ = false;
        observer_ = OpenClient(name_, OwnClientName("yav-observer").c_str());
        if (observer_) {
            jack_on_shutdown(
                observer_, [](void* gone) { static_cast<std::atomic<bool>*>(gone)->store(true); },
                &observer_gone_);
        }
    }
    return observer_;
}

std::vector<std::string> JackServer::Ports(const std::string& type_pattern, unsigned long flags) {
    std::vector<std::string> out;
    jack_client_t* c = Observer();
    if (!c) return out;
    const char** ports = jack_get_ports(c, nullptr, type_pattern.c_str(), flags);
    if (!ports) return out;
    for (const char** p = ports; *p; ++p) out.emplace_back(*p);
    jack_free(ports);
    return out;
}

bool JackServer::HasPort(const std::string& full_name) {
    jack_client_t* c = Observer();
    return c && jack_port_by_name(c, full_name.c_str()) != nullptr;
}

bool JackServer::Connected(const std::string& source, const std::string& sink) {
    jack_client_t* c = Observer();
    if (!c) return false;
    jack_port_t* p = jack_port_by_name(c, source.c_str());
    return p && jack_port_connected_to(p, sink.c_str());
}

std::vector<std::string> JackServer::Connections(const std::string& port) {
    std::vector<std::string> names;
    jack_client_t* c = Observer();
    jack_port_t* p = c ? jack_port_by_name(c, port.c_str()) : nullptr;
    const char** all = p ? jack_port_get_all_connections(c, p) : nullptr;
    for (const char** n = all; n && *n; ++n) names.emplace_back(*n);
    if (all) jack_free(all);
    return names;
}

bool JackServer::Connect(const std::string& source, const std::string& sink) {
    jack_client_t* c = Observer();
    return c && jack_connect(c, source.c_str(), sink.c_str()) == 0;
}

bool JackServer::Disconnect(const std::string& source, const std::string& sink) {
    jack_client_t* c = Observer();
    return c && jack_disconnect(c, source.c_str(), sink.c_str()) == 0;
}

bool JackServer::WaitForPort(const std::string& full_name, std::chrono::milliseconds timeout,
                             bool present) {
    return Eventually([&] { return HasPort(full_name) == present; }, timeout,
                      std::chrono::milliseconds(10));
}

}  // namespace yav::test
