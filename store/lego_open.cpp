// lego opening: the header, opening and creating the file, the writer's lock, closing; and
// what the layers above may read of an open store.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "lego_internal.h"
#include "wut.h"

namespace lego {

bool names_its_file(LEGO *store) {
  const Hold *hold = hold_of(store);
  struct stat st {};
  if (::stat(store->path, &st) != 0) {
    fail(store, errno);
    return false;
  }
  if (st.st_dev != hold->dev || st.st_ino != hold->ino) {
    fail(store, ESTALE);
    return false;
  }
  return true;
}

namespace {

void release_index(void *payload) { lego_internal_free_index(static_cast<LEGO_INDEX *>(payload)); }

// Writes the header of a new store into `fd` (a file that is empty or holds a cut header)
// and puts it on the disk.
bool write_header(int fd, const char *signature, uint32_t block_size) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  unsigned char header[LEGO_HEADER_SIZE];
  lego_render_header(signature, block_size, header);
  return io.pwrite(fd, header, sizeof header, 0) == int64_t(sizeof header) && io.truncate(fd, sizeof header) == 0 &&
         io.sync(fd) == 0;
}

// Puts the folder's entry for a file just created on the disk as well: 0, or the errno of the
// opening or the sync that failed.
int sync_folder_of(const char *path) {
  const char *slash = std::strrchr(path, '/');
  const std::string folder = slash == path ? std::string("/") : std::string(path, size_t(slash ? slash - path : 0));
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno ? errno : EIO;
  const int result = lego_file_calls().sync_folder(fd) == 0 ? 0 : (errno ? errno : EIO);
  ::close(fd);
  return result;
}

// The LEGO_OPEN_ result for a header lego_check_header refused.
int header_refusal(int header) {
  if (header == -4) return LEGO_OPEN_CANNOT_OPEN;
  return header == -5 ? LEGO_OPEN_DAMAGED : LEGO_OPEN_NOT_A_STORE;
}

struct Opened {
  int fd = -1;
  int result = LEGO_OPEN_OK;
  int error = 0;
  uint32_t block_size = 0;
};

// Opens and locks the store file for writing, creating it when it is missing or empty.
Opened open_writer(const char *path, const char *signature, uint32_t block_size) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  Opened out;
  const auto give_up = [&](int result, int error) {
    if (out.fd >= 0) io.close(out.fd);
    out.fd = -1;
    out.result = result;
    out.error = error;
    return out;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool created = false;
    out.fd = io.open(path, O_RDWR, 0);
    if (out.fd < 0 && errno == ENOENT) {
      out.fd = io.open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
      if (out.fd < 0 && errno == EEXIST) continue;  // made by another meanwhile: open that one
      if (out.fd < 0) return give_up(LEGO_OPEN_CANNOT_CREATE, errno);
      created = true;
    } else if (out.fd < 0) {
      return give_up(LEGO_OPEN_CANNOT_OPEN, errno);
    }
    if (io.lock(out.fd) != 0) {
      const int error = errno;
      return give_up(error == EWOULDBLOCK ? LEGO_OPEN_IN_USE : LEGO_OPEN_CANNOT_OPEN, error);
    }
    uint32_t size = 0;
    const int header = lego_check_header(out.fd, signature, &size);
    if (header == 0) {
      out.block_size = size;
      return out;
    }
    if (header != 1) return give_up(header_refusal(header), EINVAL);
    // A new store: the file was missing or is empty.
    if (block_size == 0 || block_size > LEGO_MAX_BLOCK_SIZE) {
      if (created) ::unlink(path);
      return give_up(LEGO_OPEN_BAD_ARGUMENT, EINVAL);
    }
    if (!write_header(out.fd, signature, block_size)) {
      const int error = errno ? errno : EIO;
      // Nothing half made stays behind: a file this opening made goes, another is emptied.
      if (created)
        ::unlink(path);
      else
        io.truncate(out.fd, 0);
      return give_up(LEGO_OPEN_CANNOT_CREATE, error);
    }
    // A store whose name may not survive a power cut is not made: the file goes, as when its
    // header could not be written.
    if (created) {
      if (const int error = sync_folder_of(path)) {
        ::unlink(path);
        return give_up(LEGO_OPEN_CANNOT_CREATE, error);
      }
    }
    out.block_size = block_size;
    out.result = LEGO_OPEN_CREATED;
    return out;
  }
  return give_up(LEGO_OPEN_CANNOT_OPEN, EEXIST);
}

// Reads the header of the store file for a reader; an empty file is a new store.
Opened open_reader(const char *path, const char *signature, uint32_t block_size) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  Opened out;
  const int fd = io.open(path, O_RDONLY, 0);
  if (fd < 0) {
    out.result = LEGO_OPEN_CANNOT_OPEN;
    out.error = errno;
    return out;
  }
  uint32_t size = 0;
  const int header = lego_check_header(fd, signature, &size);
  io.close(fd);
  if (header == 0) {
    out.block_size = size;
  } else if (header == 1 && block_size > 0 && block_size <= LEGO_MAX_BLOCK_SIZE) {
    out.block_size = block_size;
  } else if (header == 1) {
    out.result = LEGO_OPEN_BAD_ARGUMENT;
  } else {
    out.result = header_refusal(header);
    out.error = EINVAL;
  }
  return out;
}

}  // namespace
}  // namespace lego

using namespace lego;

// ---- Header ----

