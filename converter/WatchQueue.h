// The items of the watch mode: files found by a scan or completed by their
// writer, one entry per input file, so that a file is never converted by two
// workers at once, a file completed again while it converts is converted
// again afterwards (its JPEG ends as the one of its last content), and a
// file gone before its turn is passed over without a word.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "BatchOptions.h"
#include "BatchPlan.h"
#include "BatchWorkers.h"
#include "Watcher.h"

namespace vt::batch {

class WatchQueue final : public ItemSource {
public:
    explicit WatchQueue(const BatchOptions& o);

    // A file closed after writing or renamed into place: converted (again),
    // whatever the age of its JPEG.
    void completed(const watch::TreePath& file);
    // A file found by a scan: converted when its JPEG is missing or older
    // (the -u rules). An item of the start-up plan comes with its collision
    // already decided; an up-to-date one is then reported as skipped, while
    // a later rescan passes up-to-date files over without a word.
    void found(const Item& item);
    // The inputs of the start-up plan by identity (later ones are added as
    // they come): no output is ever written over one of them.
    void knowInputs(const InputIds& ids);
    void found(const watch::TreePath& file);
    // A file written to: until its writer closes it, it is not converted,
    // and a conversion of it under way is of content that is going.
    void writing(const std::string& input);
    // The kernel dropped events: which files are still being written is no
    // longer known (a close may be among those lost).
    void forgetWriting();

    // Called before an outcome is judged, so that every event the kernel
    // queued until then is known (a truncation an instant ago included).
    void setCatchUp(std::function<void()> catchUp) { catchUp_ = std::move(catchUp); }

    // No more files will come: take() ends once nothing is queued.
    void close();

    bool take(Item& item) override;
    void stop() override;
    bool mayWait() const override { return true; }
    std::size_t known() const override;
    bool onlyWhenOutOfDate(const Item& item) const override;
    bool settle(const Item& item, Outcome& out) override;

private:
    struct Snapshot {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        bool operator==(const Snapshot& s) const {
            return dev == s.dev && ino == s.ino && size == s.size && mtime.tv_sec == s.mtime.tv_sec &&
                   mtime.tv_nsec == s.mtime.tv_nsec;
        }
    };
    struct Entry {
        std::string output, collidesWith;
        bool running = false;
        bool again = false;         // completed again while it ran
        bool changed = false;       // written to while it ran
        bool deferred = false;      // failed just after a change: tried again shortly
        bool retried = false;       // this run is that second try
        std::chrono::steady_clock::time_point due;
        bool outOfDateOnly = false; // from a scan, not from its writer
        bool reportSkip = false;
        Snapshot before;
    };

    void enqueue(const std::string& input, Entry fresh, bool fromWriter);
    Item itemFor(const watch::TreePath& file);

    const BatchOptions& o_;
    std::filesystem::path cwd_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> order_;
    std::map<std::string, std::string> claims_;
    InputIds inputIds_;                            // every input seen, by identity     // output (absolute, normalised) -> its input
    std::map<std::string, FileId> staleOutputs_;    // input -> a JPEG made from content since replaced
    std::unordered_map<std::string, Snapshot> converted_;  // input -> what this run converted of it
    std::deque<std::string> deferred_;             // in the order they are due
    std::set<std::string> writing_;                // inputs written to since their last close
    std::function<void()> catchUp_;
    std::size_t reported_ = 0;
    bool closed_ = false, stopped_ = false;
};

}  // namespace vt::batch
