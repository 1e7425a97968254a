// Dropped files and folders becoming rows, in the order delivered.
#include "DragDrop.h"
#include "InputTestSupport.h"

namespace vt::test {
namespace {

using Drop = Sandbox;

TEST_F(Drop, FilesAsDeliveredFoldersAsTheirTrees) {
  const std::string png = File("loose/picture.png");
  const std::string tga = File("loose/image.tga");
  File("treeA/one.tga");
  File("treeA/notes.txt");
  File("treeA/~skip.tga");
  File("treeA/.hidden");
  File("treeA/sub/two.jpg");
  File("treeB/three");
  Folder("empty");
  // Delivered with a doubled separator: a file keeps it, a folder's rows are cleaned.
  const std::string oddTga = root + "//loose/image.tga";

  DropItems({png, root + "/treeA", oddTga, root + "/missing.tga", root + "/empty",
             root + "/treeB/", tga},
            *ctx);

  const auto r = rows.Texts();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0], png);
  std::multiset<std::string> treeA(r.begin() + 1, r.begin() + 4);
  EXPECT_EQ(treeA, (std::multiset<std::string>{root + "/treeA/one.tga", root + "/treeA/notes.txt",
                                               root + "/treeA/sub/two.jpg"}));
  EXPECT_EQ(r[3], root + "/treeA/sub/two.jpg");  // the subfolder after its parent's files
  EXPECT_EQ(r[4], oddTga);
  EXPECT_EQ(r[5], root + "/treeB/three");
  EXPECT_EQ(r[6], tga);
  EXPECT_TRUE(dialogs.reports.empty());
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(Drop, SameFolderTwiceAndListedFileAgain) {
  const std::string a = File("f/a.tga");
  rows.Append(a);
  DropItems({root + "/f", root + "/f", a}, *ctx);
  EXPECT_EQ(rows.Texts(), (std::vector<std::string>{a, a, a, a}));
}

TEST_F(Drop, LinkedFolderIsScannedAsAFolder) {
  File("real/x.tga");
  ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/alias").c_str()), 0);
  DropItems({root + "/alias"}, *ctx);
  EXPECT_EQ(rows.Texts(), (std::vector<std::string>{root + "/alias/x.tga"}));
}

}  // namespace
}  // namespace vt::test