void lego_render_header(const char *signature, uint32_t block_size, unsigned char out[LEGO_HEADER_SIZE]) {
  std::memset(out, 0, LEGO_HEADER_SIZE);
  std::memcpy(out, kMagic, sizeof kMagic);
  std::memcpy(out + kSignatureOffset, signature, strnlen(signature, LEGO_SIGNATURE_SIZE));
  put_u32(out + kBlockSizeOffset, block_size);
}

int lego_check_header(int fd, const char *signature, uint32_t *block_size) {
  const LEGO_FILE_CALLS &io = lego_file_calls();
  const int64_t length = io.size(fd);
  if (length < 0) return -4;
  if (length == 0) return 1;
  unsigned char header[LEGO_HEADER_SIZE];
  const int64_t got = io.pread(fd, header, sizeof header, 0);
  if (got < 0) return -4;
  if (got < int64_t(sizeof header)) {
    // Bytes that begin as this program's header but stop short of 40 are a store cut short:
    // damaged, never a new store, since whatever it held is gone; anything else is not a store.
    if (std::memcmp(header, kMagic, std::min<size_t>(size_t(got), sizeof kMagic)) != 0) return -1;
    if (got <= 4) return -5;
    // The signature as far as it got; the block size bytes that may follow tell nothing.
    const size_t text = std::min(size_t(got) - 4, size_t(LEGO_SIGNATURE_SIZE));
    char expected[LEGO_SIGNATURE_SIZE] = {};
    std::memcpy(expected, signature, strnlen(signature, LEGO_SIGNATURE_SIZE));
    return std::memcmp(header + kSignatureOffset, expected, text) == 0 ? -5 : -1;
  }
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return -2;
  if (std::strncmp(reinterpret_cast<const char *>(header) + kSignatureOffset, signature, LEGO_SIGNATURE_SIZE) != 0) return -2;
  const uint32_t size = get_u32(header + kBlockSizeOffset);
  if (size == 0 || size > LEGO_MAX_BLOCK_SIZE) return -3;
  *block_size = size;
  return 0;
}

// ---- Public record operations ----

LEGO *lego_open(const char *path, const char *signature, uint32_t *block_size, LEGO_UNPACK unpack, LEGO_PACK pack,
                LEGO_RELEASE release, int flags, int *result, int *error) {
  const auto refuse = [&](int why, int errno_value) -> LEGO * {
    if (result) *result = why;
    if (error) *error = errno_value;
    return nullptr;
  };
  if (!path || !signature || !block_size || !unpack || !pack) return refuse(LEGO_OPEN_BAD_ARGUMENT, EINVAL);
  char full[LEGO_PATH_SIZE];
  if (std::strlen(path) >= sizeof full) return refuse(LEGO_OPEN_BAD_ARGUMENT, ENAMETOOLONG);
  std::strcpy(full, path);
  if (!wut_full_path(full)) return refuse(LEGO_OPEN_BAD_ARGUMENT, ENAMETOOLONG);

  const bool read_only = flags & LEGO_READ_ONLY;
  const Opened opened = read_only ? open_reader(full, signature, *block_size) : open_writer(full, signature, *block_size);
  if (opened.result < 0) return refuse(opened.result, opened.error);

  auto hold = std::make_unique<Hold>();
  if (!read_only) {
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0) {
      const int why = errno;
      lego_file_calls().close(opened.fd);
      return refuse(LEGO_OPEN_CANNOT_OPEN, why);
    }
    hold->fd = opened.fd;
    hold->dev = st.st_dev;
    hold->ino = st.st_ino;
    hold->length = lego_file_calls().size(opened.fd);
  }
  *block_size = opened.block_size;
  LEGO *store = new LEGO{};
  std::memcpy(store->path, full, sizeof full);
  std::memcpy(store->signature, signature, strnlen(signature, LEGO_SIGNATURE_SIZE));
  store->block_size = opened.block_size;
  store->unpack = unpack;
  store->pack = pack;
  store->release = release;
  store->read_only = read_only ? 255 : 0;
  store->file = hold.release();
  if (result) *result = opened.result;
  if (error) *error = 0;
  return store;
}

LEGO *lego_new(const char *path, const char *signature, uint32_t *block_size, LEGO_UNPACK unpack, LEGO_PACK pack,
               LEGO_RELEASE release) {
  return lego_open(path, signature, block_size, unpack, pack, release, 0, nullptr, nullptr);
}

int lego_free(LEGO *store) {
  if (!store) return -1;
  std::unique_ptr<Hold> hold(hold_of(store));
  bool ok = true;
  if (is_writer(store)) {
    if (hold->session)
      ok = lego_end_session(store) != 0;
    else
      ok = sync_all(store);
    lego_file_calls().close(hold->fd);  // the lock goes with it
  }
  store->file = nullptr;
  baobab_free(&store->indexes, release_index);
  baobab_free(&store->free_blocks, nullptr);
  const int error = store->error;
  delete store;
  if (ok) return -1;
  errno = error ? error : EIO;
  return 0;
}

const char *lego_path(const LEGO *store) { return store ? store->path : ""; }
int lego_read_only(const LEGO *store) { return store && store->read_only ? -1 : 0; }
uint32_t lego_unreadable(const LEGO *store) { return store ? store->unreadable : 0; }
uint32_t lego_reclaimed(const LEGO *store) { return store ? store->reclaimed : 0; }
uint32_t lego_cut(const LEGO *store) { return store ? store->cut : 0; }
uint32_t lego_stray(const LEGO *store) { return store ? store->stray : 0; }

