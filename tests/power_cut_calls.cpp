/*
 * Keeps a model of a disk beside the real calls made on a temporary tree, then lists and rebuilds
 * the states a power cut could leave. Each call first goes through mark, which stores the disk as
 * it stood before that call; a change the layer follows then updates now_ and joins
 * current_.pending. A sync copies the synced part of now_ into current_.durable and drops the
 * pending changes it covers. Once finish has stored the last point, states_after_cut replays
 * pending changes over the durable state, and materialise puts one such state back on the tree.
 */
#include "power_cut_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace logput::testing {

namespace {

constexpr std::uint64_t block = 4096;

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The canonical form of a directory's path, "" when it cannot be had.
std::string canonical_dir(const std::string& dir) {
  // An empty dir comes from a path such as "/log", whose only slash is the first character, so it
  // means the root.
  char* real = ::realpath(dir.empty() ? "/" : dir.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// A path split into its canonical directory and its last name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  // Only the directory is resolved, never the last name, so the name matches the directory entry
  // itself. A bare "log" belongs to the working directory.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {canonical_dir("."), path};
  return {canonical_dir(path.substr(0, slash)), path.substr(slash + 1)};
}

// The name is the inode number in decimal; materialise parses it back to decide which stashed
// files to drop.
std::string stash_name(const std::string& stash, inode_number file) {
  return stash + "/" + std::to_string(file);
}

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void write_whole(const std::string& path, const std::string& bytes) {
  // Without O_CREAT the file must already be there, and truncating it in place keeps its inode,
  // which is its identity in every state.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot write " << path;
    return;
  }
  // write may take fewer bytes than asked, so the loop goes on from what was done.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ADD_FAILURE() << "cannot write " << path;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// What a variant of the pending changes does differently from all of them.
struct variant {
  // Index in pending of the one change to skip; -1 matches no index, so nothing is skipped.
  int left_out = -1;
  int torn = -1;          // this write reached the disk only in part:
  std::uint64_t kept = 0;  // its first bytes,
  bool ends_there = false;  // then the file ends (else zeros follow)
};

// Applies the pending changes in order to a copy of the durable state. A skipped change may be one
// that later changes built on, so each step must cope with a name that is missing or still taken.
disk_state replay(const disk_point& point, const variant& v) {
  disk_state s = point.durable;
  std::set<inode_number> ended;  // torn files whose length stops at the tear
  for (int i = 0; i < static_cast<int>(point.pending.size()); ++i) {
    if (i == v.left_out) continue;
    const pending_change& c = point.pending[static_cast<std::size_t>(i)];
    auto& entries = s.dirs[c.dir];
    switch (c.what) {
      case pending_change::kind::create:
        // The name can still be taken when the unlink before this create was left out; the old
        // entry then stays.
        if (entries.count(c.name) == 0) entries[c.name] = c.file;
        // A file synced before its directory already has durable bytes; emplace keeps them where
        // an assignment would empty the file.
        s.files.emplace(c.file, std::string());
        break;
      case pending_change::kind::unlink:
        entries.erase(c.name);
        break;
      case pending_change::kind::rename: {
        const auto from = entries.find(c.name);
        // The rename never replaces: it does nothing if its source was never made, or if the
        // target's unlink was left out.
        if (from == entries.end() || entries.count(c.to) != 0) break;
        const inode_number file = from->second;
        entries.erase(from);
        entries[c.to] = file;
        break;
      }
      case pending_change::kind::write: {
        // Once a tear has ended the file, later writes and truncates of it are skipped, so they
        // cannot lengthen it again.
        if (ended.count(c.file) != 0) break;
        std::string bytes = c.bytes;
        if (i == v.torn) {
          if (v.ends_there) {
            bytes.resize(v.kept);
            ended.insert(c.file);
          } else {
            // With 10 bytes and kept = 4, the first 4 are as written and the other 6 are zeros,
            // while the length stays 10.
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(v.kept), bytes.end(), '\0');
          }
        }
        std::string& content = s.files[c.file];
        // A write past the end fills the gap with zeros: 5 bytes at 20 in a file of 10 give a
        // length of 25, with bytes 10 to 19 zero.
        if (content.size() < c.offset + bytes.size()) content.resize(c.offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(c.offset));
        break;
      }
      case pending_change::kind::truncate:
        if (ended.count(c.file) == 0) s.files[c.file].resize(c.offset);
        break;
    }
  }
  return s;
}

}  // namespace

