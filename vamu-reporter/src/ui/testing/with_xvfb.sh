#!/usr/bin/env bash
# Runs a command under an X server of its own: with_xvfb.sh 'SERVER ARGS' COMMAND [ARG]...
# The server picks a free display number itself (-displayfd), so that window tests started in
# parallel never pick the same number and reach each other's server, as two servers given a
# number found free by looking for lock files can. Exits with the command's status; the server ends with the command.
set -u
server_args=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX") || exit 1
: > "$work/display"
# -noreset: by default the server resets whenever its last client leaves and drops a client
# that connects meanwhile, so a window starting just as a short-lived client (xdotool, xrdb)
# leaves would fail with "cannot connect to the display" now and then.
# shellcheck disable=SC2086 # the server's arguments are split as given
Xvfb -displayfd 3 $server_args -nolisten tcp -noreset 3> "$work/display" > "$work/server.log" 2>&1 &
server=$!
display=""
for _ in $(seq 300); do
  # The number is written, ending in a line break, once the server accepts connections.
  if [ "$(wc -l < "$work/display")" -ge 1 ]; then
    display=$(head -n 1 "$work/display")
    break
  fi
  kill -0 "$server" 2> /dev/null || break
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "with_xvfb.sh: the X server did not start" >&2
  cat "$work/server.log" >&2
  kill "$server" 2> /dev/null
  rm -rf "$work"
  exit 1
fi
DISPLAY=":$display" "$@"
status=$?
kill "$server" 2> /dev/null
wait "$server" 2> /dev/null
rm -rf "$work"
exit $status
