#!/bin/sh
# Measures the whole program in a real terminal emulator on a private X
# server, at the default pace, screen by screen: the share of a core that the
# program's process takes and that the terminal emulator's own process takes
# to show what it gets (for tmux, its server's), the bytes the program writes
# a second and the pictures it sends a second (each picture ends with the
# question for the device attributes). The program runs under script(1), whose typescript keeps what
# it wrote.
#   bench/terminal_program.sh BUILD_DIR TERMINAL [SECONDS]
# TERMINAL: xterm-vt340, kitty, foot (under weston), mlterm or tmux (cells,
# 160 x 50). SECONDS on each screen (default 6); the first second of each is
# left out.
set -eu
build=$(cd "$1" && pwd)
terminal=$2
seconds=${3:-6}
work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A free X display of our own.
n=90
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
Xvfb :$n -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids="$pids $!"
export DISPLAY=:$n
sleep 1

program="script -q -f -c 'exec ./noctavel' $work/typescript"
cd "$build"
export NOCTAVEL_DISPLAY=terminal LANG=C.UTF-8
case "$terminal" in
  xterm-vt340)
    xterm -ti vt340 -xrm 'XTerm*decTerminalID: vt340' -xrm 'XTerm*numColorRegisters: 256' \
      -bg black -fg white -fn fixed -geometry 160x50+0+0 -e sh -c "$program" &
    ;;
  mlterm)
    mlterm -s false -b black -f white -g 160x50+0+0 -e sh -c "$program" &
    ;;
  kitty)
    kitty --config NONE -o remember_window_size=no -o initial_window_width=1120 \
      -o initial_window_height=840 -o background=black sh -c "$program" &
    ;;
  foot)
    mkdir -m 700 "$work/run"
    XDG_RUNTIME_DIR=$work/run weston --backend=x11-backend.so --socket=bench-wayland \
      --width=1280 --height=960 --idle-time=0 >/dev/null 2>&1 &
    pids="$pids $!"
    sleep 2
    env -u DISPLAY XDG_RUNTIME_DIR=$work/run WAYLAND_DISPLAY=bench-wayland \
      foot --fullscreen sh -c "$program" &
    ;;
  tmux)
    tmux -L "bench-$n" -f /dev/null new-session -d -x 160 -y 50 \
      "TERM=xterm-256color COLORTERM=truecolor sh -c \"$program\""
    ;;
  *)
    echo "bench/terminal_program.sh: no terminal $terminal" >&2
    exit 2
    ;;
esac
if [ "$terminal" = tmux ]; then
  top=$(tmux -L "bench-$n" display-message -p '#{pane_pid}')
  emulator=$(tmux -L "bench-$n" display-message -p '#{pid}')
else
  top=$!
  emulator=$top
  pids="$pids $top"
fi
sleep 3
xdotool mousemove 500 400 >/dev/null 2>&1 || true

# The program: the process named noctavel below the terminal's.
find_program() {
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    if [ "$(cat /proc/"$child"/comm 2>/dev/null)" = noctavel ]; then
      echo "$child"
      return
    fi
    find_program "$child"
  done
}
pid=""
for _ in 1 2 3 4 5 6 7 8 9 10; do
  pid=$(find_program "$top" | head -n 1)
  [ -n "$pid" ] && break
  sleep 0.5
done
[ -n "$pid" ] || { echo "the program did not start" >&2; exit 1; }
ticks=$(getconf CLK_TCK)
question=$(printf '\033\\[c')

cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
size() { wc -c <"$work/typescript"; }
pictures() { grep -a -o "$question" "$work/typescript" | wc -l; }
key() {
  if [ "$terminal" = tmux ]; then tmux -L "bench-$n" send-keys "$1"; else xdotool key "$1"; fi
}

printf '%-10s %10s %10s %12s %12s\n' screen processor terminal "bytes/s" "pictures/s"
for screen in saucer bars palette arcs circles polygons; do
  key space
  sleep 1
  c0=$(cpu "$pid") e0=$(cpu "$emulator") b0=$(size) p0=$(pictures) t0=$(date +%s.%N)
  sleep "$((seconds - 1))"
  c1=$(cpu "$pid") e1=$(cpu "$emulator") b1=$(size) p1=$(pictures) t1=$(date +%s.%N)
  awk -v s="$screen" -v c="$((c1 - c0))" -v e="$((e1 - e0))" -v b="$((b1 - b0))" \
    -v p="$((p1 - p0))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" 'BEGIN {
      d = t1 - t0
      printf "%-10s %9.1f%% %9.1f%% %12.0f %12.1f\n", s, 100 * c / hz / d, 100 * e / hz / d,
        b / d, p / d }'
done
key Escape
[ "$terminal" = tmux ] && tmux -L "bench-$n" kill-server
sleep 1
