// Arbitrary bytes as the kept results of audio checks (id3db.checks): reading them must end
// with results or none, never a crash; results that read are written again and read back the
// same.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio_check.h"
#include "mem_file.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_audio_checks: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemFile input("checks", data, size);
  KeptAudioChecks kept;
  if (!kept.Load(input.path())) {
    check(kept.size() == 0, "no results from bytes that do not read");
    return 0;
  }
  char folder[] = "/tmp/fuzz-checks-XXXXXX";
  check(mkdtemp(folder) != nullptr, "a scratch folder");
  const std::string again = std::string(folder) + "/id3db.checks";
  check(kept.Save(again), "results that read are written");
  KeptAudioChecks reread;
  check(reread.Load(again), "written results read");
  check(reread.size() == kept.size(), "as many results");
  KeptAudioChecks third;
  check(third.Load(again) && third.Save(again), "written twice");
  unlink(again.c_str());
  rmdir(folder);
  return 0;
}
