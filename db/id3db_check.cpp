// Checking a track database file without writing it.

#include <cstdlib>

#include "id3db.h"

int id3db_check(const char *path, LEGO_CHECK_PROBLEM problem, void *user,
                LEGO_CHECK_REPORT *report) {
  if (!path) return 0;
  return lego_check(path, ID3DB_SIGNATURE, id3db_unpack, free, problem, user, report);
}
