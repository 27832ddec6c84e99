# End-to-end harness: runs the real kyv in a private tmux server. Source it from a test.
#   kyv_setup                  temp dirs: $T/work (start dir), $T/home (HOME), $T/bin (stand-ins)
#   kyv_start [cols] [rows] [dir] [env...]   start kyv in a pane of that size, with the
#                              arguments in the array KYV_ARGS (none by default)
#   keys K...                  tmux key names (C-c, Escape, Enter, Up, C-Space ...)
#   type TEXT                  literal text
#   wait_for TEXT [secs]       until the screen holds TEXT (fixed string); fails on time-out
#   wait_for_re RE [secs]      the same with an extended regular expression
#   wait_gone TEXT [secs]      until the screen no longer holds TEXT
#   screen                     the screen as text
#   wait_exit [secs]           until kyv has ended; sets $EXIT_STATUS
#   check_terminal_restored    the tty modes after kyv equal those before it
#   stand_in NAME [stdin]      a stand-in program on PATH that records argv and cwd (and, with
#                              "stdin", its standard input) to $T/calls/NAME.{args,cwd,stdin};
#                              args one per line; $T/calls/NAME.done marks its end
#   fail MSG                   print the screen and end the test with failure
#   screen_attrs               the screen with its colour and attribute escapes
#   row N                      screen row N (from 0) as text
#   wait_row N RE [secs]       until screen row N matches the extended regular expression RE
#   wait_indexed [secs]        until the header shows the complete form (the run has ended)
#   list_paths [list_width]    the paths of the list rows in screen order, one a line
#                              (list_width defaults to half the pane: the preview is on)
#   wait_paths "P..." [secs]   until the list shows exactly those paths, in any order
#   list_row PATH [list_width] the list row of PATH, cut to the list width
#   list_attrs [list_width]    "BOLD FG BG PATH REVERSE" for each list row: the attributes of
#                              its first cell (BOLD 0 or 1, FG 30-37 or 39, BG 40-47 or 49),
#                              its path, and REVERSE 0 or 1 (reverse video on that cell)
#   clear_query                Backspace until the search line is empty
#   pane_width
# The harness reads the screen by characters and tmux draws in UTF-8 whatever the caller's
# locale; kyv inherits this locale unless a test passes its own (-LC_ALL LANG=C, say).
set -u
: "${KYV:?KYV must name the kyv binary}"
KYV_ARGS=()
# Every wait is this many times its nominal length: a small machine running the sanitizer
# builds in parallel can be several times slower. A passing run never waits the whole time.
KYV_WAIT_FACTOR=${KYV_WAIT_FACTOR:-3}
export LC_ALL=C.UTF-8

kyv_setup() {
  T=$(mktemp -d "${TMPDIR:-/tmp}/kyv-e2e-XXXXXX")
  T=$(cd "$T" && pwd -P)
  mkdir -p "$T/work" "$T/home" "$T/bin" "$T/calls"
  SOCK="kyv-$$-$RANDOM"
  SOCKS=()
  trap kyv_teardown EXIT
  PANE_PATH="$T/bin:$PATH"
}

kyv_teardown() {
  local s
  for s in "${SOCKS[@]}"; do tmux -L "$s" kill-server 2>/dev/null; done
  chmod -R u+rwx "$T" 2>/dev/null
  rm -rf "$T"
}

# kyv_start [cols] [rows] [dir] [NAME=VALUE | -NAME ...]: extra environment for kyv itself;
# -NAME unsets NAME (e.g. -HOME).
kyv_start() {
  local cols=${1:-100} rows=${2:-30} dir=${3:-$T/work}
  shift $(( $# < 3 ? $# : 3 ))
  # A server of its own for every start: a server just told to exit may still hold the old
  # socket name for a moment, and a new session there would go down with it.
  SOCK="kyv-$$-$RANDOM-${#SOCKS[@]}"
  SOCKS+=("$SOCK")
  # WAYLAND_DISPLAY unset: the clipboard program is xclip unless a test asks for Wayland.
  local unsets="-u WAYLAND_DISPLAY" envs="PATH=$(printf %q "$PANE_PATH")" home="HOME=$(printf %q "$T/home")"
  local e
  for e in "$@"; do
    case $e in
      -HOME) home="" ; unsets="$unsets -u HOME" ;;
      -*) unsets="$unsets -u ${e#-}" ;;
      *) envs="$envs $(printf %q "$e")" ;;
    esac
  done
  envs="$unsets $home $envs"
  local args="" a
  for a in ${KYV_ARGS[@]+"${KYV_ARGS[@]}"}; do args="$args $(printf %q "$a")"; done
  rm -f "$T/exit" "$T/stty.before" "$T/stty.after"
  cat > "$T/run.sh" <<RUN
