// SPDX-License-Identifier: MIT
#include "connection_record.h"
#include "tell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace yav::jack {

RecordStepHook record_step_hook = nullptr;

namespace {

// Far more than any set of connections a program makes; a larger file is
// not ours to believe, and is read only this far.
constexpr size_t kMostBytes = 1 << 20;

void Step(const char* name) {
    if (record_step_hook) record_step_hook(name);
}

// The start time of a process in clock ticks since boot, 0 when it is gone
// (a zombie has ended: only its parent's wait is missing).
unsigned long long StartTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; the fields after it
    // start behind the last ')', with field 3, the state. The start time is
    // field 22.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    if (!(fields >> state) || state == "Z" || state == "X") return 0;
    std::string field;
    for (int i = 4; i < 22 && fields >> field; ++i) {
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

std::string RuntimeFolder() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
    // Without one (a system service, a bare container), a folder of our own.
    const std::string dir = "/tmp/yav-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
    return dir;
}

// Digits only: stoul would take a sign.
bool Length(const std::string& word, size_t& n) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos ||
        word.size() > 18)
        return false;
    n = std::stoul(word);
    return true;
}

// One line an entry: pid, start time, "i" (intended) or "c" (made), "s" and
// the server instance, the two names' lengths, the names. Lines without the
// state are made ones, lines without the instance of an unknown one.
bool Parse(const std::string& line, long& pid, unsigned long long& start, bool& confirmed,
           std::string& server, Connection& c) {
    std::istringstream in(line);
    std::string third;
    if (!(in >> pid >> start >> third)) return false;
    confirmed = third != "i";
    size_t a = 0, b = 0;
    if (third == "i" || third == "c") {
        std::string word;
        if (!(in >> word)) return false;
        if (word[0] == 's') {
            server = word.substr(1);
            if (!(in >> word)) return false;
        }
        if (!Length(word, a)) return false;
    } else if (!Length(third, a)) {
        return false;
    }
    if (!(in >> b) || in.get() != ' ') return false;
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked without adding, which a hostile length could wrap round.
    if (a > rest.size() || b != rest.size() - a) return false;
    c = {rest.substr(0, a), rest.substr(a)};
    return true;
}

// Why a file we opened is not one to trust, or empty when it is. (A lock
// file another process removed since we opened it has no link left.)
std::string Untrusted(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a plain file";
    if (st.st_uid != getuid()) return "owned by another user";
    if (st.st_nlink > 1) return "more than one link to it";
    return {};
}