// The maps iterate in sorted order, so equal contents give equal keys. Only files that some entry
// names take part; bytes of an unnamed file make no difference.
std::string disk_state::key() const {
  std::string k;
  for (const auto& [dir, entries] : dirs) {
    k += dir;
    k += '\0';
    for (const auto& [name, file] : entries) {
      k += name;
      k += '\0';
      k += std::to_string(file);
      k += '\0';
      // A named file with no record of bytes counts as empty, just as materialise writes it.
      const auto content = files.find(file);
      if (content != files.end()) k += content->second;
      k += '\1';
      k += std::to_string(content == files.end() ? 0 : content->second.size());
      k += '\0';
    }
    k += '\2';
  }
  return k;
}

std::string pending_change::describe() const {
  switch (what) {
    case kind::create: return "create " + name;
    case kind::unlink: return "unlink " + name;
    case kind::rename: return "rename " + name + " to " + to;
    case kind::write:
      return "write of " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset) +
             " to file " + std::to_string(file);
    case kind::truncate:
      return "truncate of file " + std::to_string(file) + " to " + std::to_string(offset);
  }
  return "?";
}

std::vector<cut_state> states_after_cut(const disk_point& point) {
  std::vector<cut_state> out;
  std::set<std::string> keys;
  // The first description of a state wins: a later variant with the same key is dropped, which is
  // why the plainest variants are added first.
  const auto add = [&](const variant& v, std::string how) {
    disk_state s = replay(point, v);
    if (keys.insert(s.key()).second) out.push_back({std::move(s), std::move(how)});
  };
  add({}, "everything");
  // With nothing pending, the durable state is the one already added as "everything".
  if (!point.pending.empty()) {
    cut_state durable{point.durable, "only what was durable"};
    if (keys.insert(durable.disk.key()).second) out.push_back(std::move(durable));
  }
  for (int i = 0; i < static_cast<int>(point.pending.size()); ++i) {
    const pending_change& c = point.pending[static_cast<std::size_t>(i)];
    add({i}, "all but the " + c.describe());
    // Only writes of two bytes or more are torn. For exactly two, 1 and length - 1 are the same
    // tear and the set keeps one.
    if (c.what != pending_change::kind::write || c.bytes.size() < 2) continue;
    const std::uint64_t length = c.bytes.size();
    std::set<std::uint64_t> tears = {0, 1, length - 1};
    // Boundaries count from the start of the file, not of the write. 5000 bytes at offset 4000 end
    // at 9000 and cross 4096 and 8192, so the tears are 0, 1, 96, 4192 and 4999. A boundary at the
    // write's own start is covered by 0.
    for (std::uint64_t at = (c.offset / block + 1) * block; at < c.offset + length; at += block)
      tears.insert(at - c.offset);
    for (const std::uint64_t kept : tears) {
      for (const bool ends_there : {false, true}) {
        add({-1, i, kept, ends_there}, "the " + c.describe() + " torn after " +
                                           std::to_string(kept) +
                                           (ends_there ? " bytes, the file ending there"
                                                       : " bytes, zeros after"));
      }
    }
  }
  return out;
}

disk_state read_disk(const std::vector<std::string>& dirs) {
  disk_state s;
  for (const std::string& dir : dirs) {
    // Made before the directory is opened, so that even an empty or unreadable one has an entry;
    // materialise looks it up with at().
    auto& entries = s.dirs[dir];
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      ADD_FAILURE() << "cannot list " << dir;
      continue;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      const std::string path = dir + "/" + name;
      struct stat st;
      // This also skips "." and "..", subdirectories and symbolic links: the model holds regular
      // files only.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      entries[name] = st.st_ino;
      // Two hard links to one file share this record, since bytes are kept by inode and not by
      // name.
      s.files[st.st_ino] = read_whole(path);
    }
    ::closedir(d);
  }
  return s;
}

