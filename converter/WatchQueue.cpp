#include "WatchQueue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "ExitCodes.h"

namespace vt::batch {
namespace {

// A failure this soon after the file's last change is checked again once
// this long after that change before it is reported.
constexpr double kSettleSeconds = 1.0;

}  // namespace

WatchQueue::WatchQueue(const BatchOptions& o) : o_(o) {
    std::error_code ec;
    cwd_ = std::filesystem::current_path(ec);
    if (ec) cwd_.clear();
}

Item WatchQueue::itemFor(const watch::TreePath& file) {
    Input in;
    in.path = file.path;
    // The folders between the root and the file, for --parents; a root "/"
    // has nothing before its first name but the slash.
    const std::size_t skip = file.root == "/" ? 1 : file.root.size() + 1;
    const std::string below = file.path.size() > skip ? file.path.substr(skip) : std::string();
    in.relFolder = folderPart(below);
    // One input alone cannot collide in a plan: its output is all it needs.
    // Collisions with other files of the watch are judged below and in take().
    Item item;
    item.input = in.path;
    item.output = outputFor(o_, in);
    if (const auto id = fileId(in.path)) inputIds_.emplace(*id, in.path);
    const std::filesystem::path out(item.output);
    const std::string key = (out.is_absolute() || cwd_.empty() ? out : cwd_ / out).lexically_normal().string();
    const auto [claim, fresh] = claims_.emplace(key, item.input);
    if (!fresh && claim->second != item.input) {
        const auto a = fileId(claim->second), b = fileId(item.input);
        if (!(a && b && *a == *b)) item.collidesWith = claim->second;
    }
    return item;
}

void WatchQueue::enqueue(const std::string& input, Entry fresh, bool fromWriter) {
    auto [it, isNew] = entries_.emplace(input, std::move(fresh));
    Entry& e = it->second;
    if (!isNew && e.deferred) {
        // Its writer came back: new content, judged afresh and at once.
        e.deferred = e.retried = false;
        std::erase(deferred_, input);
        e.outOfDateOnly = e.outOfDateOnly && !fromWriter;
        order_.push_back(input);
        cv_.notify_one();
        return;
    }
    if (!isNew) {
        if (fromWriter) {
            // What its writer completed is converted whatever its JPEG's age.
            e.outOfDateOnly = false;
            if (e.running) e.again = true;
        }
        return;  // queued already, or running and redone when it ends if need be
    }
    order_.push_back(input);
    cv_.notify_one();
}

void WatchQueue::writing(const std::string& input) {
    std::lock_guard lock(mutex_);
    writing_.insert(input);
    const auto it = entries_.find(input);
    if (it != entries_.end() && it->second.running) it->second.changed = true;
}

void WatchQueue::forgetWriting() {
    std::lock_guard lock(mutex_);
    writing_.clear();
}

void WatchQueue::completed(const watch::TreePath& file) {
    std::lock_guard lock(mutex_);
    writing_.erase(file.path);
    if (stopped_ || closed_) return;
    Item item = itemFor(file);
    Entry e;
    e.output = item.output;
    e.collidesWith = item.collidesWith;
    enqueue(item.input, std::move(e), true);
}

void WatchQueue::found(const watch::TreePath& file) {
    std::lock_guard lock(mutex_);
    if (stopped_ || closed_) return;
    Item item = itemFor(file);
    Entry e;
    e.output = item.output;
    e.collidesWith = item.collidesWith;
    e.outOfDateOnly = true;
    enqueue(item.input, std::move(e), false);
}

void WatchQueue::found(const Item& item) {
    std::lock_guard lock(mutex_);
    if (stopped_ || closed_) return;
    if (item.collidesWith.empty()) {
        const std::filesystem::path out(item.output);
        claims_.emplace((out.is_absolute() || cwd_.empty() ? out : cwd_ / out).lexically_normal().string(),
                        item.input);
    }
    Entry e;
    e.output = item.output;
    e.collidesWith = item.collidesWith;
    e.outOfDateOnly = true;
    e.reportSkip = true;
    enqueue(item.input, std::move(e), false);
}

void WatchQueue::knowInputs(const InputIds& ids) {
    std::lock_guard lock(mutex_);
    inputIds_.insert(ids.begin(), ids.end());
}

void WatchQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

void WatchQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

std::size_t WatchQueue::known() const {
    std::lock_guard lock(mutex_);
    return reported_;
}

bool WatchQueue::take(Item& item) {
    std::unique_lock lock(mutex_);
    while (true) {
        // Only a deferred file gives this wait a deadline.
        while (!stopped_ && order_.empty() && !(closed_ && deferred_.empty())) {
            if (deferred_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const std::string first = deferred_.front();
            const auto due = entries_.at(first).due;
            cv_.wait_until(lock, due);
            // Anything may have changed meanwhile: the entry is looked up again.
            if (std::chrono::steady_clock::now() >= due && !deferred_.empty() && deferred_.front() == first) {
                Entry& d = entries_.at(first);
                deferred_.pop_front();
                d.deferred = false;
                order_.push_back(first);
            }
        }
        if (stopped_ || order_.empty()) return false;
        const std::string input = std::move(order_.front());
        order_.pop_front();
        Entry& e = entries_.at(input);
        struct stat st {};
        if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // Gone (or replaced by something that is not a file) before its
            // turn: nothing to convert and nothing to say.
            entries_.erase(input);
            writing_.erase(input);
            continue;
        }
        const Snapshot now{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
        if (e.outOfDateOnly) {
            // A rescan finds what this run converted: unchanged, and its
            // JPEG still there, it is not done again (a file-system clock
            // too coarse to tell the JPEG newer would have it redone).
            const auto done = converted_.find(input);
            struct stat jpeg {};
            if (done != converted_.end() && done->second == now && ::stat(e.output.c_str(), &jpeg) == 0) {
                entries_.erase(input);
                continue;
            }
        }
        if (writing_.count(input)) {
            // Being written again: its writer's close brings it back.
            entries_.erase(input);
            continue;
        }
        e.running = true;
        e.changed = false;
        e.before = now;
        item = Item{};
        item.input = input;
        item.output = e.output;
        item.collidesWith = e.collidesWith;
        inputIds_.emplace(FileId{st.st_dev, st.st_ino}, input);
        struct stat out {};
        if (item.collidesWith.empty() && ::lstat(item.output.c_str(), &out) == 0) {
            // What is at the output is an input of this run (a TGA named .jpg
            // under -e '*'): it is never written over.
            const auto other = inputIds_.find(FileId{out.st_dev, out.st_ino});
            if (other != inputIds_.end() && other->second != input) {
                // Files come and go over a long watch, and a gone file's
                // number is given to the next new one: the input must still
                // be that file.
                if (fileId(other->second) == std::optional(other->first)) {
                    item.collidesWith = other->second;
                    item.outputIsInput = true;
                } else {
                    inputIds_.erase(other);
                }
            }
        }
        return true;
    }
}

bool WatchQueue::onlyWhenOutOfDate(const Item& item) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(item.input);
    return it != entries_.end() && it->second.outOfDateOnly;
}

bool WatchQueue::settle(const Item& item, Outcome& out) {
    if (catchUp_) catchUp_();
    std::unique_lock lock(mutex_);
    const auto it = entries_.find(item.input);
    if (it == entries_.end()) return true;
    Entry& e = it->second;
    e.running = false;
    bool report = true;
    struct stat st {};
    if (::stat(item.input.c_str(), &st) != 0) {
        // Gone while it was read: a failure of a file that no longer exists
        // says nothing useful.
        if (out.status == Status::Failed) report = false;
    } else if (e.changed || e.again || !(Snapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim} == e.before)) {
        // Written again while it was read: this outcome is of content that
        // is gone. Its writer's close (or rename) brings the file back, so
        // nothing is said now; a JPEG made of it is remembered, so that it
        // does not outlive a failure of the final content.
        report = false;
        if (out.status == Status::Converted) {
            if (const auto id = fileId(item.output)) staleOutputs_[item.input] = *id;
        }
    } else if (const auto stale = staleOutputs_.find(item.input); stale != staleOutputs_.end()) {
        if (out.status == Status::Failed && fileId(item.output) == std::optional(stale->second))
            ::unlink(item.output.c_str());
        if (out.status != Status::Skipped) staleOutputs_.erase(stale);
    }
    if (out.status == Status::Skipped && !e.reportSkip) report = false;
    if (report && out.status == Status::Failed && !e.retried && !e.again && !stopped_ &&
        (out.exitCode == convert::kExitNotTga || out.exitCode == convert::kExitCorrupt ||
         out.exitCode == convert::kExitInputUnreadable)) {
        // A file cut short or empty an instant after a change may be one
        // whose writer opened it again and was held up before the kernel
        // told of it. It is tried once more a moment later; its writer's
        // close, if one comes meanwhile, takes it up at once instead.
        const timespec m = st.st_mtim;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const double age = double(now.tv_sec - m.tv_sec) + double(now.tv_nsec - m.tv_nsec) / 1e9;
        if (age < kSettleSeconds) {
            e.deferred = e.retried = true;
            e.due = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(long((kSettleSeconds - std::max(age, 0.0)) * 1000) + 1);
            deferred_.push_back(item.input);
            lock.unlock();
            cv_.notify_all();
            return false;
        }
    }
    e.retried = false;
    if (report && out.status == Status::Converted) converted_[item.input] = e.before;
    if (e.again && !stopped_) {
        e.again = false;
        e.outOfDateOnly = false;
        e.reportSkip = false;
        order_.push_back(item.input);
        lock.unlock();
        cv_.notify_one();
        lock.lock();
    } else {
        entries_.erase(it);
    }
    if (report) ++reported_;
    return report;
}

}  // namespace vt::batch