trap : INT   # a Ctrl-C typed while kyv's terminal is cooked must not end the pane's shell
stty -g > "$T/stty.before"
env $envs "$KYV"$args 2> "$T/stderr"
echo \$? > "$T/exit.tmp"
stty -g > "$T/stty.after"
mv "$T/exit.tmp" "$T/exit"
sleep 100000
RUN
  tmux -L "$SOCK" -f /dev/null new-session -d -s kyv -x "$cols" -y "$rows" -c "$dir" \
    "sh $T/run.sh"
  tmux -L "$SOCK" set-option -g status off >/dev/null
  wait_for_re 'Search:' 10
}

keys() { tmux -L "$SOCK" send-keys -t kyv "$@"; }
type() { tmux -L "$SOCK" send-keys -t kyv -l -- "$1"; }
screen() { tmux -L "$SOCK" capture-pane -p -t kyv; }
resize() { tmux -L "$SOCK" resize-window -t kyv -x "$1" -y "$2"; }
# Sends a signal to kyv itself (the child of the pane's shell).
kyv_pid() { pgrep -f -n -x "$KYV" -P "$(tmux -L "$SOCK" display -p -t kyv '#{pane_pid}')"; }

fail() {
  echo "FAIL: $*" >&2
  echo "----- screen -----" >&2
  screen >&2 || true
  echo "------------------" >&2
  [ -f "$T/stderr" ] && { echo "----- kyv stderr -----" >&2; cat "$T/stderr" >&2; }
  exit 1
}

_wait() {  # _wait MODE PATTERN SECS
  local mode=$1 pat=$2 secs=${3:-10} i
  for ((i = 0; i < secs * 20 * KYV_WAIT_FACTOR; i++)); do
    case $mode in
      fixed) screen | grep -qF -- "$pat" && return 0 ;;
      re) screen | grep -qE -- "$pat" && return 0 ;;
      gone) screen | grep -qF -- "$pat" || return 0 ;;
    esac
    sleep 0.05
  done
  fail "timed out waiting ($mode) for: $pat"
}
wait_for() { _wait fixed "$1" "${2:-10}"; }
wait_for_re() { _wait re "$1" "${2:-10}"; }
wait_gone() { _wait gone "$1" "${2:-10}"; }

wait_exit() {
  local secs=${1:-10} i
  for ((i = 0; i < secs * 20 * KYV_WAIT_FACTOR; i++)); do
    if [ -f "$T/exit" ]; then EXIT_STATUS=$(cat "$T/exit"); return 0; fi
    sleep 0.05
  done
  fail "kyv did not exit within ${secs}s"
}

check_terminal_restored() {
  [ -f "$T/stty.after" ] || fail "no tty state recorded after kyv"
  cmp -s "$T/stty.before" "$T/stty.after" || fail "terminal modes not restored: $(cat "$T/stty.before") vs $(cat "$T/stty.after")"
}

stand_in() {
  local name=$1 read_stdin=${2:-}
  local capture=":"
  [ "$read_stdin" = stdin ] && capture="cat > \"$T/calls/$name.stdin\""
  cat > "$T/bin/$name" <<STAND
#!/bin/sh
: > "$T/calls/$name.args"
for a in "\$@"; do printf '%s\n' "\$a" >> "$T/calls/$name.args"; done
pwd -P > "$T/calls/$name.cwd"
$capture
touch "$T/calls/$name.done"
STAND
  chmod +x "$T/bin/$name"
}

