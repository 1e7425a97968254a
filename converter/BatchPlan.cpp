#include "BatchPlan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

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

std::string outputFor(const BatchOptions& o, const Input& in) {
    const std::string jpg = baseName(namePart(in.path)) + ".jpg";
    if (o.outputDir.empty()) return cleanPath(folderPart(in.path) + jpg);
    return cleanPath(o.outputDir + "/" + (o.keepTree ? in.relFolder : std::string()) + jpg);
}

std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> fileId(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// cwd is the working folder, asked once for the whole plan rather than once
// per file as std::filesystem::absolute would; empty when it cannot be had.
std::string comparableOutput(const std::filesystem::path& cwd, const std::string& path) {
    const std::filesystem::path p(path);
    return (p.is_absolute() || cwd.empty() ? p : cwd / p).lexically_normal().string();
}

}  // namespace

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

bool readList(const std::string& name, bool nul, std::vector<std::string>& entries, std::string& error) {
    std::string text;
    if (name == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            error = "cannot read standard input";
            return false;
        }
    } else {
        std::ifstream f(name, std::ios::binary);
        if (!f) {
            error = std::strerror(errno);
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (f.bad()) {
            error = "read error";
            return false;
        }
    }
    const char sep = nul ? '\0' : '\n';
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

std::vector<Item> plan(const BatchOptions& o, const std::vector<Input>& inputs) {
    std::vector<Item> items;
    std::map<std::string, std::size_t> byOutput;
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd.clear();
    for (const Input& in : inputs) {
        Item item;
        item.input = in.path;
        item.output = outputFor(o, in);
        const auto [it, fresh] = byOutput.emplace(comparableOutput(cwd, item.output), items.size());
        if (!fresh) {
            const Item& earlier = items[it->second];
            const auto a = fileId(earlier.input), b = fileId(item.input);
            if (earlier.input == item.input || (a && b && *a == *b)) continue;
            item.collidesWith = earlier.input;
        }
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
