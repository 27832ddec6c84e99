# End-to-end harness: runs the real kyv in a private tmux server. Source it from a test.
#   kyv_setup                  temp dirs: $T/work (start dir), $T/home (HOME), $T/bin (stand-ins)
#   kyv_start [cols] [rows] [dir] [env...]   start kyv in a pane of that size, with the
#                              arguments in the array KYV_ARGS (none by default)
#                              $KYV_FEED is put before the command (e.g. "printf x |"),
#                              $KYV_REDIRECT after it (e.g. "</dev/null >out"); with
#                              KYV_NO_SCREEN set it does not wait for the screen; its
#                              standard error goes to $T/stderr, or to $KYV_STDERR
#   keys K...                  tmux key names (C-c, Escape, Enter, Up, C-Space ...)
#   type_text TEXT             literal text
#   wait_for TEXT [secs]       until the screen holds TEXT (fixed string); fails on time-out
#   wait_for_re RE [secs]      the same with an extended regular expression
#   wait_gone TEXT [secs]      until the screen no longer holds TEXT
#   screen                     the screen as text
#   wait_exit [secs]           until kyv has ended; sets $EXIT_STATUS
#   poll_until SECS CMD...     runs CMD every 50 ms until it succeeds; false after SECS (every
#                              wait of the harness and the tests is made of this one)
#   settle                     until kyv has handled every key sent so far and tmux shows all
#                              it drew; the barrier before a check that something did not happen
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
#   mark PATH                  the bookmark column of PATH's row ("*" or " ")
#   has_mark PATH CHAR         is CHAR in that column?
#   list_attrs [list_width]    "BOLD FG BG PATH REVERSE" for each list row: the attributes of
#                              its first cell (BOLD 0 or 1, FG 30-37 or 39, BG 40-47 or 49),
#                              its path, and REVERSE 0 or 1 (reverse video on that cell)
#   clear_query                Backspace until the search line is empty
#   resize COLS ROWS           the pane to that size
#   pane_width, pane_height    the pane's size
#   kyv_pid                    the process id of kyv itself
#   pass                       end the test with success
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
trap : INT QUIT  # a Ctrl-C or Ctrl-\ typed while kyv's terminal is cooked must not end the pane's shell
ulimit -c 0  # the signals that write a core file leave none behind
stty -g > "$T/stty.before"
${KYV_FEED:-}env $envs "$KYV"$args ${KYV_REDIRECT:-} 2> "${KYV_STDERR:-$T/stderr}"
echo \$? > "$T/exit.tmp"
stty -g > "$T/stty.after"
mv "$T/exit.tmp" "$T/exit"
sleep 100000
RUN
  tmux -L "$SOCK" -f /dev/null new-session -d -s kyv -x "$cols" -y "$rows" -c "$dir" \
    "sh $T/run.sh"
  tmux -L "$SOCK" set-option -g status off >/dev/null
  [ -n "${KYV_NO_SCREEN:-}" ] || wait_for_re 'Search:' 10
}

keys() { tmux -L "$SOCK" send-keys -t kyv "$@"; }
type_text() { tmux -L "$SOCK" send-keys -t kyv -l -- "$1"; }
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

# poll_until SECS CMD [ARGS...]: CMD runs in this shell, so what it sets stays set.
poll_until() {
  local secs=$1 i
  shift
  for ((i = 0; i < secs * 20 * KYV_WAIT_FACTOR; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

_screen_has() { screen | grep -q "$1" -- "$2"; }   # _screen_has -F|-E PATTERN
_screen_lacks() { ! _screen_has -F "$1"; }
wait_for() { poll_until "${2:-10}" _screen_has -F "$1" || fail "timed out waiting (fixed) for: $1"; }
wait_for_re() { poll_until "${2:-10}" _screen_has -E "$1" || fail "timed out waiting (re) for: $1"; }
wait_gone() { poll_until "${2:-10}" _screen_lacks "$1" || fail "timed out waiting (gone) for: $1"; }

_has_exited() { [ -f "$T/exit" ]; }
wait_exit() {
  poll_until "${1:-10}" _has_exited || fail "kyv did not exit within ${1:-10}s"
  EXIT_STATUS=$(cat "$T/exit")
}

# The pane's terminal as "UNREAD_INPUT UNREAD_OUTPUT": the bytes typed that kyv has not yet
# read (FIONREAD) and the bytes kyv wrote that tmux has not yet read (TIOCOUTQ).
_tty_queues() {
  perl -e 'use Fcntl;
    sysopen(my $t, $ARGV[0], O_RDONLY | O_NOCTTY | O_NONBLOCK) or exit 1;
    my ($in, $out) = (pack("i", 0), pack("i", 0));
    ioctl($t, 0x541B, $in) && ioctl($t, 0x5411, $out) or exit 1;
    print unpack("i", $in), " ", unpack("i", $out), "\n";' \
    "$(tmux -L "$SOCK" display -p -t kyv '#{pane_tty}')"
}
# Is kyv idle: its main thread waiting for a key (in poll, or in a blocking read of the
# terminal) with no input left unread and nothing drawn that tmux has not read? When kyv
# has ended instead, true once the pane's shell has recorded its exit status.
_kyv_idle() {
  local pid wchan
  pid=$(kyv_pid)
  [ -z "$pid" ] && { _has_exited; return; }
  [ "$(_tty_queues)" = "0 0" ] || return 1
  wchan=$(cat "/proc/$pid/wchan" 2>/dev/null) || return 1
  if [ "$wchan" = 0 ]; then
    # A kernel that names no wait: asleep is the best it tells.
    [[ $(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) == S ]] || return 1
  else
    [[ $wchan == poll_schedule_timeout* || $wchan == do_select || $wchan == wait_woken ]] ||
      return 1
  fi
  [ "$(_tty_queues)" = "0 0" ]
}
_settled_checks=0
_kyv_settled() {
  if _kyv_idle; then
    _settled_checks=$((_settled_checks + 1))
  else
    _settled_checks=0
  fi
  # Idle on three checks 50 ms apart: longer than the curses escape delay, so a lone Escape
  # has been taken as the key it is.
  ((_settled_checks >= 3))
}
# Keys are handled in order and each to its end before the next is read, so once kyv is
# idle every key sent so far has done all it will do. A check that something did not happen
# follows this, never a fixed pause.
settle() {
  _settled_checks=0
  poll_until 10 _kyv_settled || fail "kyv did not settle: $(_tty_queues), waiting in $(cat "/proc/$(kyv_pid)/wchan" 2>/dev/null)"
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

_row_matches() { row "$1" | grep -qE -- "$2"; }
wait_row() {
  poll_until "${3:-10}" _row_matches "$1" "$2" || fail "timed out waiting for row $1 to match: $2"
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

mark() {
  local r
  r=$(list_row "$1")
  [ -n "$r" ] || fail "no row for $1"
  printf '%s' "${r:1:1}"
}
has_mark() { [ "$(mark "$1")" = "$2" ]; }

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

_paths_are() { got=$(list_paths | sort); [ "$got" = "$1" ]; }
wait_paths() {
  local want got=""
  want=$(tr ' ' '\n' <<< "$1" | grep -v '^$' | sort)
  poll_until "${2:-10}" _paths_are "$want" || fail "list shows [$(echo $got)], want [$(echo $want)]"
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
