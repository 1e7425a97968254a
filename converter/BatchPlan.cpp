#include "BatchPlan.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "BatchSignals.h"
#include "FolderWalk.h"

namespace vt::batch {
namespace {

// Collapses repeated "/" so that names read as the user would write them.
std::string cleanPath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out.push_back(c);
    return out;
}

std::string namePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name without its last extension, as the app derives it: a leading dot
// alone is no extension.
std::string baseName(const std::string& name) {
    const auto dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

// A relative folder part that stays below where it is put: no "..", not
// absolute; "." parts dropped.
std::string safeRelativeFolder(const std::string& folder) {
    if (folder.empty() || folder[0] == '/') return {};
    std::string out;
    std::stringstream ss(folder);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        out += part + "/";
    }
    return out;
}

std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool hasLetters(const std::string& s) {
    for (unsigned char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

std::string swapCase(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// A name as a case-blind file system compares it: every letter in upper
// case, not only ASCII ones (exFAT's table maps "é" to "É" too). Bytes that
// are not UTF-8 stay as they are.
std::string foldCase(const std::string& s) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c));
            ++i;
            continue;
        }
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        char32_t cp = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
        bool valid = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            valid = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!valid || !utf8) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        const char32_t up = char32_t(::towupper_l(wint_t(cp), utf8));
        if (up < 0x80 || up == cp) {
            out.append(s, i, len);  // never folds a letter into ASCII ("ſ" is not "S" there)
        } else if (up < 0x800) {
            out.push_back(char(0xC0 | (up >> 6)));
            out.push_back(char(0x80 | (up & 0x3F)));
        } else if (up < 0x10000) {
            out.push_back(char(0xE0 | (up >> 12)));
            out.push_back(char(0x80 | ((up >> 6) & 0x3F)));
            out.push_back(char(0x80 | (up & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (up >> 18)));
            out.push_back(char(0x80 | ((up >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((up >> 6) & 0x3F)));
            out.push_back(char(0x80 | (up & 0x3F)));
        }
        i += len;
    }
    return out;
}

// Output names as the file system resolves them: a folder by its identity
// (the same folder reached through a link is one), a name folded to upper
// case where the file system ignores case (FAT and exFAT drives). Folders
// that do not exist yet (made by --parents) are named below the nearest one
// that does.
class OutputKeys {
public:
    std::string key(const std::filesystem::path& cwd, const std::string& output) {
        const auto slash = output.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
        auto it = folders_.find(folder);
        if (it == folders_.end()) it = folders_.emplace(folder, folderKey(cwd, folder)).first;
        const auto& [prefix, fold] = it->second;
        return prefix + (fold ? foldCase(name) : name);
    }

private:
    std::pair<std::string, bool> folderKey(const std::filesystem::path& cwd, const std::string& folder) {
        namespace fs = std::filesystem;
        fs::path p = fs::path(folder.empty() ? "." : folder);
        if (!p.is_absolute() && !cwd.empty()) p = cwd / p;
        p = p.lexically_normal();
        std::string below;
        for (int depth = 0; depth < 4096; ++depth) {
            std::string text = p.string();
            while (text.size() > 1 && text.back() == '/') text.pop_back();
            struct stat st {};
            if (::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                const bool fold = ignoresCase(text, st);
                return {std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" +
                            (fold ? foldCase(below) : below),
                        fold};
            }
            if (!p.has_parent_path() || p.parent_path() == p) break;
            below = p.filename().string() + "/" + below;
            p = p.parent_path();
        }
        std::string lexical = p.string();
        lexical.insert(lexical.begin(), '?');
        lexical += '/';
        lexical += below;
        return {lexical, false};
    }

    // Whether the file system of the existing folder dir ignores case. Asked
    // once per device: first of the folder's own name and its parents' (no
    // trace left), else of a probe file made and removed at once.
    bool ignoresCase(const std::string& dir, const struct stat& dirSt) {
        const auto known = devices_.find(dirSt.st_dev);
        if (known != devices_.end()) return known->second;
        bool fold = false, decided = false;
        std::string path = dir;
        while (!decided && path.size() > 1) {
            const auto slash = path.rfind('/');
            if (slash == std::string::npos) break;
            const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
            const std::string last = path.substr(slash + 1);
            struct stat ps {}, here {}, swapped {};
            if (::stat(parent.c_str(), &ps) != 0 || ps.st_dev != dirSt.st_dev) break;  // the name lives elsewhere
            if (hasLetters(last) && ::stat(path.c_str(), &here) == 0) {
                const std::string other = path.substr(0, slash + 1) + swapCase(last);
                if (::stat(other.c_str(), &swapped) == 0) {
                    // Another inode is another folder, or a FUSE file system
                    // that numbers each spelling apart: not decided here.
                    if (swapped.st_dev == here.st_dev && swapped.st_ino == here.st_ino) fold = decided = true;
                } else if (errno == ENOENT) {
                    decided = true;
                }
            }
            path = parent;
        }
        if (!decided) {
            const std::string probe = dir + "/.vantorel-case-probe-" + std::to_string(::getpid());
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                // The name is this process's own, so its other spelling can
                // only be found where case is ignored.
                struct stat b {};
                const std::string upper = dir + "/.VANTOREL-CASE-PROBE-" + std::to_string(::getpid());
                fold = ::stat(upper.c_str(), &b) == 0;
                ::close(fd);
                ::unlink(probe.c_str());
            }
        }
        devices_.emplace(dirSt.st_dev, fold);
        return fold;
    }

    std::map<std::string, std::pair<std::string, bool>> folders_;
    std::map<dev_t, bool> devices_;
};

}  // namespace

