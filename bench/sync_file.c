/* What `cat src >> dst` needs to be as durable as a move: one fdatasync of
 * the target, after cat has closed it.
 *
 *   sync_file PATH
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sync_file PATH\n");
    return 2;
  }
  const int fd = open(argv[1], O_WRONLY | O_CLOEXEC);
  if (fd < 0 || fdatasync(fd) != 0 || close(fd) != 0) {
    fprintf(stderr, "sync_file: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  return 0;
}
