#include "paths.h"

#include <cstring>
#include <vector>

#include "wut.h"

bool FullPathOf(const std::string &given, std::string *out) {
  if (given.empty()) return false;
  // Room for the working directory in front of a relative path.
  std::vector<char> buffer(given.size() + 4096 + 2, 0);
  std::memcpy(buffer.data(), given.c_str(), given.size() + 1);
  if (wut_full_path(buffer.data()) & 0xFF) {
    *out = buffer.data();
    return true;
  }
  if (given[0] != WUT_SEPARATOR) return false;
  *out = given;
  while (out->size() > 1 && out->back() == WUT_SEPARATOR) out->pop_back();
  return true;
}