screen_attrs() { tmux -L "$SOCK" capture-pane -e -p -t kyv; }
row() { screen | sed -n "$(( $1 + 1 ))p"; }
pane_width() { tmux -L "$SOCK" display -p -t kyv '#{pane_width}'; }
pane_height() { tmux -L "$SOCK" display -p -t kyv '#{pane_height}'; }

wait_row() {
  local n=$1 re=$2 secs=${3:-10} i
  for ((i = 0; i < secs * 20 * KYV_WAIT_FACTOR; i++)); do
    row "$n" | grep -qE -- "$re" && return 0
    sleep 0.05
  done
  fail "timed out waiting for row $n to match: $re"
}

wait_indexed() { wait_row 0 'Search:' "${1:-10}"; wait_gone "(indexing..." "${1:-10}"; }

list_paths() {
  local width=${1:-$(( $(pane_width) / 2 ))} last line p
  last=$(( $(pane_height) - 1 ))
  screen | sed -n "2,${last}p" | while IFS= read -r line; do
    line=${line:0:$width}
    p=${line:7}
    p=${p%%[ │]*}
    [ -n "$p" ] && printf '%s\n' "$p"
  done
}

list_row() {
  local want=$1 width=${2:-$(( $(pane_width) / 2 ))} last line p
  last=$(( $(pane_height) - 1 ))
  screen | sed -n "2,${last}p" | while IFS= read -r line; do
    line=${line:0:$width}
    p=${line:7}
    p=${p%%[ │]*}
    [ "$p" = "$want" ] && printf '%s\n' "$line"
  done
}

list_attrs() {
  local width=${1:-$(( $(pane_width) / 2 ))} last
  last=$(( $(pane_height) - 1 ))
  # The attribute state runs on from one captured line to the next, so it is tracked over
  # the whole capture; rows 1 to last - 1 are reported.
  screen_attrs | perl -CSD -ne '
    BEGIN { ($b, $f, $g, $r, $n) = (0, 39, 49, 0, 0); }
    chomp;
    s/[\x0e\x0f]//g;   # the character-set shifts of a terminal such as vt100
    my ($first, $rev);
    while (length) {
      if (s/^\e\[([0-9;]*)m//) {
        for my $p (split /;/, ($1 eq "" ? "0" : $1)) {
          if ($p == 0) { ($b, $f, $g, $r) = (0, 39, 49, 0); }
          elsif ($p == 1) { $b = 1; } elsif ($p == 22) { $b = 0; }
          elsif ($p == 7) { $r = 1; } elsif ($p == 27) { $r = 0; }
          elsif (($p >= 30 && $p <= 37) || $p == 39) { $f = $p; }
          elsif (($p >= 40 && $p <= 47) || $p == 49) { $g = $p; }
        }
        next;
      }
      $first //= "$b $f $g";
      $rev //= $r;
      s/^(\e[^m]*m|[^\e]+)// or last;
      $text .= $1 unless $1 =~ /^\e/;
    }
    if ($n >= 1 && $n <= '"$last"' - 1) {
      my $p = substr($text // "", 0, '"$width"');
      $p = length($p) > 7 ? substr($p, 7) : "";
      $p =~ s/[ \x{2502}].*//;
      print "$first $p $rev\n" if $p ne "";
    }
    $text = ""; $n++;'
}

wait_paths() {
  local want secs=${2:-10} i got
  want=$(tr ' ' '\n' <<< "$1" | grep -v '^$' | sort)
  for ((i = 0; i < secs * 20 * KYV_WAIT_FACTOR; i++)); do
    got=$(list_paths | sort)
    [ "$got" = "$want" ] && return 0
    sleep 0.05
  done
  fail "list shows [$(echo $got)], want [$(echo $want)]"
}

clear_query() {
  local i
  for ((i = 0; i < 300; i++)); do
    row 0 | grep -qE 'Search: *(\(|$)' && return 0
    keys BSpace
    wait_row 0 'Search:'
  done
  fail "the search line did not empty"
}

pass() { echo "1 passed, 0 failed"; exit 0; }
