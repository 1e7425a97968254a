// The converter program facing paths that are not regular files, and images
// bigger than the memory it may take. A named pipe as input would block an
// open() for ever; a device, pipe or socket as output would be replaced by a
// regular file (as root even /dev/null). Each is refused at once, by kind,
// and the node stays as it was. Under a memory limit an image that does not
// fit is refused before anything is allocated, naming the size it needs.
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <functional>

#include "ExitCodes.h"
#include "ReliabilitySupport.h"

namespace vt::rel {
namespace {

using convert::kExitInputUnreadable;
using convert::kExitOk;
using convert::kExitOutputUnwritable;
using convert::kExitTooLarge;

// A Unix socket bound at path; the node stays after the descriptor closes.
bool MakeSocketNode(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

struct NodeCase {
  const char* name;
  const char* kind;  // the words the message must hold
  // Makes the node at path; returns why it cannot be made here, or "".
  std::function<std::string(const std::string& path, const TempDir& dir)> make;
};

void PrintTo(const NodeCase& c, std::ostream* os) { *os << c.name; }

const NodeCase kNodes[] = {
    {"NamedPipe", "is a named pipe",
     [](const std::string& p, const TempDir&) {
       return ::mkfifo(p.c_str(), 0600) == 0 ? std::string() : std::string("mkfifo failed");
     }},
    {"LinkToNamedPipe", "is a named pipe",
     [](const std::string& p, const TempDir& dir) {
       ::mkfifo((dir / "real-fifo").c_str(), 0600);
       return ::symlink((dir / "real-fifo").c_str(), p.c_str()) == 0 ? std::string() : std::string("symlink failed");
     }},
    {"Socket", "is a socket",
     [](const std::string& p, const TempDir&) {
       return MakeSocketNode(p) ? std::string() : std::string("cannot bind a socket there");
     }},
    {"CharacterDevice", "is a character device",
     [](const std::string& p, const TempDir&) {
       // A private copy of the null device, never the real /dev/null.
       return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
                  ? std::string()
                  : std::string("mknod refused: ") + std::strerror(errno);
     }},
    {"Folder", "is a folder",
     [](const std::string& p, const TempDir&) {
       return ::mkdir(p.c_str(), 0755) == 0 ? std::string() : std::string("mkdir failed");
     }},
};

struct stat Lstat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

class InputNode : public ::testing::TestWithParam<NodeCase> {};

// The refusal comes at once: nothing is left waiting on a pipe, so the guard
// never has to step in; the exit code is "unreadable" and the message names
// the kind of thing the path is.
TEST_P(InputNode, IsRefusedAtOnceByKind) {
  VT_NEED_CONVERTER();
  TempDir dir("vt-node");
  const std::string in = dir / "x.tga";
  if (const std::string why = GetParam().make(in, dir); !why.empty()) GTEST_SKIP() << why;
  const std::string out = dir / "x.jpg";
  const std::string fifo = S_ISFIFO(Lstat(dir / "real-fifo").st_mode) ? dir / "real-fifo" : in;
  FifoGuard guard(fifo);
  std::string err;
  const int code = RunConverter(in, out, 85, &err);
  EXPECT_FALSE(guard.Stop()) << "the converter waited on the pipe";
  EXPECT_EQ(code, kExitInputUnreadable) << err;
  EXPECT_NE(err.find(GetParam().kind), std::string::npos) << err;
  EXPECT_NE(err.find(in), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Kinds, InputNode, ::testing::ValuesIn(kNodes),
                         [](const auto& info) { return std::string(info.param.name); });

class OutputNode : public ::testing::TestWithParam<NodeCase> {};

// Nothing but a regular file (or a link, which is replaced itself) is
// replaced at OUT: "cannot be written", and the node is the same node after.
TEST_P(OutputNode, IsNeverReplaced) {
  VT_NEED_CONVERTER();
  TempDir dir("vt-node");
  const std::string out = dir / "x.jpg";
  if (const std::string why = GetParam().make(out, dir); !why.empty()) GTEST_SKIP() << why;
  const std::string in = dir / "x.tga";
  WriteBytes(in, MakeTga(16, 16));
  const struct stat before = Lstat(out);
  FifoGuard guard(S_ISFIFO(Lstat(dir / "real-fifo").st_mode) ? dir / "real-fifo" : out);
  std::string err;
  const int code = RunConverter(in, out, 85, &err);
  EXPECT_FALSE(guard.Stop());
  const struct stat after = Lstat(out);
  if (S_ISLNK(before.st_mode)) {
    // A link is replaced by the JPEG itself; what it led to is untouched.
    EXPECT_EQ(code, kExitOk) << err;
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_TRUE(IsWholeJpeg(ReadBytes(out)));
    EXPECT_TRUE(S_ISFIFO(Lstat(dir / "real-fifo").st_mode));
    return;
  }
  EXPECT_EQ(code, kExitOutputUnwritable) << err;
  EXPECT_NE(err.find(GetParam().kind), std::string::npos) << err;
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  // Nothing written beside it either.
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"x.jpg", "x.tga"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputNode, ::testing::ValuesIn(kNodes),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ memory

// An 8-bit colour-mapped RLE image of side x side pixels, all run packets:
// about 2 bytes of file per 128 pixels, 3 bytes per pixel decoded.
std::string MakeRleMapped(unsigned side) {
  std::string t(18, '\0');
  t[1] = 1, t[2] = 9;
  t[5] = 2, t[7] = 24;  // two 24-bit map entries
  t[12] = char(side & 0xFF), t[13] = char(side >> 8);
  t[14] = char(side & 0xFF), t[15] = char(side >> 8);
  t[16] = 8;
  t += std::string("\x20\x60\xC0\xC0\x40\x10", 6);
  const std::size_t packets = std::size_t(side) * side / 128;
  t.reserve(t.size() + packets * 2);
  for (std::size_t i = 0; i < packets; ++i) {
    t += char(0x80 | 127);
    t += char((i / (side / 128)) % 2);
  }
  return t;
}

// Runs the converter under an address-space limit (ulimit -v), set in the
// shell that then becomes the converter.
int RunUnderLimit(unsigned limitMiB, const std::string& in, const std::string& out, std::string& err) {
  const std::string errFile = in + ".err";
  Command c("/bin/sh");
  c.Arg("-c").Arg("ulimit -v \"$1\" && exec \"$2\" -q 85 -out jpeg -o \"$3\" \"$4\"");
  c.Arg("sh").Arg(std::to_string(limitMiB * 1024)).Arg(ConverterFile()).Arg(out).Arg(in);
  c.errorOutputPath = errFile;
  QuietPump pump;
  const int code = RunProcessAndWait(c, 0, nullptr, "", 0, 1, pump);
  err = ReadBytes(errFile);
  return code;
}

// 8192 x 8192 pixels decode to 192 MiB, and the encoder's buffer can take as
// much again. Under 300 MiB of address space that cannot fit: the converter
// says so at once ("too large", with the size it needs) instead of decoding
// and then failing for want of memory. With room enough the same file
// converts: the bound follows the memory there is, not a fixed size.
TEST(MemoryBound, ImageBeyondTheLimitIsRefusedAndConvertsWithRoom) {
  VT_NEED_CONVERTER();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-sanitized program cannot start under an address-space limit";
#endif
  TempDir dir("vt-mem");
  const std::string in = dir / "big.tga", out = dir / "big.jpg";
  WriteBytes(in, MakeRleMapped(8192));

  std::string err;
  EXPECT_EQ(RunUnderLimit(300, in, out, err), kExitTooLarge) << err;
  EXPECT_NE(err.find("too large"), std::string::npos) << err;
  EXPECT_NE(err.find("8192x8192 pixels need 384 MiB of memory"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(out));

  EXPECT_EQ(RunUnderLimit(1024, in, out, err), kExitOk) << err;
  EXPECT_TRUE(IsWholeJpeg(ReadBytes(out)));
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"big.jpg", "big.tga", "big.tga.err"}));
}

// A memory cgroup of its own for one child, made where this process may make
// one (as root, cgroup v2 or v1); removed when the object goes.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::uint64_t limit) {
    const std::string name = "/vt-mem-" + std::to_string(::getpid());
    std::string v1;
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
      if (line.find(":memory:") != std::string::npos) v1 = line.substr(line.find(":memory:") + 8);
    }
    const std::vector<std::pair<std::string, std::string>> tries = {
        {"/sys/fs/cgroup" + name, "memory.max"},
        {"/sys/fs/cgroup/memory" + (v1 == "/" ? "" : v1) + name, "memory.limit_in_bytes"}};
    for (const auto& [dir, file] : tries) {
      if (::mkdir(dir.c_str(), 0755) != 0) continue;
      // A cgroup's files are there at once; a plain folder (a tmpfs where no
      // hierarchy is mounted) has none and is not one.
      if (::access((dir + "/" + file).c_str(), W_OK) != 0 || ::access((dir + "/cgroup.procs").c_str(), W_OK) != 0) {
        ::rmdir(dir.c_str());
        continue;
      }
      std::ofstream(dir + "/" + file) << limit;
      std::ifstream check(dir + "/" + file);
      std::uint64_t set = 0;
      if (check >> set && set == limit) {
        dir_ = dir;
        return;
      }
      ::rmdir(dir.c_str());
    }
  }
  ~MemoryCgroup() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  bool Ready() const { return !dir_.empty(); }
  std::string Procs() const { return dir_ + "/cgroup.procs"; }

