// The `ip` that both tools of bench/tunnel meet, the helper through
// /usr/sbin/ip and wg-quick through /usr/bin/ip. There is no WireGuard kernel
// module on the test machine, so the creation of the link kavelstrom starts
// the userspace wireguard-go instead, and its deletion returns only once
// that device's control socket has gone (a new wireguard-go started before
// would lose its socket to the old one's clean-up; the kernel module has no
// such delay). Every other call becomes the real ip by exec: a compiled
// program, not a script, so that beyond the real ip each call of either tool
// costs one more exec and no shell start.
//
// The real ip must be at kRealIp, a path whose last element is "ip" so that
// the kernel's process accounting names it as it names the stand-in.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kRealIp[] = "/usr/sbin/.kv/real/ip";
static const char kWireguardGo[] = "/usr/bin/wireguard-go";
static const char kWireguardGoOut[] = "/usr/sbin/.kv/wireguard-go.out";
static const char kLink[] = "/sys/class/net/kavelstrom";
static const char kSocketDir[] = "/run/wireguard";
static const char kSocket[] = "/run/wireguard/kavelstrom.sock";
// Plenty even on a loaded machine.
static const int kSocketWaitMs = 10000;

static int is_call(int argc, char** argv, const char* const* words) {
  int n = 0;
  while (words[n] != NULL) ++n;
  if (argc != n + 1) return 0;
  for (int i = 0; i < n; ++i) {
    if (strcmp(argv[i + 1], words[i]) != 0) return 0;
  }
  return 1;
}

static int exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Runs the program with the arguments and returns its exit status (1 when
// it could not run or died by a signal); with `out`, its three standard
// streams go to that file and to /dev/null.
static int run(const char* program, char** args, const char* out) {
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    if (out != NULL) {
      int null_fd = open("/dev/null", O_RDONLY);
      int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null_fd < 0 || out_fd < 0) _exit(127);
      dup2(null_fd, 0);
      dup2(out_fd, 1);
      dup2(out_fd, 2);
    }
    execv(program, args);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

static int create_link(void) {
  // Without WG_PROCESS_FOREGROUND wireguard-go makes the link and its
  // control socket, hands them to a daemon copy of itself and returns; its
  // output goes to a file so that the daemon holds none of the caller's
  // pipes.
  unsetenv("WG_PROCESS_FOREGROUND");
  unsetenv("LOG_LEVEL");
  char* args[] = {(char*)"wireguard-go", (char*)"kavelstrom", NULL};
  if (run(kWireguardGo, args, kWireguardGoOut) != 0) {
    FILE* out = fopen(kWireguardGoOut, "r");
    char buffer[4096];
    size_t n = out != NULL ? fread(buffer, 1, sizeof buffer, out) : 0;
    if (out != NULL) fclose(out);
    fprintf(stderr, "wireguard-go failed: %.*s\n", (int)n, buffer);
    return 1;
  }
  if (!exists(kLink)) {
    fprintf(stderr, "wireguard-go returned without a kavelstrom link\n");
    return 1;
  }
  return 0;
}

static int delete_link(char** argv) {
  // Watched before the deletion, so that the socket's removal cannot slip
  // between the last look and the wait.
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, kSocketDir, IN_DELETE | IN_MOVED_FROM) < 0) {
    perror("inotify /run/wireguard");
    return 1;
  }
  argv[0] = (char*)"ip";
  int status = run(kRealIp, argv, NULL);
  if (status != 0) return status;
  struct pollfd events = {.fd = watch, .events = POLLIN};
  while (exists(kSocket)) {
    int ready = poll(&events, 1, kSocketWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      fprintf(stderr, "wireguard-go kept its socket after the link was deleted\n");
      return 1;
    }
    char buffer[4096];
    if (read(watch, buffer, sizeof buffer) < 0 && errno != EINTR) {
      perror("inotify /run/wireguard");
      return 1;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  static const char* const kAdd[] = {"link", "add", "kavelstrom", "type", "wireguard", NULL};
  static const char* const kDel[] = {"link", "del", "dev", "kavelstrom", NULL};
  static const char* const kDelete[] = {"link", "delete", "dev", "kavelstrom", NULL};
  if (is_call(argc, argv, kAdd)) return create_link();
  if (is_call(argc, argv, kDel) || is_call(argc, argv, kDelete)) return delete_link(argv);
  argv[0] = (char*)"ip";
  execv(kRealIp, argv);
  perror(kRealIp);
  return 127;
}
