/*
 * Keeps a whole host in memory for tests: files are strings in a map by path, and opened inputs
 * and outputs refer back to the fake_host that made them. Inputs read a copy taken at opening,
 * while outputs work directly on the map, so a test sees each append, cut or removal at once. Sets
 * of paths such as `unopenable` and `undeletable` choose what fails, and `events` records the
 * order of reads, appends, syncs, roll-backs and deletions. An opened file must not outlive its
 * host.
 */
#include <algorithm>
#include <cerrno>

#include "test_support.h"
#include "transfer/log_removal.h"

namespace logput::testing {

namespace {


// The content is fixed at opening, so a later change to the map does not show in the blocks read.
// facts(), look_at_name() and remove_name() do look at the map as it is now.
class fake_input : public input_file {
 public:
  fake_input(fake_host& h, std::string path, std::string content, file_identity id,
             std::size_t from = 0)
      : host_(h), path_(std::move(path)), content_(std::move(content)), offset_(from), id_(id) {}

  // An empty block means the end, and nullopt means an error. Ten bytes with a block_size of 4
  // come as 4, 4, 2 and then an empty block. The span points into this object's own copy and is
  // good only while the object lives.
  std::optional<byte_span> next_block() override {
    // Run before fail_read is looked at, so the hook can itself switch the failure on for this
    // very read.
    if (host_.before_read) host_.before_read(host_);
    if (host_.fail_read) {
      error_ = {EIO, "Input/output error"};
      return std::nullopt;
    }
    // The offset is compared before the subtraction, which is unsigned and would wrap if a
    // recorded offset lay past the end.
    const std::size_t n =
        offset_ >= content_.size() ? 0 : std::min(host_.block_size, content_.size() - offset_);
    const auto* p = reinterpret_cast<const unsigned char*>(content_.data()) + offset_;
    offset_ += n;
    return byte_span(p, n);
  }
  bool intact() override { return true; }
  file_identity identity() const override { return id_; }
  std::string host_name() const override { return path_; }
  std::uint64_t read_to() const override { return offset_; }
  // Anything but `held` is handed back as it is, with an error set, and leaves held_ false, so
  // disturbed() then stays false whatever opened_meanwhile says.
  guard_result hold() override {
    held_ = host_.source_hold == guard_result::held;
    if (!held_) error_ = {EINVAL, "Invalid argument"};
    return host_.source_hold;
  }
  bool held() const override { return held_; }
  bool disturbed() override { return held_ && host_.opened_meanwhile; }
  // The first step of every deletion.
  std::optional<file_facts> facts() override {
    // Recorded before anything is removed, so a deletion that is refused later still shows in
    // `events`.
    host_.events.push_back("delete " + path_);
    const auto it = host_.files.find(path_);
    // A path gone from the map gives zeroed facts with the old identity, not nullopt.
    if (it == host_.files.end()) return file_facts{0, 0, id_};
    return file_facts{it->second.size(), 1, id_};
  }
  bool removes_by_name() const override { return true; }
  std::optional<name_facts> look_at_name(bool) override {
    return name_facts{host_.files.count(path_) != 0, false, id_, {}};
  }
  bool set_aside() override { return false; }
  bool put_back() override { return false; }
  bool remove_name(bool) override {
    // A refused removal leaves the map untouched. Otherwise the result is true even if the name
    // had already gone.
    if (host_.undeletable.count(path_) != 0) {
      error_ = {EPERM, "Operation not permitted"};
      return false;
    }
    host_.files.erase(path_);
    return true;
  }
  bool sync_removal() override {
    host_.events.push_back("sync removal " + path_);
    return true;
  }

 private:
  fake_host& host_;
  std::string path_;
  std::string content_;
  std::size_t offset_;
  file_identity id_;
  bool held_ = false;
};

// A cut and a removal of one target are one "roll back P".
class fake_output : public output_file {
 public:
  // Indexing the map creates an empty entry when the path is new, and that is how opening for
  // append makes the file. The member path_ is used because the parameter has been moved from by
  // then; this relies on path_ being declared before size_at_open_.
  fake_output(fake_host& h, std::string path, bool created)
      : host_(h), path_(std::move(path)), created_(created),
        size_at_open_(host_.files[path_].size()) {}

