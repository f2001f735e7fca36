#include "host/posix/dir_views.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "host/dos_names.h"
#include "host/dos_path.h"

namespace logput {

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void insert_sorted(std::vector<dir_entry>& list, dir_entry entry) {
  const auto at = std::lower_bound(
      list.begin(), list.end(), entry,
      [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
  if (at != list.end() && at->name == entry.name) return;
  list.insert(at, std::move(entry));
}

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether a change stamped `when` may have been followed by another with
// the same stamp: the file system's clock (the kernel's coarse clock) may
// not have ticked since.
bool within_a_tick(const timespec& when) {
  std::int64_t margin = 10000000;  // 10 ms
#ifdef CLOCK_REALTIME_COARSE
  timespec resolution{};
  if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) == 0)
    margin = std::max(margin, 2 * nanoseconds(resolution));
#endif
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
  return nanoseconds(when) > nanoseconds(now) - margin;
}

// The first eight bytes of `s`, zeros after its end, as a number that
// orders as the bytes do.
std::uint64_t leading_bytes(const std::string& s) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i)
    v = (v << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  return v;
}

struct sort_key {
  std::uint64_t head;  // leading_bytes of the DOS view
  std::uint32_t at;    // where the entry was read
};

// Sorts by head, a byte at a time from the last (a stable radix sort): a
// directory of many thousands of names is read for every run, and this
// costs a few steps a name where comparing them costs a step for each
// halving. A byte all heads share takes no step.
void sort_by_head(std::vector<sort_key>& keys) {
  if (keys.size() < 2) return;
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  for (const sort_key& k : keys)
    for (std::size_t b = 0; b < 8; ++b) ++counts[b][(k.head >> (8 * b)) & 0xFF];
  std::vector<sort_key> moved;
  for (std::size_t b = 0; b < 8; ++b) {
    std::array<std::uint32_t, 256>& at = counts[b];
    if (at[(keys.front().head >> (8 * b)) & 0xFF] == keys.size()) continue;
    std::uint32_t next = 0;
    for (std::uint32_t& n : at) next += std::exchange(n, next);
    moved.resize(keys.size());
    for (const sort_key& k : keys) moved[at[(k.head >> (8 * b)) & 0xFF]++] = k;
    keys.swap(moved);
  }
}

// `bytes`: the directory's size, which on most file systems grows with the
// entries it holds: a guess at how many there are.
std::optional<dir_views::listing> read_dir(posix_calls& calls, const std::string& dir,
                                           std::uint64_t bytes) {
  std::vector<std::string> dos_found;
  std::vector<dir_entry> found;
  // Room for all at once: growing a large list step by step touches
  // several times its memory. What is not used is never touched.
  const auto guess = static_cast<std::size_t>(std::min<std::uint64_t>(bytes / 12, 1u << 16));
  dos_found.reserve(guess);
  found.reserve(guess);
  const auto take = [&](const char* host_name, unsigned char type) {
    const std::string_view name = host_name;
    if (name == "." || name == "..") return;
    if (is_ascii(name)) {
      // Most names: no conversion can fail, and none is tried.
      dos_found.push_back(dos_upper(name));
    } else {
      auto dos = dos_view(name);
      if (!dos) return;  // no DOS name finds it
      dos_found.push_back(std::move(*dos));
    }
    found.push_back({std::string(name), type});
  };
  const int listed = calls.list_dir(dir.empty() ? "." : dir.c_str(), take);
  if (listed != 0) return std::nullopt;
  // What is sorted is the entries' first eight bytes and where they are:
  // in a large directory most names differ there, and nothing long moves.
  std::vector<sort_key> order;
  order.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i)
    order.push_back({leading_bytes(dos_found[i]), static_cast<std::uint32_t>(i)});
  sort_by_head(order);
  // Names alike in their first eight bytes, in the order of the rest.
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first + 1;
    while (last < order.size() && order[last].head == order[first].head) ++last;
    if (last - first > 1) {
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(first),
                order.begin() + static_cast<std::ptrdiff_t>(last),
                [&](const sort_key& a, const sort_key& b) {
                  const std::string& x = dos_found[a.at];
                  const std::string& y = dos_found[b.at];
                  return x != y ? x < y : found[a.at].name < found[b.at].name;
                });
    }
    first = last;
  }
  // Each entry into its place, cycle by cycle, in the arrays it was read
  // into: new arrays would be that much more memory first touched.
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (order[k].at == k) continue;
    std::string dos = std::move(dos_found[k]);
    dir_entry entry = std::move(found[k]);
    std::size_t j = k;
    while (order[j].at != k) {
      const std::size_t from = order[j].at;
      dos_found[j] = std::move(dos_found[from]);
      found[j] = std::move(found[from]);
      order[j].at = static_cast<std::uint32_t>(j);
      j = from;
    }
    dos_found[j] = std::move(dos);
    found[j] = std::move(entry);
    order[j].at = static_cast<std::uint32_t>(j);
  }
  dir_views::listing out;
  out.heads.reserve(order.size());
  for (const sort_key& k : order) out.heads.push_back(k.head);
  out.dos = std::move(dos_found);
  out.entries = std::move(found);
  return out;
}

}  // namespace

