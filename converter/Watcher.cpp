#include "Watcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "DirSearch.h"

namespace vt::watch {
namespace {

// Folders: files that are complete (closed after writing, renamed in,
// linked in) or being written (a truncation or a write, until the close),
// folders that appear or leave, and the folder itself going.
constexpr std::uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

TreeWatcher::TreeWatcher(std::string pattern, bool follow) : pattern_(std::move(pattern)), follow_(follow) {}

TreeWatcher::~TreeWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

bool TreeWatcher::open(std::string& error) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error = errno == EMFILE ? "the limit of inotify instances (fs.inotify.max_user_instances) is reached"
                                : std::strerror(errno);
        return false;
    }
    return true;
}

bool TreeWatcher::takesFileName(const std::string& name) const {
    // Dot-files are left out as the walk leaves them out; that is also where
    // many writers keep a file they rename into place when done.
    if (name.empty() || name[0] == '~' || name[0] == '.') return false;
    return WildcardMatch(pattern_, name);
}

bool TreeWatcher::takesFolder(const std::string& path, const std::string& name) const {
    if (name.empty() || name[0] == '.') return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        if (!follow_ || ::stat(path.c_str(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode);
}

bool TreeWatcher::addWatch(const std::string& path, const std::string& root, bool isRoot, Changes& changes) {
    // A root given as a link is watched through it; inside a tree a link is
    // watched only when followed, and then the link's target is.
    std::uint32_t mask = kFolderMask;
    if (!isRoot && !follow_) mask |= IN_DONT_FOLLOW;
    const int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
    if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM) {
            incomplete_ = true;
            changes.limitReached = true;
        }
        return false;
    }
    // The kernel gives a folder one watch however it is reached: a folder
    // seen before under another name (a link back up the tree) is not
    // walked again.
    const auto [it, fresh] = byWd_.emplace(wd, Folder{path, root});
    if (!fresh) return it->second.path == path;
    byPath_[path] = wd;
    return true;
}

void TreeWatcher::watchFolders(const std::string& top, const std::string& root, bool isRoot, Changes& changes) {
    std::deque<std::string> todo;
    if (addWatch(top, root, isRoot, changes)) todo.push_back(top);
    while (!todo.empty()) {
        const std::string folder = std::move(todo.front());
        todo.pop_front();
        std::vector<std::string> subs;
        FolderReader reader(folder);
        FolderEntries entries;
        // Unreadable or gone: nothing below it can be watched or read.
        if (reader.error() == 0) {
            reader.Read(follow_, entries);
            for (const SubFolder& sub : entries.folders) subs.push_back(sub.name);
        }
        for (const std::string& name : subs) {
            const std::string path = join(folder, name);
            if (!takesFolder(path, name)) continue;
            const auto known = byPath_.find(path);
            if (known != byPath_.end()) {
                todo.push_back(path);  // re-read after an overflow: its subfolders may be new
                continue;
            }
            if (addWatch(path, root, false, changes)) todo.push_back(path);
        }
    }
}

void TreeWatcher::watchTree(const std::string& root, Changes& changes) {
    bool known = false;
    for (const std::string& r : roots_) known = known || r == root;
    if (!known) roots_.push_back(root);
    watchFolders(root, root, true, changes);
}

void TreeWatcher::rewatchAll(Changes& changes) {
    incomplete_ = false;
    const std::vector<std::string> roots = roots_;
    for (const std::string& root : roots) watchFolders(root, root, true, changes);
}

void TreeWatcher::forget(int wd) {
    const auto it = byWd_.find(wd);
    if (it == byWd_.end()) return;
    const auto p = byPath_.find(it->second.path);
    if (p != byPath_.end() && p->second == wd) byPath_.erase(p);
    byWd_.erase(it);
}

void TreeWatcher::forgetTree(const std::string& path) {
    const std::string below = path + "/";
    std::vector<int> mine;
    for (const auto& [wd, folder] : byWd_)
        if (folder.path == path || folder.path.compare(0, below.size(), below) == 0) mine.push_back(wd);
    for (int wd : mine) {
        ::inotify_rm_watch(fd_, wd);
        forget(wd);
    }
}

void TreeWatcher::rootGone(const std::string& root, Changes& changes) {
    forgetTree(root);
    for (auto r = roots_.begin(); r != roots_.end(); ++r)
        if (*r == root) {
            roots_.erase(r);
            changes.rootsGone.push_back(root);
            return;
        }
}

void TreeWatcher::take(const inotify_event& e, Changes& changes) {
    if (e.mask & IN_Q_OVERFLOW) {
        changes.overflow = true;
        return;
    }
    const auto it = byWd_.find(e.wd);
    if (it == byWd_.end()) return;  // a watch already let go
    const Folder folder = it->second;
    const bool isRoot = folder.path == folder.root;
    if (e.mask & IN_IGNORED) {
        // The folder is gone (deleted, or its file system unmounted). A
        // subfolder's going was seen from its parent; a root's ends its tree.
        if (isRoot) rootGone(folder.root, changes);
        forget(e.wd);
        return;
    }
    if (e.mask & IN_MOVE_SELF) {
        // A root moved away: its name no longer leads to it.
        if (isRoot) rootGone(folder.root, changes);
        return;
    }
    if (e.mask & IN_DELETE_SELF) return;  // IN_IGNORED follows
    if (e.len == 0) return;
    const std::string name(e.name);
    const std::string path = join(folder.path, name);
    if (e.mask & IN_ISDIR) {
        if (e.mask & IN_MOVED_FROM) {
            forgetTree(path);
        } else if ((e.mask & (IN_CREATE | IN_MOVED_TO)) && takesFolder(path, name)) {
            if (byPath_.count(path)) forgetTree(path);  // a folder moved over another
            watchFolders(path, folder.root, false, changes);
            // Files may have been written into it before its watch was in
            // place: the caller reads the whole new tree.
            if (byPath_.count(path)) changes.newFolders.push_back({path, folder.root});
        }
        return;
    }
    if (!takesFileName(name)) return;
    if (e.mask & IN_MODIFY) {
        changes.files.push_back({{path, folder.root}, false});
        return;
    }
    struct stat st {};
    if (e.mask & IN_CREATE) {
        // Creating a file is the start of writing it, except for a link: a
        // hard link or a symbolic link names a file that is already whole.
        if (::lstat(path.c_str(), &st) != 0) return;
        if (!S_ISLNK(st.st_mode) && st.st_nlink < 2) return;
    } else if (!(e.mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) {
        return;
    }
    // Only regular files are read, as the walk takes them (links followed).
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    changes.files.push_back({{path, folder.root}, true});
}

void TreeWatcher::readEvents(Changes& changes) {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            take(*e, changes);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
}

}  // namespace vt::watch
