#include "DragDrop.h"

#include <sys/stat.h>

#include <algorithm>

#include "AddFolder.h"
#include "NaturalOrder.h"

namespace vt {

void DropItems(const std::vector<std::string>& paths, InputContext& ctx, FileOrder order) {
  // Which items are folders is settled first, so the plain files of the drop
  // can be put in file-manager order. The files are sorted among themselves
  // only: each takes one of the places that files held in the drop, and every
  // folder keeps its own place, its tree's rows standing where it stood. A
  // drop of files alone therefore arrives sorted, whatever order the program
  // they came from delivered them in.
  struct Item {
    std::string path;
    bool folder = false;
  };
  std::vector<Item> items;
  items.reserve(paths.size());
  for (const std::string& item : paths) {
    // No report of its own, and nothing may end the program: an item that
    // fails is left out and the next one follows.
    try {
      struct stat own {};
      if (item.empty() || lstat(item.c_str(), &own) != 0) continue;  // vanished since the drag
      struct stat target {};
      const bool folder = stat(item.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
      items.push_back({item, folder});
    } catch (...) {
    }
  }

  std::vector<std::string> files;
  for (const Item& i : items)
    if (!i.folder) files.push_back(i.path);
  if (order == FileOrder::FileManager)
    std::stable_sort(files.begin(), files.end(),
                     [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
  auto nextFile = files.begin();

  for (const Item& i : items) {
    try {
      if (i.folder) {
        std::string root = i.path;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        AddFilesFromFolderTree(root, "*.*", ctx);
      } else {
        ctx.list.Append(*nextFile++);
      }
    } catch (...) {
    }
  }
}

}  // namespace vt