// `keep` must hold every file that this state names, and those that later states will name, as the
// rest are unlinked before the entries are rebuilt. files_seen is such a set for one run.
void materialise(const disk_state& state, const std::vector<std::string>& dirs,
                 const std::string& stash, const std::set<inode_number>& keep) {
  // Every file goes to the stash, or for good; then each entry comes back.
  for (const std::string& dir : dirs) {
    const disk_state real = read_disk({dir});
    for (const auto& [name, file] : real.dirs.at(dir)) {
      const std::string path = dir + "/" + name;
      const std::string kept = stash_name(stash, file);
      // A second hard link finds its file already stashed and is simply unlinked; the stash name
      // keeps the inode alive.
      if (keep.count(file) != 0 && !exists(kept)) {
        if (::rename(path.c_str(), kept.c_str()) != 0) ADD_FAILURE() << "cannot stash " << path;
      } else if (::unlink(path.c_str()) != 0) {
        ADD_FAILURE() << "cannot remove " << path;
      }
    }
  }
  // The first name of a file is moved out of the stash and recorded here; each further name is a
  // hard link to that first path, as the stash no longer has it.
  std::map<inode_number, std::string> placed;
  for (const auto& [dir, entries] : state.dirs) {
    for (const auto& [name, file] : entries) {
      const std::string path = dir + "/" + name;
      const auto there = placed.find(file);
      const int r = there == placed.end()
                        ? ::rename(stash_name(stash, file).c_str(), path.c_str())
                        : ::link(there->second.c_str(), path.c_str());
      if (r != 0) {
        ADD_FAILURE() << "file " << file << " is gone: cannot make " << path;
        continue;
      }
      placed.emplace(file, path);
    }
  }
  // Bytes are written once per file, after all names are in place, since the stashed or moved file
  // may hold those of another state.
  for (const auto& [file, path] : placed) {
    const auto content = state.files.find(file);
    write_whole(path, content == state.files.end() ? std::string() : content->second);
  }
  // What the state leaves unnamed and no longer needs.
  DIR* d = ::opendir(stash.c_str());
  if (d == nullptr) return;
  // Names are gathered first and removed after closing, because removing entries during readdir
  // may disturb the listing.
  std::vector<std::string> gone;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (keep.count(std::strtoull(name.c_str(), nullptr, 10)) == 0) gone.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : gone) ::unlink((stash + "/" + name).c_str());
}

// What the directories hold at the start counts as durable, with nothing pending.
power_cut_calls::power_cut_calls(std::vector<std::string> dirs, std::string stash)
    : dirs_(std::move(dirs)), stash_(std::move(stash)) {
  now_ = read_disk(dirs_);
  for (const auto& [file, bytes] : now_.files) files_seen.insert(file);
  current_.durable = now_;
}

// A plain comparison of strings: split_path gives canonical directories, so dirs_ must hold
// canonical paths too or changes there go unrecorded.
bool power_cut_calls::watched(const std::string& dir) const {
  return std::find(dirs_.begin(), dirs_.end(), dir) != dirs_.end();
}

// Finds stores made through a mapping by comparing the file with the model, and records the
// difference as one write.
void power_cut_calls::see_mapped(int fd, open_file& f) {
  if (!f.mapped) return;
  std::string& model = now_.files[f.file];
  // The model's length is enough to read, since stores through a mapping cannot change a file's
  // length.
  std::string real(model.size(), '\0');
  // The base class is called directly: this class's own pread would call mark, which calls
  // see_mapped again.
  const ssize_t n = posix_calls::pread(fd, real.data(), real.size(), 0);
  if (n != static_cast<ssize_t>(real.size())) return;  // cut short by the run itself: seen there
  std::size_t first = 0;
  while (first < real.size() && real[first] == model[first]) ++first;
  if (first == real.size()) return;
  // Needs no lower bound: the byte at `first` differs, so the loop stops there at the latest.
  std::size_t last = real.size();
  while (real[last - 1] == model[last - 1]) --last;
  // The span runs from the first to the last differing byte, equal ones between included: "aaaaaa"
  // turned into "abaaca" is recorded as the 4 bytes "baac" at 1.
  write_at(f.file, first, real.substr(first, last - first));
}

void power_cut_calls::mark(const char* name) {
  // Must come before the push, so that stores made since the last call belong to the point before
  // this one.
  for (auto& [fd, f] : open_) see_mapped(fd, f);
  points.push_back(current_);
  // The stored point keeps the name of the call it follows; the new name is for the next point.
  // The first point therefore says "none".
  current_.after = name;
}

// Without this the effect of the last call would have no point, since mark stores only what came
// before a call.
void power_cut_calls::finish() {
  for (auto& [fd, f] : open_) see_mapped(fd, f);
  points.push_back(current_);
  // What the layer followed must be what the calls made.
  const disk_state real = read_disk(dirs_);
  // Compares names, inodes and bytes, so a change made around this layer shows up here.
  if (real.key() != now_.key()) ADD_FAILURE() << "the power-cut layer lost track of the disk";
}

// The single way written bytes enter the model: now_ and the pending list change together, so
// neither may be updated alone.
void power_cut_calls::write_at(inode_number file, std::uint64_t offset, std::string bytes) {
  std::string& content = now_.files[file];
  if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
  pending_change c;
  c.what = pending_change::kind::write;
  c.file = file;
  c.offset = offset;
  c.bytes = std::move(bytes);
  current_.pending.push_back(std::move(c));
}

