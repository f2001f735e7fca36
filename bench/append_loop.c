/* The floor for the many-logs benchmark: what any program must do to append
 * the same logs to the same targets, and nothing else. For each numbered log
 * of areas K00..K<n-1> (extensions 1..20 and T1..T20) in WORK: open it, read
 * it, open its flat-layout target D<nn><suffix> in LOGS (created when
 * missing), append CR LF and the log, close both. With "move", also what a
 * safe move must add: sync the target (and the directory of a new one),
 * then delete the log.
 *
 *   append_loop WORK LOGS AREAS upper|lower copy|move
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

static void fail(const char *what, const char *path) {
  fprintf(stderr, "append_loop: %s %s: %s\n", what, path, strerror(errno));
  exit(1);
}

static const char *suffix(int n) {
  static const char *const suffixes[] = {"_1", "_2", "_3", "_4", "_5", "_6", "_7",
                                         "_8", "_9", "_A", "~1", "~2", "~3", "~4",
                                         "~5", "~6", "~7", "~8", "~9", "~A"};
  return suffixes[n - 1];
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: append_loop WORK LOGS AREAS upper|lower copy|move\n");
    return 2;
  }
  const char *work = argv[1];
  const char *logs = argv[2];
  const int areas = atoi(argv[3]);
  const int lower = strcmp(argv[4], "lower") == 0;
  const int move = strcmp(argv[5], "move") == 0;
  const int logs_fd = open(logs, O_RDONLY | O_DIRECTORY);
  if (logs_fd < 0) fail("open", logs);
  char buffer[65536];
  char source[4096];
  char target[4096];
  for (int area = 0; area < areas; ++area) {
    for (int t = 0; t < 2; ++t) {
      for (int n = 1; n <= 20; ++n) {
        snprintf(source, sizeof source, lower ? "%s/k%02d.%s%d" : "%s/K%02d.%s%d", work, area,
                 t ? (lower ? "t" : "T") : "", n);
        snprintf(target, sizeof target, "%s/D%02d%s", logs, area, suffix(n));
        const int in = open(source, O_RDONLY | O_CLOEXEC);
        if (in < 0) fail("open", source);
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0) fail("read", source);
        int created = 0;
        int out = open(target, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out < 0 && errno == ENOENT) {
          out = open(target, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          created = 1;
        }
        if (out < 0) fail("open", target);
        struct iovec pieces[2] = {{"\r\n", 2}, {buffer, (size_t)got}};
        if (writev(out, pieces, 2) != 2 + got) fail("write", target);
        if (move && fdatasync(out) != 0) fail("sync", target);
        if (move && created && fsync(logs_fd) != 0) fail("sync", logs);
        if (close(out) != 0) fail("close", target);
        close(in);
        if (move && unlink(source) != 0) fail("unlink", source);
      }
    }
  }
  close(logs_fd);
  return 0;
}