bool dir_views::stamp::operator==(const stamp& other) const {
  return device == other.device && inode == other.inode &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

std::optional<dir_views::stamp> dir_views::stamp_of(const std::string& dir) {
  struct stat st;
  if (calls_->stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return std::nullopt;
  return stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, static_cast<std::uint64_t>(st.st_size)};
}

const dir_views::listing* dir_views::entries(const std::string& dir) {
  // The stamp is taken before the read, so that a change made during it
  // shows as a change next time.
  const auto now = stamp_of(dir);
  if (!now) {
    views_.erase(dir);
    return nullptr;
  }
  const auto known = views_.find(dir);
  if (known != views_.end() && !known->second.racy) {
    view& v = known->second;
    // Our own change moves the stamp on: the view already holds it. That
    // spares a look at the directory after each change; another program's
    // change right between ours and this look goes unseen as well, as it
    // would right between a look and our change.
    if (v.changed_by_us && !(v.when == *now)) {
      v.when = *now;
      v.as_read = false;
    }
    v.changed_by_us = false;
    if (v.when == *now) return &v.entries;
  }
  auto read = read_dir(*calls_, dir, now->bytes);
  if (!read) {
    views_.erase(dir);
    return nullptr;
  }
  const bool racy = within_a_tick(now->modified) || within_a_tick(now->changed);
  const auto stored =
      views_.insert_or_assign(dir, view{*now, std::move(*read), racy, false, true}).first;
  return &stored->second.entries;
}

entry_list dir_views::listing::as_read(const std::string& dos_name) const {
  // The heads are searched, then the few names that share one are walked.
  const std::uint64_t head = leading_bytes(dos_name);
  std::size_t first =
      static_cast<std::size_t>(std::lower_bound(heads.begin(), heads.end(), head) - heads.begin());
  while (first < dos.size() && heads[first] == head && dos[first] < dos_name) ++first;
  std::size_t last = first;
  while (last < dos.size() && dos[last] == dos_name) ++last;
  return entry_list(entries.data() + first, last - first);
}

entry_list dir_views::listing::find(const std::string& dos_name) const {
  if (const auto c = changed.find(dos_name); c != changed.end()) return c->second;
  return as_read(dos_name);
}

std::vector<dir_entry>& dir_views::listing::to_change(const std::string& dos_name) {
  if (const auto c = changed.find(dos_name); c != changed.end()) return c->second;
  const entry_list read = as_read(dos_name);
  return changed.emplace(dos_name, std::vector<dir_entry>(read.begin(), read.end())).first->second;
}

bool dir_views::each_group(const std::string& dir,
                           const std::function<void(const std::string& dos, entry_list)>& each) {
  const listing* all = entries(dir);
  if (all == nullptr) return false;
  // The groups as read and the changed ones, merged in byte order; a
  // changed group stands for the one read.
  using group = std::pair<const std::string, std::vector<dir_entry>>;
  std::vector<const group*> changed;
  changed.reserve(all->changed.size());
  for (const group& g : all->changed) changed.push_back(&g);
  std::sort(changed.begin(), changed.end(),
            [](const group* a, const group* b) { return a->first < b->first; });
  std::size_t i = 0;
  auto c = changed.begin();
  while (i < all->dos.size() || c != changed.end()) {
    if (c == changed.end() || (i < all->dos.size() && all->dos[i] < (*c)->first)) {
      std::size_t end = i + 1;
      while (end < all->dos.size() && all->dos[end] == all->dos[i]) ++end;
      each(all->dos[i], entry_list(all->entries.data() + i, end - i));
      i = end;
      continue;
    }
    while (i < all->dos.size() && all->dos[i] == (*c)->first) ++i;
    each((*c)->first, (*c)->second);
    ++c;
  }
  return true;
}

std::optional<entry_list> dir_views::alike(const std::string& dir, const std::string& dos_name) {
  const listing* all = entries(dir);
  if (all == nullptr) return std::nullopt;
  return all->find(dos_name);
}

bool dir_views::changed_only_by_us(const std::string& dir) const {
  const auto known = views_.find(dir);
  return known != views_.end() && known->second.changed_by_us && !known->second.racy;
}

std::optional<entry_list> dir_views::alike_if_unchanged(const std::string& dir,
                                                        const std::string& dos_name) {
  const auto known = views_.find(dir);
  if (known == views_.end()) return std::nullopt;
  const view& v = known->second;
  if (v.racy || v.changed_by_us || !v.as_read) return std::nullopt;
  const auto now = stamp_of(dir);
  if (!now || !(*now == v.when)) return std::nullopt;
  return v.entries.find(dos_name);
}

std::optional<entry_list> dir_views::alike_when_read(const std::string& dir,
                                                     const std::string& dos_name) const {
  const auto known = views_.find(dir);
  if (known == views_.end()) return std::nullopt;
  return known->second.entries.find(dos_name);
}

void dir_views::note_created(const std::string& dir, const std::string& name) {
  const auto known = views_.find(dir);
  if (known == views_.end()) return;
  if (auto dos = dos_view(name)) insert_sorted(known->second.entries.to_change(*dos), {name, DT_REG});
  known->second.changed_by_us = true;
}

void dir_views::note_deleted(const std::string& dir, const std::string& name) {
  const auto known = views_.find(dir);
  if (known == views_.end()) return;
  if (const auto dos = dos_view(name)) {
    std::erase_if(known->second.entries.to_change(*dos),
                  [&](const dir_entry& e) { return e.name == name; });
  }
  known->second.changed_by_us = true;
}

std::string join_host_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool kind_listed(const dir_entry& entry) { return entry.type == DT_REG || entry.type == DT_DIR; }

bool entry_is(posix_calls& calls, const std::string& dir, const dir_entry& entry,
              bool want_directory) {
  if (entry.type == DT_DIR) return want_directory;
  if (entry.type == DT_REG) return !want_directory;
  struct stat st;
  if (calls.stat(join_host_path(dir, entry.name).c_str(), &st) != 0) return false;
  return want_directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

}  // namespace logput