 private:
  std::string dir_;
};

// The way a machine really runs out: in a cgroup of 128 MiB the decode's
// pages would be taken one by one until the kernel kills the converter. It
// refuses first, with "too large".
TEST(MemoryBound, ImageBeyondTheCgroupIsRefusedNotKilled) {
  VT_NEED_CONVERTER();
  if (::geteuid() != 0) GTEST_SKIP() << "making a memory cgroup needs root";
  MemoryCgroup group(std::uint64_t(128) << 20);
  if (!group.Ready()) GTEST_SKIP() << "no memory cgroup can be made here";
  TempDir dir("vt-mem");
  const std::string in = dir / "big.tga", out = dir / "big.jpg";
  WriteBytes(in, MakeRleMapped(8192));
  Command c("/bin/sh");
  c.Arg("-c").Arg("echo $$ > \"$1\" && exec \"$2\" -q 85 -out jpeg -o \"$3\" \"$4\"");
  c.Arg("sh").Arg(group.Procs()).Arg(ConverterFile()).Arg(out).Arg(in);
  c.errorOutputPath = dir / "err";
  QuietPump pump;
  const int code = RunProcessAndWait(c, 0, nullptr, "", 0, 1, pump);
  const std::string err = ReadBytes(dir / "err");
  EXPECT_EQ(code, kExitTooLarge) << err;
  EXPECT_NE(err.find("8192x8192 pixels need 384 MiB of memory"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace vt::rel