bool WriteAll(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Holds the lock file's flock while it lives. A holder that empties the
// record removes the lock file too, so one who waited on that file looks
// again: the lock counts only while the path still names the file locked.
class Lock {
public:
    explicit Lock(const std::string& path) : path_(path) {
        for (;;) {
            fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
            if (fd_ < 0) {
                why_ = errno == ELOOP ? "its lock file is a symbolic link" : std::strerror(errno);
                return;
            }
            if (why_ = Untrusted(fd_); !why_.empty()) {
                why_ = "its lock file: " + why_;
                return;
            }
            int r;
            while ((r = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (r != 0) {
                why_ = std::strerror(errno);
                return;
            }
            struct stat held {
            }, now{};
            if (fstat(fd_, &held) == 0 && lstat(path_.c_str(), &now) == 0 &&
                held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
                return;
            }
            close(fd_);
        }
    }
    ~Lock() {
        if (fd_ >= 0) close(fd_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool Held() const { return why_.empty(); }
    const std::string& Why() const { return why_; }
    // Removes the lock file; the lock is held until this object goes.
    void RemoveFile() { unlink(path_.c_str()); }

private:
    std::string path_;
    int fd_ = -1;
    std::string why_;
};

}  // namespace

std::string ServerInstance(long socket_pid) {
    const unsigned long long start = socket_pid > 0 ? StartTime(socket_pid) : 0;
    if (start == 0) return {};
    return std::to_string(socket_pid) + '.' + std::to_string(start);
}

void ConnectionRecord::UseServer(const std::string& instance) {
    server_ = instance;
    const std::string folder = RuntimeFolder();
    if (folder.empty()) {
        path_.clear();
        return;
    }
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    std::string server = env && *env ? env : "default";
    std::replace(server.begin(), server.end(), '/', '_');
    path_ = folder + "/yav-jack-" + server + ".connections";
}

void ConnectionRecord::Refuse(const std::string& why) {
    if (refused_ == path_) return;
    refused_ = path_;
    Tell(
        "cannot use the connection record %s (%s); connections left by programs that were "
        "killed on this server are not removed",
        path_.c_str(), why.c_str());
}

bool ConnectionRecord::Read(std::vector<Entry>& entries, bool& existed) {
    std::string text;
    // Not following a link; not waiting on a FIFO.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    existed = fd >= 0;
    if (fd < 0 && errno != ENOENT) {
        Refuse(errno == ELOOP ? "a symbolic link" : std::strerror(errno));
        return false;
    }
    if (fd >= 0) {
        const std::string why = Untrusted(fd);
        if (!why.empty()) {
            close(fd);
            Refuse(why);
            return false;
        }
        char buf[4096];
        for (ssize_t n; text.size() < kMostBytes && (n = read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        Entry e{};
        if (Parse(line, e.pid, e.start, e.confirmed, e.server, e.connection))
            entries.push_back(std::move(e));
    }
    return true;
}

std::string ConnectionRecord::Format(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& e : entries) {
        const auto& [source, sink] = e.connection;
        out += std::to_string(e.pid) + ' ' + std::to_string(e.start) + ' ' +
               (e.confirmed ? 'c' : 'i') + (e.server.empty() ? "" : " s" + e.server) + ' ' +
               std::to_string(source.size()) + ' ' + std::to_string(sink.size()) + ' ' + source +
               sink + '\n';
    }
    return out;
}

void ConnectionRecord::Replace(const std::string& text) {
    // A file of our own making: whatever a killed writer left at this name
    // (or someone planted there) is never written through.
    const std::string fresh = path_ + ".new";
    unlink(fresh.c_str());
    const int nfd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (nfd < 0) return Refuse(std::strerror(errno));
    Step("created");
    const size_t half = text.size() / 2;
    bool ok = WriteAll(nfd, text.data(), half);
    Step("half-written");
    ok = ok && WriteAll(nfd, text.data() + half, text.size() - half);
    const int write_error = errno;
    // No fsync: the rename alone covers a killed writer, and a machine that
    // goes down takes the server and all its connections with it.
    close(nfd);
    if (!ok) {
        unlink(fresh.c_str());
        return Refuse(std::strerror(write_error));
    }
    Step("written");
    if (rename(fresh.c_str(), path_.c_str()) != 0) {
        const int e = errno;
        unlink(fresh.c_str());
        return Refuse(std::strerror(e));
    }
    Step("renamed");
}

template <class EditFn>
void ConnectionRecord::Edit(EditFn&& edit) {
    if (path_.empty() || refused_ == path_) return;
    Lock lock(path_ + ".lock");
    if (!lock.Held()) return Refuse(lock.Why());
    Step("locked");
    std::vector<Entry> entries;
    bool existed = false;
    if (!Read(entries, existed)) return;
    Step("read");
    const bool changed = edit(entries);
    if (entries.empty()) {
        // Nothing left, or nothing there: neither file stays behind.
        if (existed) {
            if (unlink(path_.c_str()) != 0 && errno != ENOENT) return Refuse(std::strerror(errno));
            Step("removed");
        }
        lock.RemoveFile();
        return;
    }
    if (changed) Replace(Format(entries));
}

void ConnectionRecord::Intend(const Connection& c) {
    const long pid = getpid();
    const unsigned long long start = StartTime(pid);
    Edit([&](std::vector<Entry>& entries) {
        entries.push_back({pid, start, false, server_, c});
        return true;
    });
}

void ConnectionRecord::Add(const Connection& c) {
    const long pid = getpid();
    const unsigned long long start = StartTime(pid);
    Edit([&](std::vector<Entry>& entries) {
        entries.push_back({pid, start, true, server_, c});
        return true;
    });
}

void ConnectionRecord::Confirm(const Connection& c) {
    const long pid = getpid();
    Edit([&](std::vector<Entry>& entries) {
        for (Entry& e : entries) {
            if (e.pid == pid && !e.confirmed && e.connection == c) {
                e.confirmed = true;
                return true;
            }
        }
        return false;
    });
}

void ConnectionRecord::Remove(const Connection& c) {
    const long pid = getpid();
    Edit([&](std::vector<Entry>& entries) {
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.pid == pid && e.connection == c;
        });
        if (it == entries.end()) return false;
        entries.erase(it);
        return true;
    });
}

std::vector<Connection> ConnectionRecord::TakeStale() {
    const long self = getpid();
    std::vector<Connection> stale;
    Edit([&](std::vector<Entry>& entries) {
        const size_t before = entries.size();
        std::erase_if(entries, [&](const Entry& e) {
            // Went with its server: whatever joins those ports now is not its.
            if (!server_.empty() && !e.server.empty() && e.server != server_) return true;
            const bool gone = e.pid == self || e.start == 0 || StartTime(e.pid) != e.start;
            if (gone) stale.push_back(e.connection);
            return gone;
        });
        return entries.size() != before;
    });
    return stale;
}

}  // namespace yav::jack