  std::uint64_t size_at_open() const override { return size_at_open_; }
  file_identity identity() const override { return host_.identity_of(path_); }
  std::string host_name() const override { return path_; }
  bool created() const override { return created_; }
  guard_result try_lock() override { return guard_result::held; }
  guard_result hold_off_others() override { return guard_result::held; }
  void let_others_in() override {}
  std::optional<file_facts> facts() override {
    const auto it = host_.files.find(path_);
    if (it == host_.files.end()) return file_facts{0, 0, identity()};
    return file_facts{it->second.size(), 1, identity()};
  }
  std::optional<name_facts> look_at_name() override {
    return name_facts{host_.files.count(path_) != 0, false, identity(), {}};
  }
  // Takes every piece whole, so `written` ends as the sum of their sizes; short writes do not
  // occur here.
  bool write(std::span<const byte_span> pieces, std::uint64_t& written) override {
    std::string& file = host_.files[path_];
    written = 0;
    for (const byte_span piece : pieces) {
      file.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      written += piece.size();
    }
    return true;
  }
  bool read_back(std::uint64_t offset, std::span<unsigned char> into) override {
    const std::string& file = host_.files[path_];
    // Reading 4 bytes at offset 8 of a 10-byte file needs 12 and fails; nothing is copied in part.
    if (offset + into.size() > file.size()) return false;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  }
  bool truncate(std::uint64_t length) override {
    rolled_back();
    host_.files[path_].resize(static_cast<std::size_t>(length));
    return true;
  }
  bool remove_name() override {
    rolled_back();
    host_.files.erase(path_);
    return true;
  }
  guard_result hold_alone() override { return guard_result::unsupported; }
  bool sync_data() override {
    // Recorded before the outcome is decided, so a failed sync appears in `events` too. The data
    // stays in the map either way.
    host_.events.push_back("sync " + path_);
    if (host_.unsyncable.count(path_) == 0) return true;
    error_ = {EIO, "Input/output error"};
    return false;
  }
  bool sync_name() override { return true; }
  // No open state is kept: is_open() stays true after close() or release(), and reopen() has
  // nothing to do.
  bool close() override { return true; }
  void release() override {}
  bool is_open() const override { return true; }
  bool reopen() override { return true; }

 private:
  void rolled_back() {
    const std::string event = "roll back " + path_;
    // Only the latest event is compared, so a roll-back of the same path after some other event is
    // recorded again.
    if (host_.events.empty() || host_.events.back() != event) host_.events.push_back(event);
  }

