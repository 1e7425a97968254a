#pragma once
// Folders that cannot be read, also when the tests run as root. A mode of 0
// stops a normal user; root passes every permission check through two
// capabilities (override of access checks, and of read and search checks).
// ReadDenied lowers both from this thread's effective set while it lives
// (they stay permitted and come back at its end), so a folder of mode 0 then
// stops this process too. DropReadOverrideForExec does the same for a child
// about to exec a program, which as root would get them back otherwise.
// Either way the test proves the denial (Denies) before relying on it.
#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace vt::test {

class ReadDenied {
 public:
  ReadDenied() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~ReadDenied() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  ReadDenied(const ReadDenied&) = delete;
  ReadDenied& operator=(const ReadDenied&) = delete;

  // True when the folder really cannot be opened for reading right now.
  static bool Denies(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return true;
    ::closedir(d);
    return false;
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

// For a forked child before exec: takes the two capabilities out of its
// bounding set, so the program it runs as root does not regain them. Does
// nothing for a normal user, who never had them.
inline void DropReadOverrideForExec() {
  if (::geteuid() != 0) return;
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

}  // namespace vt::test
