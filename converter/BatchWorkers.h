// The worker run of the batch form: threads that take items from a source,
// convert each as the single form would, within a memory budget, and report
// each outcome. The source is a fixed list (the batch form) or a queue fed
// while the run goes on (files that appear over time).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "BatchOptions.h"
#include "BatchPlan.h"
#include "BatchReport.h"
#include "Convert.h"

namespace vt::batch {

// Hands out the items to convert, to any number of workers at once.
class ItemSource {
public:
    virtual ~ItemSource() = default;
    // Moves the next item into item; false when there are no more (or, for a
    // source that waits, once stop() was called).
    virtual bool take(Item& item) = 0;
    // Makes every take() waiting for items, and every later one, return false.
    virtual void stop() {}
    // Whether take() may wait for items that are still to come.
    virtual bool mayWait() const { return false; }
    // The items known so far, taken or not (the progress bar's total).
    virtual std::size_t known() const = 0;
    // Whether item is converted only when its JPEG is missing or older than
    // it, whatever -u says (a source that decides per file).
    virtual bool onlyWhenOutOfDate(const Item&) const { return false; }
    // Called by the worker with item's outcome before it is reported; false
    // when it is not to be reported (nor counted).
    virtual bool settle(const Item&, Outcome&) { return true; }
};

// A fixed list: take() never waits.
class ItemList final : public ItemSource {
public:
    explicit ItemList(std::vector<Item> items) : items_(std::move(items)) {}
    bool take(Item& item) override {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= items_.size()) return false;
        item = std::move(items_[i]);
        return true;
    }
    std::size_t known() const override { return items_.size(); }

private:
    std::vector<Item> items_;
    std::atomic<std::size_t> next_{0};
};

class BatchRun {
public:
    // budget bounds the bytes of the images in flight together (0: no bound).
    // inputs, when given, are the run's inputs by identity: no output is
    // ever written over one of them.
    BatchRun(const BatchOptions& o, ItemSource& source, BatchReport& report, std::uint64_t budget,
             const InputIds* inputs = nullptr);

    // Runs threads workers until the source ends or a stop signal arrives,
    // writes the summary and returns the exit code.
    int execute(unsigned threads);

    // Ends the run as a stop signal does (files in flight finish); for a
    // caller that takes the signals itself.
    void stop();

private:
    class Gate;
    void work();
    Outcome convert(std::unique_ptr<vt::convert::Converter>& converter, const vt::convert::Options& options,
                    const Item& item);
    // Admission against the memory budget; alone waits until no other file
    // is in flight and keeps new ones out until release.
    bool admit(std::uint64_t need, bool alone);
    void release(std::uint64_t need, bool alone);
    void finish(const Item& item, Outcome out);

    const BatchOptions& o_;
    ItemSource& source_;
    BatchReport& report_;
    std::uint64_t budget_;
    unsigned threads_ = 1;

    const InputIds* inputs_;

    mutable std::mutex mutex_;
    std::condition_variable doneCv_, budgetCv_;
    int budgetWaiters_ = 0;
    std::uint64_t inFlight_ = 0;
    std::size_t filesInFlight_ = 0;
    bool alone_ = false;

    // The files this run has created, by identity, with their inputs: the
    // check of an output name and its taking are one step under namesMutex_.
    std::mutex namesMutex_;
    std::map<FileId, std::string> created_;
    Tally tally_;
    std::size_t finishedWorkers_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;  // stop() was called
};

}  // namespace vt::batch
