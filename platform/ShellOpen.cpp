#include "ShellOpen.h"

#include "AppError.h"
#include "Process.h"

namespace vt {

bool ShellOpen(const std::string& target, const std::string& program) {
  ProcessRequest request;
  request.argv = {program, !target.empty() && target[0] == '-' ? "./" + target : target};
  request.windowStyle = 1;
  try {
    ChildProcess opener = StartProcess(request);
    opener.Close();  // the opener runs on by itself; it is reaped when it ends
    return true;
  } catch (const AppError&) {
    return false;
  }
}

}  // namespace vt
