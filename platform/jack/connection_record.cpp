#include "connection_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace yav::jack {
namespace {

// Far more than any set of connections a program makes; a larger file is
// not ours to believe, and is read only this far.
constexpr size_t kMostBytes = 1 << 20;

// The start time of a process in clock ticks since boot, 0 when it is gone.
unsigned long long StartTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; the fields after it
    // start behind the last ')', with field 3. The start time is field 22.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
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

// One line an entry: pid, start time, the two names' lengths, the names.
bool Parse(const std::string& line, long& pid, unsigned long long& start, Connection& c) {
    std::istringstream in(line);
    size_t a = 0, b = 0;
    if (!(in >> pid >> start >> a >> b) || in.get() != ' ') return false;
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked without adding, which a hostile length could wrap round.
    if (a > rest.size() || b != rest.size() - a) return false;
    c = {rest.substr(0, a), rest.substr(a)};
    return true;
}

}  // namespace

void ConnectionRecord::UseServer() {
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

template <class EditFn>
void ConnectionRecord::Edit(EditFn&& edit) {
    if (path_.empty()) return;
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // Only a plain file of our own: reading a FIFO would wait for ever.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
        flock(fd, LOCK_EX) == 0) {
        std::string text;
        char buf[4096];
        for (ssize_t n; text.size() < kMostBytes && (n = read(fd, buf, sizeof buf)) > 0;) {
            text.append(buf, static_cast<size_t>(n));
        }
        std::vector<Entry> entries;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            Entry e{};
            if (Parse(line, e.pid, e.start, e.connection)) entries.push_back(std::move(e));
        }
        if (edit(entries)) {
            std::string out;
            for (const Entry& e : entries) {
                const auto& [source, sink] = e.connection;
                out += std::to_string(e.pid) + ' ' + std::to_string(e.start) + ' ' +
                       std::to_string(source.size()) + ' ' + std::to_string(sink.size()) + ' ' +
                       source + sink + '\n';
            }
            if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
                for (size_t done = 0; done < out.size();) {
                    const ssize_t n = write(fd, out.data() + done, out.size() - done);
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
            }
        }
    }
    close(fd);
}

void ConnectionRecord::Add(const Connection& c) {
    const long pid = getpid();
    const unsigned long long start = StartTime(pid);
    Edit([&](std::vector<Entry>& entries) {
        entries.push_back({pid, start, c});
        return true;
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
            const bool gone = e.pid == self || e.start == 0 || StartTime(e.pid) != e.start;
            if (gone) stale.push_back(e.connection);
            return gone;
        });
        return entries.size() != before;
    });
    return stale;
}

}  // namespace yav::jack
