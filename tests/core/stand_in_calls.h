// What the stand-in player and encoder (tests/ui/data) record: one file per call, named by
// its process id, holding every argument followed by a NUL byte.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace standin {

// One call of a stand-in program: its process id and its arguments.
struct Call {
  long pid;
  std::vector<std::string> args;
};

// The calls recorded in `dir`, in the order they were started (process ids grow with each
// start, until they wrap).
inline std::vector<Call> ReadCalls(const std::string &dir) {
  std::vector<Call> calls;
  if (DIR *d = ::opendir(dir.c_str())) {
    while (dirent *entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name.empty() || name[0] == '.') continue;
      Call call{std::atol(name.c_str()), {}};
      std::ifstream in(dir + "/" + name, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find('\0', start);
        call.args.push_back(bytes.substr(start, end - start));
        start = end + 1;
      }
      calls.push_back(call);
    }
    ::closedir(d);
  }
  // Process ids wrap at the system's pid_max (32768 on many machines), which a long test run
  // reaches: the calls of one test are started close together, so ids that span more than half
  // the range are read as having wrapped, the small ones coming after the large ones.
  long most = 32768;
  {
    std::ifstream limit("/proc/sys/kernel/pid_max");
    limit >> most;
    if (most <= 0) most = 32768;
  }
  long low = most, high = 0;
  for (const Call &c : calls) low = std::min(low, c.pid), high = std::max(high, c.pid);
  if (high - low > most / 2)
    for (Call &c : calls)
      if (c.pid < most / 2) c.pid += most;
  std::sort(calls.begin(), calls.end(), [](const Call &a, const Call &b) { return a.pid < b.pid; });
  return calls;
}

}  // namespace standin