void power_cut_calls::sync(int fd) {
  const auto f = open_.find(fd);
  // A descriptor the layer does not follow has nothing in the model to make durable.
  if (f == open_.end()) return;
  std::vector<pending_change>& pending = current_.pending;
  if (!f->second.dir.empty()) {
    const std::string& dir = f->second.dir;
    // Only the entries become durable. A new file whose directory is synced but whose bytes are
    // not has a durable name and still counts as empty there.
    current_.durable.dirs[dir] = now_.dirs[dir];
    std::erase_if(pending, [&](const pending_change& c) {
      return c.dir == dir && (c.what == pending_change::kind::create ||
                              c.what == pending_change::kind::unlink ||
                              c.what == pending_change::kind::rename);
    });
    return;
  }
  see_mapped(fd, f->second);
  const inode_number file = f->second.file;
  current_.durable.files[file] = now_.files[file];
  // The file's create stays pending, so a synced file may still be left without a name by a cut.
  std::erase_if(pending, [&](const pending_change& c) {
    return c.file == file && (c.what == pending_change::kind::write ||
                              c.what == pending_change::kind::truncate);
  });
}

int power_cut_calls::open(const char* path, int flags, mode_t mode) {
  mark("open");
  const auto [dir, name] = split_path(path);
  // Asked before the real open, which may create the file and so hide that it was new.
  const bool was_there = exists(path);
  const int fd = posix_calls::open(path, flags, mode);
  if (fd < 0) return fd;
  // The bookkeeping makes calls of its own, which could change errno for the caller.
  const int saved = errno;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    open_file f;
    f.file = st.st_ino;
    f.append = (flags & O_APPEND) != 0;
    if (S_ISDIR(st.st_mode)) {
      const std::string whole = canonical_dir(path);
      if (watched(whole)) f.dir = whole;
    } else if (watched(dir)) {
      if (!was_there && (flags & O_CREAT) != 0) {
        now_.dirs[dir][name] = f.file;
        // Naming the element inserts an empty record, which the test at the end of this block
        // needs to see the file as known.
        now_.files[f.file];
        files_seen.insert(f.file);
        pending_change c;
        c.what = pending_change::kind::create;
        c.dir = dir;
        c.name = name;
        c.file = f.file;
        current_.pending.push_back(std::move(c));
      }
    }
    // Other descriptors are left out of open_, so later calls on them pass through with no change
    // to the model.
    if (!f.dir.empty() || now_.files.count(f.file) != 0) open_[fd] = f;
  }
  errno = saved;
  return fd;
}

int power_cut_calls::fstat(int fd, struct stat* st) {
  mark("fstat");
  return posix_calls::fstat(fd, st);
}

ssize_t power_cut_calls::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  mark("pread");
  return posix_calls::pread(fd, buffer, size, offset);
}

ssize_t power_cut_calls::writev(int fd, const struct iovec* pieces, int count) {
  mark("writev");
  const auto f = open_.find(fd);
  // Read before the write, which moves the position. An appending write lands at the end instead,
  // taken from the model's length below.
  const off_t at = f != open_.end() && !f->second.append ? ::lseek(fd, 0, SEEK_CUR) : 0;
  const ssize_t n = posix_calls::writev(fd, pieces, count);
  if (n <= 0 || f == open_.end()) return n;
  const int saved = errno;
  std::string bytes;
  // Gathers just the n bytes the system took: with pieces of 5 and 10 bytes and n = 8, it takes 5
  // and then 3.
  for (int i = 0; i < count && bytes.size() < static_cast<std::size_t>(n); ++i) {
    const std::size_t take =
        std::min(pieces[i].iov_len, static_cast<std::size_t>(n) - bytes.size());
    bytes.append(static_cast<const char*>(pieces[i].iov_base), take);
  }
  const inode_number file = f->second.file;
  write_at(file, f->second.append ? now_.files[file].size() : static_cast<std::uint64_t>(at),
           std::move(bytes));
  errno = saved;
  return n;
}

ssize_t power_cut_calls::pwrite(int fd, const void* bytes, std::size_t size, off_t offset) {
  mark("pwrite");
  const ssize_t n = posix_calls::pwrite(fd, bytes, size, offset);
  const auto f = open_.find(fd);
  // Only the n bytes accepted are recorded, so a short write enters the model at its real length.
  if (n > 0 && f != open_.end()) {
    const int saved = errno;
    see_mapped(fd, f->second);
    write_at(f->second.file, static_cast<std::uint64_t>(offset),
             std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(n)));
    errno = saved;
  }
  return n;
}

