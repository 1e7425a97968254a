#include "DragDrop.h"

#include <sys/stat.h>

#include "AddFolder.h"

namespace vt {

void DropItems(const std::vector<std::string>& paths, InputContext& ctx) {
  for (const std::string& item : paths) {
    // No report of its own, and nothing may end the program: an item that
    // fails is left out and the next one follows.
    try {
      struct stat own {};
      if (item.empty() || lstat(item.c_str(), &own) != 0) continue;  // vanished since the drag
      struct stat target {};
      const bool folder = stat(item.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
      if (folder) {
        std::string root = item;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        AddFilesFromFolderTree(root, "*.*", ctx);
      } else {
        ctx.list.Append(item);
      }
    } catch (...) {
    }
  }
}

}  // namespace vt
