# Shared by the stand-ins. The case's control directory sits inside the
# stand-in directory, so it is reachable at a fixed path wherever that
# directory is mounted and needs nothing from the helper's environment.
ctl=/usr/sbin/.kv

# record TOOL ARGS...: appends the call, one line, to the log. Tools that read
# standard input also keep it under stdin/<line number of the call>. When the
# case has made $ctl/processes, what the call inherited goes there too.
record() {
  printf '%s\n' "$*" >>"$ctl/log"
  [ ! -d "$ctl/processes" ] || record_process
}

# record_process: writes $ctl/processes/<line number of the call>: the
# environment this tool was started with, one variable a line, then "fds:"
# and its open descriptors (bash keeps the script itself on 255), then its
# signal mask and ignored signals, then a "trap -- '' SIG..." line for each
# signal that was already ignored when it started.
record_process() {
  local n f fds= line signals=
  n=$(wc -l <"$ctl/log")
  for f in /proc/$$/fd/*; do
    # The glob's own directory descriptor is gone by now.
    [ ! -e "$f" ] || fds+=" ${f##*/}"
  done
  # Read by the shell itself: a program started to read it would see the
  # mask the shell holds while it starts one.
  while IFS= read -r line; do
    case $line in Sig[BI][lg][kn]:*) signals+=$line$'\n' ;; esac
  done <"/proc/$$/status"
  {
    tr '\0' '\n' <"/proc/$$/environ"
    echo "fds:$fds"
    printf '%s' "$signals"
    trap -p
  } >"$ctl/processes/$n"
}

record_stdin() {
  local n
  n=$(wc -l <"$ctl/log")
  cat >"$ctl/stdin/$n"
  # shellcheck disable=SC2034  # read by the stand-in that sourced this
  stdin_file=$ctl/stdin/$n
}

# maybe_signal TOOL ARGS...: each line of $ctl/signal is a glob pattern, a
# tab and a signal name; the first pattern that matches the whole call sends
# that signal to the helper, which started this tool, and the tool goes on.
maybe_signal() {
  signal_matching "$ctl/signal" "$@"
}

# maybe_signal_after TOOL ARGS...: the same with $ctl/signal_after, for a
# tool that calls it once its work is done: the helper is stopped after the
# change it asked for, before it learns of it.
maybe_signal_after() {
  signal_matching "$ctl/signal_after" "$@"
}

signal_matching() {
  local file=$1 pattern name
  shift
  local call=$*
  [ -f "$file" ] || return 0
  while IFS=$'\t' read -r pattern name; do
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    if [[ "$call" == $pattern ]]; then
      kill -s "$name" "$PPID"
      return 0
    fi
  done <"$file"
}

# maybe_fail TOOL ARGS...: each line of $ctl/fail is a glob pattern, a tab and
# the text to write to standard error (printf %b escapes); the first pattern
# that matches the whole call makes the tool fail with status 1.
maybe_fail() {
  local call=$* pattern text
  [ -f "$ctl/fail" ] || return 0
  while IFS=$'\t' read -r pattern text; do
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    if [[ "$call" == $pattern ]]; then
      if [ "$text" = "@flood" ]; then
        flood
      else
        printf '%b' "$text" >&2
      fi
      exit 1
    fi
  done <"$ctl/fail"
}

# Writes much to both streams, interleaved, so a caller that drains one pipe
# before the other stalls; the standard error text is kept in
# $ctl/flood.stderr for the comparison.
flood() {
  local chunk
  chunk=$(head -c 65536 /dev/zero | tr '\0' 'o')
  local err_chunk=${chunk//o/e}
  : >"$ctl/flood.stderr"
  for _ in 1 2 3 4; do
    printf '%s' "$err_chunk" >&2
    printf '%s' "$err_chunk" >>"$ctl/flood.stderr"
    for _ in 1 2 3 4; do printf '%s\n' "$chunk"; done
  done
  printf 'flood end\n' >&2
  printf 'flood end\n' >>"$ctl/flood.stderr"
}