void* power_cut_calls::mmap(std::size_t length, int fd, off_t offset) {
  mark("mmap");
  return posix_calls::mmap(length, fd, offset);
}

void* power_cut_calls::mmap_writable(std::size_t length, int fd) {
  mark("mmap_writable");
  void* p = posix_calls::mmap_writable(length, fd);
  const auto f = open_.find(fd);
  // From now on every mark compares this file with the model, until the descriptor is closed.
  if (f != open_.end()) f->second.mapped = true;
  return p;
}

// The disk itself never loses power here: what a sync makes durable is
// the layer's to know, and the real sync would only cost time.
int power_cut_calls::fdatasync(int fd) {
  mark("fdatasync");
  sync(fd);
  return 0;
}

int power_cut_calls::fsync(int fd) {
  mark("fsync");
  sync(fd);
  return 0;
}

int power_cut_calls::start_writeback(int fd) {
  mark("start_writeback");
  return posix_calls::start_writeback(fd);
}

int power_cut_calls::close(int fd) {
  mark("close");
  const auto f = open_.find(fd);
  if (f != open_.end()) {
    see_mapped(fd, f->second);
    // The system may give the same number to another file at a later open, so the entry must go
    // with the descriptor.
    open_.erase(f);
  }
  return posix_calls::close(fd);
}

int power_cut_calls::ftruncate(int fd, off_t length) {
  mark("ftruncate");
  const auto f = open_.find(fd);
  if (f != open_.end()) see_mapped(fd, f->second);
  const int r = posix_calls::ftruncate(fd, length);
  if (r == 0 && f != open_.end()) {
    // Like the real call, resize cuts the tail or extends with zeros.
    now_.files[f->second.file].resize(static_cast<std::size_t>(length));
    pending_change c;
    c.what = pending_change::kind::truncate;
    c.file = f->second.file;
    c.offset = static_cast<std::uint64_t>(length);
    current_.pending.push_back(std::move(c));
  }
  return r;
}

int power_cut_calls::unlink(const char* path) {
  mark("unlink");
  const auto [dir, name] = split_path(path);
  struct stat st;
  if (!watched(dir) || ::lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return posix_calls::unlink(path);
  // Kept in the stash, so that a state that still names it can be made.
  const std::string kept = stash_name(stash_, st.st_ino);
  // If the file is already stashed under another of its names, that name keeps the inode and a
  // real unlink will do.
  const int r = exists(kept) ? posix_calls::unlink(path) : ::rename(path, kept.c_str());
  if (r != 0) return r;
  // Only the entry goes. The bytes stay in now_.files, as the file may still be open or have
  // another name.
  now_.dirs[dir].erase(name);
  pending_change c;
  c.what = pending_change::kind::unlink;
  c.dir = dir;
  c.name = name;
  current_.pending.push_back(std::move(c));
  return 0;
}

int power_cut_calls::rename_noreplace(const char* from, const char* to) {
  mark("rename");
  const auto [dir, name] = split_path(from);
  const auto [to_dir, to_name] = split_path(to);
  const int r = posix_calls::rename_noreplace(from, to);
  if (r != 0 || !watched(dir)) return r;
  EXPECT_EQ(dir, to_dir) << "a rename between directories is not modelled";
  auto& entries = now_.dirs[dir];
  const auto moved = entries.find(name);
  // A name missing from the model is not a regular file the layer knows; replaying its rename then
  // does nothing either.
  if (moved != entries.end()) {
    entries[to_name] = moved->second;
    entries.erase(name);
  }
  pending_change c;
  c.what = pending_change::kind::rename;
  c.dir = dir;
  c.name = name;
  c.to = to_name;
  current_.pending.push_back(std::move(c));
  return 0;
}

// This and the other calls that only pass through still mark, so that a cut can fall before and
// after each.
int power_cut_calls::set_lease(int fd, int type) {
  mark("set_lease");
  return posix_calls::set_lease(fd, type);
}

int power_cut_calls::get_lease(int fd) {
  mark("get_lease");
  return posix_calls::get_lease(fd);
}

int power_cut_calls::flock(int fd, int operation) {
  mark("flock");
  return posix_calls::flock(fd, operation);
}

int power_cut_calls::stat(const char* path, struct stat* st) {
  mark("stat");
  // The :: is needed: inside the class, a plain stat would call this method again.
  return ::stat(path, st);
}

int power_cut_calls::lstat(const char* path, struct stat* st) {
  mark("lstat");
  return ::lstat(path, st);
}

int power_cut_calls::mkdir(const char* path, mode_t mode) {
  mark("mkdir");
  return ::mkdir(path, mode);
}

}  // namespace logput::testing
