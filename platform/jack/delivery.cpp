// The delivery thread: empties the inputs' queues and runs their callbacks,
// off the real-time thread.
//
// Locking: the thread's own mutex guards only the list of inputs it serves,
// and is held just to copy that list. Each callback runs with its input's
// gate held; stopping and closing an input take the gate, so when they
// return no callback of that input runs or will run. A callback that stops
// or closes its own input already holds the gate (see Gate). A gate is never
// taken with the API mutex held, nor the API mutex while a callback runs; the
// list's mutex may be taken under the API mutex, and nothing is taken under it.
#include <cerrno>

#include "layer.h"

namespace yav::jack {
namespace {

// The input whose callback this thread is running, if any.
thread_local Input* tl_delivering = nullptr;

}  // namespace

Delivery::Delivery() { sem_init(&wake_, 0, 0); }

void Delivery::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
}

void Delivery::Wake() { sem_post(&wake_); }

void Delivery::Serve(std::shared_ptr<InputList> inputs) {
    std::lock_guard lock(mu_);
    inputs_ = std::move(inputs);
}

void Delivery::Stop() {
    quit_.store(true);
    sem_post(&wake_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void Delivery::Loop() {
    while (!quit_.load()) {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        std::shared_ptr<InputList> list;
        {
            std::lock_guard lock(mu_);
            list = inputs_;
        }
        if (!list) continue;
        for (auto& in : *list) Deliver(*in);
    }
}

void Delivery::Deliver(Input& in) {
    InRecord r;
    while (in.queue.Pop(r)) {
        std::lock_guard lock(in.gate);
        if (in.closed || r.run != in.run.load() || !in.callback) continue;
        const DWORD ms =
            r.usecs > in.start_usecs ? static_cast<DWORD>((r.usecs - in.start_usecs) / 1000) : 0;
        tl_delivering = &in;
        in.callback(reinterpret_cast<HMIDIIN>(in.handle), MIM_DATA, in.instance, r.message, ms);
        tl_delivering = nullptr;
    }
}

std::unique_lock<std::mutex> Delivery::Gate(Input& in) {
    if (tl_delivering == &in) return {};
    return std::unique_lock(in.gate);
}

}  // namespace yav::jack
