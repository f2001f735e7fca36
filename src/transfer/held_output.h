// A host whose standard output and error are held back, in order, for the
// transfer that said them: a batch acts on its logs step by step, all of
// them at each step, yet what each says must come out as if they had gone
// one by one. Everything else goes to the host beneath.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace logput {

// What one transfer said, on which stream, in order.
struct said_line {
  bool to_err = false;
  std::string text;
  bool operator==(const said_line&) const = default;
};
using transcript = std::vector<said_line>;

// Writes a transcript out as it was said.
void write_transcript(host& h, const transcript& said);

class held_output_host : public host {
 public:
  explicit held_output_host(host& beneath) : h_(beneath) {}
  // Where what is said goes from now on; straight out when null.
  void hold_for(transcript* said) { said_ = said; }

  void write_out(std::string_view text) override { hold(false, text); }
  void write_err(std::string_view text) override { hold(true, text); }
  // Held output is written out with the transcript, in its order.
  bool flush_out() override { return said_ != nullptr || h_.flush_out(); }
  std::string out_failure() override { return h_.out_failure(); }

  std::optional<std::string> get_env(std::string_view name) override { return h_.get_env(name); }
  std::optional<std::string> get_current_dir() override { return h_.get_current_dir(); }
  bool current_dir_within(std::string_view dos_path) override {
    return h_.current_dir_within(dos_path);
  }
  std::optional<std::vector<std::string>> list_current_dir(const name_filter& wanted) override {
    return h_.list_current_dir(wanted);
  }
  std::unique_ptr<input_file> open_read(std::string_view dos_path, host_error& why) override {
    return h_.open_read(dos_path, why);
  }
  std::unique_ptr<output_file> open_append(std::string_view dos_path, host_error& why) override {
    return h_.open_append(dos_path, why);
  }
  guard_result lock_run() override { return h_.lock_run(); }
  std::optional<std::string> load_intent(host_error& why) override { return h_.load_intent(why); }
  bool save_intent(std::string_view bytes, bool durable, host_error& why) override {
    return h_.save_intent(bytes, durable, why);
  }
  bool clear_intent(host_error& why) override { return h_.clear_intent(why); }
  std::string run_dir_name() override { return h_.run_dir_name(); }
  std::vector<std::unique_ptr<other_record>> other_records(host_error& why) override {
    return h_.other_records(why);
  }
  std::unique_ptr<input_file> open_recorded(std::string_view host_name, std::uint64_t offset,
                                            std::uint64_t& size, host_error& why) override {
    return h_.open_recorded(host_name, offset, size, why);
  }
  std::string set_aside_of(std::string_view host_name) override {
    return h_.set_aside_of(host_name);
  }
  std::optional<name_facts> look_at(std::string_view host_name, host_error& why) override {
    return h_.look_at(host_name, why);
  }
  bool put_back(std::string_view host_name, host_error& why) override {
    return h_.put_back(host_name, why);
  }
  bool sync_dir_of(std::string_view host_name, host_error& why) override {
    return h_.sync_dir_of(host_name, why);
  }
  std::optional<std::string> set_aside_log(std::string_view host_name,
                                           file_identity id) override {
    return h_.set_aside_log(host_name, id);
  }
  std::unique_ptr<output_file> open_recorded_target(std::string_view host_name,
                                                    host_error& why) override {
    return h_.open_recorded_target(host_name, why);
  }
  std::string shown_name(std::string_view host_name) override { return h_.shown_name(host_name); }
  int interruption() override { return h_.interruption(); }
  void pause(unsigned milliseconds) override { h_.pause(milliseconds); }
  void pause_briefly(unsigned microseconds) override { h_.pause_briefly(microseconds); }
  path_facts examine(std::string_view dos_path) override { return h_.examine(dos_path); }
  path_outlook look_ahead(std::string_view dos_path) override { return h_.look_ahead(dos_path); }
  std::optional<std::string> peek_intent(host_error& why) override { return h_.peek_intent(why); }
  void look_afresh() override { h_.look_afresh(); }
  std::unique_ptr<dir_watcher> watch_current_dir(host_error& why) override {
    return h_.watch_current_dir(why);
  }

 private:
  void hold(bool to_err, std::string_view text) {
    if (said_ == nullptr) {
      to_err ? h_.write_err(text) : h_.write_out(text);
      return;
    }
    if (text.empty()) return;
    if (!said_->empty() && said_->back().to_err == to_err) {
      said_->back().text += text;
    } else {
      said_->push_back({to_err, std::string(text)});
    }
  }

  host& h_;
  transcript* said_ = nullptr;
};

}  // namespace logput
