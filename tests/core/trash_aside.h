// Keeps the tests away from the user's own Trash and settings: before anything asks GLib where
// the Trash is, HOME and XDG_DATA_HOME point at a scratch folder of the test process (the
// programs it starts inherit them). The folder is on the same file system as the scratch
// folders the tests work in, so files go to this home trash.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// GLib keeps the first answer to where the home and the data folder are for the whole process;
// asking at once fixes them to the scratch folder, whatever HOME a test sets later. (Weak: a
// test program without GLib only passes the variables on to the programs it starts.)
extern "C" const char *g_get_home_dir(void) __attribute__((weak));
extern "C" const char *g_get_user_data_dir(void) __attribute__((weak));

namespace trashaside {

inline const std::string &Home() {
  static const std::string home = [] {
    char tmpl[] = "/tmp/tv-home-XXXXXX";
    const char *made = ::mkdtemp(tmpl);
    const std::string dir = made ? made : "/tmp";
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir + "/.local/share").c_str(), 1);
    if (g_get_home_dir) g_get_home_dir();
    if (g_get_user_data_dir) g_get_user_data_dir();
    static const std::string *kept = new std::string(dir);  // outlives the static strings
    if (made) std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*kept, ec);
    });
    return dir;
  }();
  return home;
}

// The home trash's folders.
inline std::string TrashFiles() { return Home() + "/.local/share/Trash/files"; }
inline std::string TrashInfo() { return Home() + "/.local/share/Trash/info"; }

// Set at start-up, before any test runs.
inline const bool kSet = !Home().empty();

}  // namespace trashaside
