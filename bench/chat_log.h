// The chat-like log the large-log benchmarks append: made the same on
// every machine, and the target it must leave, checked once so that a fast
// wrong answer cannot win.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench {

// splitmix64: the same log on every machine.
struct random_bytes {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

// One Shift-JIS double-byte character: hiragana, katakana or kanji.
inline void put_sjis_char(random_bytes& r, std::string& line) {
  switch (r.below(3)) {
    case 0:
      line += '\x82';
      line += static_cast<char>(0x9F + r.below(0xF1 - 0x9F + 1));
      break;
    case 1:
      line += '\x83';
      line += static_cast<char>(0x40 + r.below(0x96 - 0x40 + 1));
      break;
    default: {
      line += static_cast<char>(0x88 + r.below(0x9F - 0x88 + 1));
      unsigned trail = 0x40 + r.below(0xFC - 0x40);
      if (trail >= 0x7F) ++trail;  // 0x7F is no trail byte
      line += static_cast<char>(trail);
    }
  }
}

inline const char* const ascii_words[] = {"hello", "ok", "see", "you", "later", "lol", "brb",
                                   "anyone", "here?", "the", "log", "is", "up", "thanks",
                                   "good", "night", "morning", "yes", "no", "maybe"};
inline const char* const names[] = {"taro", "hanako", "sysop", "guest", "kenji", "yuki"};

// A chat line: time, speaker, a message in ASCII or Shift-JIS; CR LF, about
// one line in 50 CR CR LF, now and then a lone CR inside.
inline void make_line(random_bytes& r, std::string& line, unsigned& seconds) {
  seconds += 1 + r.below(20);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%02u:%02u:%02u] ", (seconds / 3600) % 24,
                (seconds / 60) % 60, seconds % 60);
  line = stamp;
  if (r.below(2) == 0) {
    line += names[r.below(6)];
  } else {
    for (unsigned i = 0, n = 2 + r.below(3); i < n; ++i) put_sjis_char(r, line);
  }
  line += "> ";
  const unsigned length = 10 + r.below(60);
  const bool japanese = r.below(3) != 0;
  std::size_t lone_cr_at = r.below(1000) == 0 ? line.size() + length / 2 : 0;
  while (line.size() < 11 + length) {
    if (lone_cr_at != 0 && line.size() >= lone_cr_at) {
      line += '\r';
      lone_cr_at = 0;
    }
    if (japanese) {
      put_sjis_char(r, line);
      if (r.below(8) == 0) line += ' ';
    } else {
      line += ascii_words[r.below(20)];
      line += ' ';
    }
  }
  line += r.below(50) == 0 ? "\r\r\n" : "\r\n";
}

// Writes a log of exactly `size` bytes.
inline void make_log(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  random_bytes r{20240611};
  std::string line;
  std::string chunk;
  unsigned seconds = 0;
  std::uint64_t written = 0;
  while (written < size) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) {
      make_line(r, line, seconds);
      chunk += line;
    }
    const std::uint64_t take = std::min<std::uint64_t>(chunk.size(), size - written);
    out.write(chunk.data(), static_cast<std::streamsize>(take));
    written += take;
  }
  if (!out) die("cannot write " + path);
}

// What logput must leave in a fresh target: CR LF, then the log with each
// CR CR pair as one CR. Checked once, so a fast wrong answer cannot win.
inline bool target_is_right(const std::string& source, const std::string& target) {
  std::ifstream in(source, std::ios::binary);
  std::ifstream got(target, std::ios::binary);
  std::string expected = "\r\n";
  std::vector<char> block(1 << 20);
  std::vector<char> have;
  bool cr_pending = false;
  for (;;) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = block[i];
      if (cr_pending) {
        cr_pending = false;
        if (c == '\r') continue;  // the second CR of a pair
      } else if (c == '\r') {
        cr_pending = true;
      }
      expected += c;
    }
    have.resize(expected.size());
    got.read(have.data(), static_cast<std::streamsize>(have.size()));
    if (static_cast<std::size_t>(got.gcount()) != expected.size() ||
        std::memcmp(have.data(), expected.data(), expected.size()) != 0)
      return false;
    expected.clear();
  }
  return got.peek() == std::char_traits<char>::eof();
}

// A fresh tree below `base` for one chat log: drive C: mapped, AIR=C:\AIR,
// a CRAFT.DAT with the area CHAT -> CLOG, the log C:\WORK\CHAT.T3 to be,
// its target C:\LOGS\CLOG\CLOG_3, and a state directory, as a user's home
// has one: the intent record goes there.
struct chat_tree {
  std::string root;
  std::string drive;
  std::string work;
  std::string source;
  std::string target;
  std::vector<std::string> env;
};

inline chat_tree make_chat_tree(const std::string& base, const std::string& prefix) {
  std::string pattern = base + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed in " + base);
  chat_tree t;
  t.root = pattern;
  t.drive = t.root + "/c";
  t.work = t.drive + "/WORK";
  t.source = t.work + "/CHAT.T3";
  t.target = t.drive + "/LOGS/CLOG/CLOG_3";
  std::filesystem::create_directories(t.drive + "/AIR");
  std::filesystem::create_directories(t.drive + "/LOGS/CLOG");
  std::filesystem::create_directories(t.work);
  make_craft_dat(t.drive + "/AIR/CRAFT.DAT");
  t.env = {"LOGPUT_DRIVE_C=" + t.drive, "AIR=C:\\AIR", "LC_ALL=C", "PATH=/usr/bin:/bin",
           "XDG_STATE_HOME=" + t.root + "/state"};
  return t;
}

}  // namespace bench