  fake_host& host_;
  std::string path_;
  bool created_;
  std::size_t size_at_open_;
};


}  // namespace

std::optional<std::string> fake_host::get_env(std::string_view name) {
  const auto it = env.find(std::string(name));
  // An unset variable is nullopt, which differs from one set to an empty string.
  if (it == env.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<std::string>> fake_host::list_current_dir(const name_filter& wanted) {
  // A `listing` without a value is returned as it is, to stand for a directory that cannot be
  // listed. The names come from `listing` alone, so a file put only into `files` does not appear.
  if (!listing || !wanted) return listing;
  std::vector<std::string> names;
  for (const std::string& name : *listing)
    if (wanted(name)) names.push_back(name);
  return names;
}

const host_error no_such_file{ENOENT, "No such file or directory"};

std::unique_ptr<input_file> fake_host::open_read(std::string_view path, host_error& why) {
  const std::string p(path);
  // Recorded first, so attempts that fail are in `events` as well.
  events.push_back("read " + p);
  const auto it = files.find(p);
  // A refused path gives the same error as a missing one.
  if (it == files.end() || unopenable.count(p) != 0) {
    why = no_such_file;
    return nullptr;
  }
  return std::make_unique<fake_input>(*this, p, it->second, identity_of(p));
}

std::unique_ptr<output_file> fake_host::open_append(std::string_view path, host_error& why) {
  const std::string p(path);
  events.push_back("append " + p);
  if (unopenable.count(p) != 0) {
    why = no_such_file;
    return nullptr;
  }
  // Must be settled before the fake_output is made, since its constructor adds the path to the
  // map.
  const bool created = files.find(p) == files.end();
  return std::make_unique<fake_output>(*this, p, created);
}

bool fake_host::save_intent(std::string_view bytes, bool durable, host_error&) {
  // Each save replaces the whole record. Only durable saves are counted, and clearing the record
  // leaves that count alone.
  intent = bytes;
  if (durable) ++durable_intents;
  return true;
}

bool fake_host::clear_intent(host_error&) {
  intent.clear();
  return true;
}

std::unique_ptr<input_file> fake_host::open_recorded(std::string_view host_name,
                                                     std::uint64_t offset, std::uint64_t& size,
                                                     host_error& why) {
  const std::string p(host_name);
  const auto it = files.find(p);
  if (it == files.end()) {
    why = no_such_file;
    return nullptr;
  }
  // The size of the whole file, not of what is left after `offset`. It is left unset when the file
  // is missing.
  size = it->second.size();
  return std::make_unique<fake_input>(*this, p, it->second, identity_of(p),
                                      static_cast<std::size_t>(offset));
}

std::unique_ptr<output_file> fake_host::open_recorded_target(std::string_view host_name,
                                                            host_error& why) {
  const std::string p(host_name);
  // Unlike open_append(), this must not create the file, so a missing path is turned away before
  // the fake_output constructor could add it.
  if (files.count(p) == 0) {
    why = no_such_file;
    return nullptr;
  }
  return std::make_unique<fake_output>(*this, p, false);
}

path_facts fake_host::examine(std::string_view path) {
  path_facts facts;
  const std::string p(path);
  facts.host_path = p;
  if (files.count(p) == 0) {
    facts.kind = path_facts::what::nothing;
    return facts;
  }
  facts.kind = path_facts::what::file;
  // True for every file, even one in `undeletable`; look_ahead() reports that refusal separately
  // in cannot_delete.
  facts.deletable = true;
  facts.identity = identity_of(p);
  facts.size = files[p].size();
  return facts;
}

path_outlook fake_host::look_ahead(std::string_view path) {
  path_outlook ahead;
  ahead.facts = examine(path);
  const std::string p(path);
  if (unopenable.count(p) != 0) ahead.cannot_read = ahead.cannot_write = "refused";
  if (undeletable.count(p) != 0) ahead.cannot_delete = "refused";
  ahead.in_use = in_use.count(p) != 0;
  return ahead;
}

std::unique_ptr<input_file> open_read(host& h, std::string_view path) {
  host_error why;
  return h.open_read(path, why);
}

std::unique_ptr<append_target> open_append(host& h, std::string_view path) {
  host_error why;
  return open_append(h, path, why);
}

std::unique_ptr<append_target> open_append(host& h, std::string_view path, host_error& why) {
  auto file = h.open_append(path, why);
  // A null file stays null, with the reason left in `why`, and is not wrapped.
  return file ? std::make_unique<append_target>(std::move(file)) : nullptr;
}

delete_result delete_log(host& h, input_file& in, host_error* why) {
  host_error seen;
  const delete_result r = remove_log(h, in, seen);
  // Written on success too, so a caller's earlier error does not survive the call.
  if (why != nullptr) *why = seen;
  return r;
}

// A test can give two paths one identity through `identities`, to make them look like the same
// file under two names.
file_identity fake_host::identity_of(const std::string& path) const {
  const auto set = identities.find(path);
  return set != identities.end() ? set->second : fake_identity(path);
}

// Derived from the path alone, so a file deleted and made again under the same name keeps its
// identity.
file_identity fake_identity(const std::string& path) {
  return {1, std::hash<std::string>{}(path)};
}

}  // namespace logput::testing
