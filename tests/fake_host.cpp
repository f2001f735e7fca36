#include <algorithm>
#include <cerrno>

#include "test_support.h"

namespace logput::testing {

namespace {


class fake_input : public input_file {
 public:
  fake_input(fake_host& h, std::string path, std::string content, file_identity id,
             std::size_t from = 0)
      : host_(h), path_(std::move(path)), content_(std::move(content)), offset_(from), id_(id) {}

  std::optional<byte_span> next_block() override {
    if (host_.before_read) host_.before_read(host_);
    if (host_.fail_read) {
      error_ = {EIO, "Input/output error"};
      return std::nullopt;
    }
    const std::size_t n =
        offset_ >= content_.size() ? 0 : std::min(host_.block_size, content_.size() - offset_);
    const auto* p = reinterpret_cast<const unsigned char*>(content_.data()) + offset_;
    offset_ += n;
    return byte_span(p, n);
  }
  bool intact() override { return true; }
  file_identity identity() const override { return id_; }
  std::string host_name() const override { return path_; }
  guard_result hold() override {
    held_ = host_.source_hold == guard_result::held;
    if (!held_) error_ = {EINVAL, "Invalid argument"};
    return host_.source_hold;
  }
  bool disturbed() override { return held_ && host_.opened_meanwhile; }
  delete_result remove() override {
    host_.events.push_back("delete " + path_);
    const auto it = host_.files.find(path_);
    if (it == host_.files.end() || it->second.size() != offset_) return delete_result::changed;
    if (disturbed()) return delete_result::opened;
    if (host_.undeletable.count(path_) != 0) {
      error_ = {EPERM, "Operation not permitted"};
      return delete_result::failed;
    }
    host_.files.erase(it);
    return delete_result::deleted;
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

class fake_output : public output_file {
 public:
  fake_output(fake_host& h, std::string path, bool created)
      : host_(h), path_(std::move(path)), created_(created),
        original_(host_.files[path_]) {}

  std::uint64_t size() const override { return host_.files[path_].size(); }
  file_identity identity() const override { return host_.identity_of(path_); }
  std::string host_name() const override { return path_; }
  bool created() const override { return created_; }
  guard_result lock() override { return guard_result::held; }
  guard_result hold_off_others() override { return guard_result::held; }
  std::optional<bool> still_named() override { return true; }

  bool write(std::span<const byte_span> pieces) override {
    std::string& file = host_.files[path_];
    for (const byte_span piece : pieces)
      file.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  }
  bool sync() override {
    host_.events.push_back("sync " + path_);
    return true;
  }
  bool close() override {
    done_ = true;
    return true;
  }
  void keep() override { done_ = true; }
  bool cut_to(std::uint64_t length) override {
    host_.events.push_back("cut back " + path_);
    host_.files[path_].resize(static_cast<std::size_t>(length));
    return true;
  }
  bool remove_file() override {
    host_.events.push_back("cut back " + path_);
    host_.files.erase(path_);
    return true;
  }
  bool roll_back() override {
    host_.events.push_back("roll back " + path_);
    if (created_) {
      host_.files.erase(path_);
    } else {
      host_.files[path_] = original_;
    }
    done_ = true;
    return true;
  }
  ~fake_output() override {
    if (!done_) roll_back();
  }

 private:
  fake_host& host_;
  std::string path_;
  bool created_;
  std::string original_;
  bool done_ = false;
};


}  // namespace

std::optional<std::string> fake_host::get_env(std::string_view name) {
  const auto it = env.find(std::string(name));
  if (it == env.end()) return std::nullopt;
  return it->second;
}

const host_error no_such_file{ENOENT, "No such file or directory"};

std::unique_ptr<input_file> fake_host::open_read(std::string_view path, host_error& why) {
  const std::string p(path);
  events.push_back("read " + p);
  const auto it = files.find(p);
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
  const bool created = files.find(p) == files.end();
  return std::make_unique<fake_output>(*this, p, created);
}

bool fake_host::save_intent(std::string_view bytes, bool durable, host_error&) {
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
  size = it->second.size();
  return std::make_unique<fake_input>(*this, p, it->second, identity_of(p),
                                      static_cast<std::size_t>(offset));
}

std::unique_ptr<output_file> fake_host::open_recorded_target(std::string_view host_name,
                                                            file_identity id, host_error& why) {
  const std::string p(host_name);
  if (files.count(p) == 0 || !(identity_of(p) == id)) {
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

std::unique_ptr<output_file> open_append(host& h, std::string_view path) {
  host_error why;
  return h.open_append(path, why);
}

file_identity fake_host::identity_of(const std::string& path) const {
  const auto set = identities.find(path);
  return set != identities.end() ? set->second : fake_identity(path);
}

file_identity fake_identity(const std::string& path) {
  return {1, std::hash<std::string>{}(path)};
}

}  // namespace logput::testing