std::string outputFor(const BatchOptions& o, const Input& in) {
    const std::string jpg = baseName(namePart(in.path)) + ".jpg";
    if (o.outputDir.empty()) return cleanPath(folderPart(in.path) + jpg);
    return cleanPath(o.outputDir + "/" + (o.keepTree ? in.relFolder : std::string()) + jpg);
}

std::optional<FileId> fileId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::string folderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void addInput(const BatchOptions& o, const std::string& arg, std::vector<Input>& out,
              std::vector<UnreadableFolder>* unreadable) {
    struct stat st {};
    if (::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const std::string root = stripTrailingSlashes(arg);
        const std::string prefix = root == "/" ? "/" : root + "/";
        FolderWalkHooks hooks;
        if (unreadable)
            hooks.unreadable = [unreadable](const std::string& folder, int errnum) {
                unreadable->push_back({cleanPath(folder), errnum});
            };
        FolderWalkOptions walk;
        walk.followLinks = o.followLinks;
        WalkFolderTree(
            root, "*." + o.extension, hooks,
            [&](const std::string& path) {
                Input in;
                in.path = cleanPath(path);
                const std::string below = path.size() > prefix.size() ? path.substr(prefix.size()) : path;
                in.relFolder = safeRelativeFolder(folderPart(cleanPath(below)));
                out.push_back(std::move(in));
            },
            walk);
        return;
    }
    // A file named directly is taken whatever its name; a missing one fails
    // with its reason when its turn comes.
    Input in;
    in.path = arg;
    in.relFolder = safeRelativeFolder(folderPart(arg));
    out.push_back(std::move(in));
}

ListRead readList(const std::string& name, bool nul, std::vector<std::string>& entries, std::string& error) {
    int fd = 0;
    struct stat st {};
    if (name == "-") {
        if (::fstat(0, &st) != 0) {
            error = "standard input is closed";
            return ListRead::Failed;
        }
    } else {
        // Opened without waiting: a named pipe with no writer yet is waited
        // for below, where a stop signal ends the wait.
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            error = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return ListRead::Failed;
        }
    }
    const auto done = [&](ListRead r) {
        if (fd != 0) ::close(fd);
        return r;
    };
    if (S_ISDIR(st.st_mode)) {
        error = "it is a folder";
        return done(ListRead::Failed);
    }
    // The stop signals are let in only while waiting for more of the list,
    // so a producer that never ends it cannot keep a stop from ending the run.
    sigset_t stops, original, waiting;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &original);
    const auto finish = [&](ListRead r) {
        sigprocmask(SIG_SETMASK, &original, nullptr);
        return done(r);
    };
    waiting = original;
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    std::string text;
    char buffer[65536];
    for (;;) {
        if (stopRequested()) return finish(ListRead::Interrupted);
        pollfd p{fd, POLLIN, 0};
        if (::ppoll(&p, 1, nullptr, &waiting) < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return finish(ListRead::Failed);
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error = errno == EISDIR ? "it is a folder" : std::strerror(errno);
            return finish(ListRead::Failed);
        }
        text.append(buffer, std::size_t(n));
    }
    const char sep = nul ? '\0' : '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return finish(ListRead::Ok);
}

std::vector<Item> plan(const BatchOptions& o, const std::vector<Input>& inputs, InputIds& inputIds) {
    std::vector<Item> items;
    items.reserve(inputs.size());
    std::vector<std::optional<FileId>> ids;
    ids.reserve(inputs.size());
    for (const Input& in : inputs) {
        ids.push_back(fileId(in.path));
        if (ids.back()) inputIds.emplace(*ids.back(), in.path);
    }
    std::map<std::string, std::size_t> byOutput;
    OutputKeys keys;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd.clear();
    std::set<std::string> taken;  // output key and input identity of every item
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const Input& in = inputs[n];
        Item item;
        item.input = in.path;
        item.output = outputFor(o, in);
        const std::string key = keys.key(cwd, item.output);
        // The same file named again for the same output is the same input.
        const std::string identity =
            ids[n] ? std::to_string(ids[n]->first) + ":" + std::to_string(ids[n]->second) : "?" + in.path;
        if (!taken.insert(key + '\0' + identity).second) continue;
        // An output that is another input of the run is never written: that
        // input would be lost (a TGA saved under .jpg, a hard link).
        struct stat os {};
        item.beforeKnown = true;
        if (::lstat(item.output.c_str(), &os) == 0) {
            item.before = OutputBefore{os.st_dev, os.st_ino, os.st_ctim.tv_sec, os.st_ctim.tv_nsec};
            const auto other = inputIds.find(FileId{os.st_dev, os.st_ino});
            if (other != inputIds.end() && !(ids[n] && *ids[n] == other->first)) {
                item.collidesWith = other->second;
                item.outputIsInput = true;
                items.push_back(std::move(item));
                continue;
            }
        }
        const auto [it, fresh] = byOutput.emplace(key, items.size());
        if (!fresh) item.collidesWith = items[it->second].input;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<Item> shardOf(std::vector<Item> all, unsigned index, unsigned count) {
    if (count <= 1) return all;
    std::vector<Item> mine;
    for (std::size_t i = index; i < all.size(); i += count) mine.push_back(std::move(all[i]));
    return mine;
}

}  // namespace vt::batch
