#include <algorithm>
#include <cerrno>

#include "test_support.h"

namespace logput::testing {

namespace {

file_identity identity_of(const std::string& path) {
  return {1, std::hash<std::string>{}(path)};
}


class fake_input : public input_file {
 public:
  fake_input(fake_host& h, std::string content, file_identity id)
      : host_(h), content_(std::move(content)), id_(id) {}

  std::optional<byte_span> next_block() override {
    if (host_.fail_read) {
      error_ = {EIO, "Input/output error"};
      return std::nullopt;
    }
    const std::size_t n = std::min(host_.block_size, content_.size() - offset_);
    const auto* p = reinterpret_cast<const unsigned char*>(content_.data()) + offset_;
    offset_ += n;
    return byte_span(p, n);
  }
  bool intact() override { return true; }
  file_identity identity() const override { return id_; }

 private:
  fake_host& host_;
  std::string content_;
  std::size_t offset_ = 0;
  file_identity id_;
};

class fake_output : public output_file {
 public:
  fake_output(fake_host& h, std::string path, bool created)
      : host_(h), path_(std::move(path)), created_(created),
        original_(host_.files[path_]) {}

  std::uint64_t size() const override { return host_.files[path_].size(); }
  file_identity identity() const override { return identity_of(path_); }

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
  return std::make_unique<fake_input>(*this, it->second, identity_of(p));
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

delete_result fake_host::delete_file(std::string_view path, file_identity id, std::uint64_t size,
                                     host_error& why) {
  const std::string p(path);
  events.push_back("delete " + p);
  const auto it = files.find(p);
  if (it == files.end()) {
    why = no_such_file;
    return delete_result::failed;
  }
  if (!(id == identity_of(p)) || it->second.size() != size) return delete_result::changed;
  files.erase(it);
  return delete_result::deleted;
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
  return facts;
}

std::unique_ptr<input_file> open_read(host& h, std::string_view path) {
  host_error why;
  return h.open_read(path, why);
}

std::unique_ptr<output_file> open_append(host& h, std::string_view path) {
  host_error why;
  return h.open_append(path, why);
}

delete_result delete_file(host& h, std::string_view path, file_identity id, std::uint64_t size) {
  host_error why;
  return h.delete_file(path, id, size, why);
}

}  // namespace logput::testing
