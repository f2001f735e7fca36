// The system's calls on a temporary tree, with a record of what the file
// system has made durable apart from what it has only accepted, for tests
// that cut the power after any call: a file's bytes and length are durable
// once it is synced (fsync or fdatasync), a directory's entries (create,
// rename, unlink) once that directory is synced.
//
// The layer follows every change the calls make, as they make it; writes
// through a writable mapping are seen by reading the file at the next call.
// A removed file is kept in a stash directory of the same file system, so
// that a state the disk may hold can be made again on the tree with every
// file's own identity (the intent record names files by identity).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/posix/calls.h"

namespace logput::testing {

using inode_number = std::uint64_t;

// What a disk holds: the entries of each watched directory, and the bytes
// of each file.
struct disk_state {
  std::map<std::string, std::map<std::string, inode_number>> dirs;
  std::map<inode_number, std::string> files;
  // Equal for two states only when they hold the same entries, naming the
  // same files, with the same bytes.
  std::string key() const;
};

// A change the file system accepted and has not yet made durable.
struct pending_change {
  enum class kind { create, unlink, rename, write, truncate };
  kind what = kind::write;
  std::string dir;           // create, unlink, rename
  std::string name;          // create, unlink; for a rename the old name
  std::string to;            // rename
  inode_number file = 0;     // create, write, truncate
  std::uint64_t offset = 0;  // write: where; truncate: the new length
  std::string bytes;         // write
  std::string describe() const;
};

// The disk at one point of a run.
struct disk_point {
  std::string after = "none";  // the call the point follows
  disk_state durable;
  std::vector<pending_change> pending;
};

// One state a power cut at a point may leave, and how it came about.
struct cut_state {
  disk_state disk;
  std::string how;
};

// Every state the disk may hold after a cut at `point`: what was durable;
// everything; each pending change left out alone; each pending write cut
// at 0, 1, len-1 bytes and at each 4 KiB boundary of the file, once with
// the rest of it zeros (the length had reached the disk) and once with the
// file ending there. Each state once.
std::vector<cut_state> states_after_cut(const disk_point& point);

// The watched directories (host paths, no trailing '/') as they are now.
disk_state read_disk(const std::vector<std::string>& dirs);

// Makes the watched directories hold exactly `state`, each file under its
// own identity, taken from the tree or from `stash`. Files not in `keep`
// are removed for good.
void materialise(const disk_state& state, const std::vector<std::string>& dirs,
                 const std::string& stash, const std::set<inode_number>& keep);

class power_cut_calls : public posix_calls {
 public:
  // `dirs`: every directory the run may change, each as a host path without
  // a trailing '/'; `stash`: a directory on the same file system, outside
  // them.
  power_cut_calls(std::vector<std::string> dirs, std::string stash);

  // points[n]: the disk after the first n calls, the last after finish().
  std::vector<disk_point> points;
  // Every file the run had in the watched directories or made there.
  std::set<inode_number> files_seen;
  // Records the point after the last call, once the run is over.
  void finish();
  const disk_state& now() const { return now_; }

  int open(const char* path, int flags, mode_t mode) override;
  int fstat(int fd, struct stat* st) override;
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t writev(int fd, const struct iovec* pieces, int count) override;
  ssize_t pwrite(int fd, const void* bytes, std::size_t size, off_t offset) override;
  void* mmap(std::size_t length, int fd, off_t offset) override;
  void* mmap_writable(std::size_t length, int fd) override;
  int fdatasync(int fd) override;
  int fsync(int fd) override;
  // Starts write-back: nothing more is durable for it, but a cut may fall
  // right after it.
  int start_writeback(int fd) override;
  int close(int fd) override;
  int ftruncate(int fd, off_t length) override;
  int unlink(const char* path) override;
  int rename_noreplace(const char* from, const char* to) override;
  int set_lease(int fd, int type) override;
  int get_lease(int fd) override;
  int flock(int fd, int operation) override;
  // Calls the seam is gaining (stat, lstat, mkdir): this layer's own until
  // then, overriding them once they are there. They only look, or make a
  // directory (the watched directories are made before a run).
  int stat(const char* path, struct stat* st);
  int lstat(const char* path, struct stat* st);
  int mkdir(const char* path, mode_t mode);

 private:
  struct open_file {
    inode_number file = 0;
    std::string dir;  // a watched directory opened to be synced
    bool append = false;
    bool mapped = false;  // written through a mapping
  };
  // Records the point before the call `name`, once writes made through a
  // mapping since the last call are seen.
  void mark(const char* name);
  void see_mapped(int fd, open_file& f);
  void sync(int fd);
  void write_at(inode_number file, std::uint64_t offset, std::string bytes);
  bool watched(const std::string& dir) const;

  std::vector<std::string> dirs_;
  std::string stash_;
  disk_state now_;
  disk_point current_;
  std::map<int, open_file> open_;
};

}  // namespace logput::testing
