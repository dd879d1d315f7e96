#include <csignal>

#include "command.h"

namespace tunnel {

// A write into a pipe whose reader has gone must come back as an error the
// writer reports, not end the helper. Programs the helper starts get the
// default handling back from the spawner.
int tunnel_main(int argc, char** argv) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  return run_command(command_word(argc, argv));
}

}  // namespace tunnel

int main(int argc, char** argv) { return tunnel::tunnel_main(argc, argv); }
