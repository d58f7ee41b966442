// The file calls of the store, replaceable for tests.
#include <cstdio>

#include "lego_internal.h"

namespace {

FILE *stdio_open(const char *path, const char *mode) { return std::fopen(path, mode); }
int stdio_seek(FILE *file, int64_t offset, int whence) { return fseeko(file, off_t(offset), whence); }
int64_t stdio_tell(FILE *file) { return int64_t(ftello(file)); }
size_t stdio_read(void *buffer, size_t size, FILE *file) { return std::fread(buffer, 1, size, file); }
size_t stdio_write(const void *buffer, size_t size, FILE *file) {
  return std::fwrite(buffer, 1, size, file);
}
int stdio_flush(FILE *file) { return std::fflush(file); }
int stdio_close(FILE *file) { return std::fclose(file); }

const LEGO_FILE_CALLS stdio_calls = {stdio_open,  stdio_seek,  stdio_tell, stdio_read,
                                     stdio_write, stdio_flush, stdio_close};
const LEGO_FILE_CALLS *current_calls = &stdio_calls;

}  // namespace

const LEGO_FILE_CALLS &lego_file_calls() { return *current_calls; }
const LEGO_FILE_CALLS &lego_stdio_calls() { return stdio_calls; }
void lego_set_file_calls(const LEGO_FILE_CALLS *calls) { current_calls = calls ? calls : &stdio_calls; }
