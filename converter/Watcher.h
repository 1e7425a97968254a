// The folder trees the watch mode of vantorel-convert waits on: one inotify
// instance over every folder the batch form's walk would take, told which
// files are complete (closed by their writer or renamed into place) and
// which folders appeared. No threads, no timers: the caller blocks on fd().
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct inotify_event;

namespace vt::watch {

// A path below one of the trees given, with the tree's root (as given, no
// trailing "/"), so that --parents can keep the part below it.
struct TreePath {
    std::string path;
    std::string root;
};

// What one read of the queue brought.
struct Changes {
    // Files the walk would take, in the order of their events: complete
    // (closed after writing, renamed or linked in), or written to (being
    // written until the next complete event of the same file).
    struct FileEvent {
        TreePath file;
        bool complete = true;
    };
    std::vector<FileEvent> files;
    std::vector<TreePath> newFolders;  // folders that appeared: their trees are watched now,
                                       // and files written before that were not seen
    std::vector<std::string> rootsGone;
    bool overflow = false;      // the kernel dropped events: rescan everything
    bool limitReached = false;  // a folder could not be watched (watch limit)
};

class TreeWatcher {
public:
    // pattern: the walk's file pattern ("*.tga"); follow: descend into
    // linked folders found in a tree (a root given is always taken).
    TreeWatcher(std::string pattern, bool follow);
    ~TreeWatcher();
    TreeWatcher(const TreeWatcher&) = delete;
    TreeWatcher& operator=(const TreeWatcher&) = delete;

    // Opens the inotify instance; false with errno's text in error.
    bool open(std::string& error);
    int fd() const { return fd_; }

    // Watches root and every folder below it the walk descends into. Folders
    // already watched keep their watch, so this is also how a tree is
    // re-read after an overflow. A folder that hits the watch limit sets
    // changes.limitReached and stays unwatched until the next call.
    void watchTree(const std::string& root, Changes& changes);

    // watchTree again for every root: after an overflow, or to retry the
    // folders the watch limit left out.
    void rewatchAll(Changes& changes);

    // Reads every event queued now (never blocks) into changes.
    void readEvents(Changes& changes);

    // True while some folder could not be watched for the watch limit.
    bool incomplete() const { return incomplete_; }
    std::size_t folderCount() const { return byWd_.size(); }
    const std::vector<std::string>& roots() const { return roots_; }

    // True for a file name the walk would take from a folder.
    bool takesFileName(const std::string& name) const;

private:
    struct Folder {
        std::string path;  // no trailing "/"
        std::string root;
    };
    void watchFolders(const std::string& top, const std::string& root, bool isRoot, Changes& changes);
    bool addWatch(const std::string& path, const std::string& root, bool isRoot, Changes& changes);
    void forget(int wd);
    void forgetTree(const std::string& path);
    void rootGone(const std::string& root, Changes& changes);
    bool takesFolder(const std::string& path, const std::string& name) const;
    void take(const ::inotify_event& e, Changes& changes);

    std::string pattern_;
    bool follow_;
    int fd_ = -1;
    bool incomplete_ = false;
    std::vector<std::string> roots_;
    std::map<int, Folder> byWd_;
    std::map<std::string, int> byPath_;
};

}  // namespace vt::watch
