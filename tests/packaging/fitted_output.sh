#!/usr/bin/env bash
# scripts/fitted, which make's build and test output goes through: at each
# width every line it prints fits, counted in characters; a finished test is
# one line of its count, status word and name (cut in the middle where too
# long), ctest's "Start" lines go, and everything else a user must read whole
# (a failure's output, the summary, the list of failed tests with their full
# names, compiler messages) passes unchanged. It exits with the command's
# status, leaves standard error alone and hands on each line as it comes.
set -uo pipefail
fitted=$1/scripts/fitted
export LC_ALL=C.UTF-8
unset COLUMNS CLICOLOR_FORCE
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

long=unit.ConsolePrimitives.SaveAndRestoreCopyWholePagesWhileAPopUpIsOpenAndTheCursorIsHidden
param=unit.Layouts/RecordLayoutRoundTrip.EveryFieldReadsBackAsItWasWrittenAtEachOffset/12
esc=$'\033'

# KIND|LINE. keep: passes unchanged; drop: goes; test PROGRESS WORD NAME: one
# line of these; build: fits, and is unchanged where it did.
cases=$(cat <<END
keep|Test project /home/user/rolvex/build
drop|      Start  12: $long
drop|    Start 1: unit.Cp437.RoundTrip
test 12/718 ok $long| 12/718 Test  #12: $long ...   Passed    0.01 sec
test 3/718 ok unit.Cp437.RoundTrip|  3/718 Test   #3: unit.Cp437.RoundTrip ............................................................   Passed    0.00 sec
test 100/718 ok $param|100/718 Test #100: $param .....   Passed    0.02 sec
test 7/718 FAILED $long|  7/718 Test   #7: $long ...***Failed    0.35 sec
test 8/718 FAILED unit.Cp437.RoundTrip|  8/718 Test   #8: unit.Cp437.RoundTrip .............***Failed  Required regular expression not found. Regex=[ok
test 9/718 Timeout $long|  9/718 Test   #9: $long ...***Timeout 120.01 sec
test 10/718 Not Run unit.Cp437.RoundTrip|  10/718 Test  #10: unit.Cp437.RoundTrip ....................***Not Run   0.00 sec
test 11/718 SegFault $long|  11/718 Test  #11: $long ...***Exception: SegFault  0.04 sec
test 13/718 Skipped unit.Cp437.RoundTrip|  13/718 Test  #13: unit.Cp437.RoundTrip ....................***Skipped   0.00 sec
keep|Note: Google Test filter = ConsolePrimitives.SaveAndRestoreCopyWholePagesWhileAPopUpIsOpenAndTheCursorIsHidden
keep|[ RUN      ] ConsolePrimitives.SaveAndRestoreCopyWholePagesWhileAPopUpIsOpenAndTheCursorIsHidden
keep|/home/user/rolvex/tests/unit/console_primitives_test.cpp:118: Failure
keep|Expected equality of these values: screen.row(3) Which is: "|  Name: Müller, Hans                                   |"
keep|[  FAILED  ] ConsolePrimitives.SaveAndRestoreCopyWholePagesWhileAPopUpIsOpenAndTheCursorIsHidden (12 ms)
keep|
keep|99% tests passed, 1 tests failed out of 718
keep|Total Test time (real) =  47.12 sec
keep|The following tests FAILED:
keep|	  7 - $long (Failed)
keep|	 11 - $long (SEGFAULT)
keep|Errors while running CTest
keep|/home/user/rolvex/tests/scenario/rolvex_book_test.cpp:232:5: warning: missing initializer for member 'Case::phone' [-Wmissing-field-initializers]
keep|  232 |     };
keep|-- Installing: /home/user/.local/share/man/man1/rolvex-book.1.gz
build|[ 55%] Building CXX object tests/CMakeFiles/unit_console_primitives_test.dir/unit/console_primitives_test.cpp.o
build|[ 56%] Building CXX object tests/CMakeFiles/terminal_sync_state_kill_points_and_every_device_at_once_test.dir/terminal/sync_state_kill_points_and_every_device_at_once_test.cpp.o
build|[100%] ${esc}[32mBuilding CXX object tests/CMakeFiles/unit_console_primitives_test.dir/unit/console_primitives_test.cpp.o${esc}[0m
build|[100%] ${esc}[32m${esc}[1mLinking CXX executable unit_console_primitives_test${esc}[0m
build|[  3%] Built target rolvex_cp437
build|[  1%] Generating rolvex-book.1.gz
END
)

# What a terminal shows of a line: its characters less the escape sequences.
shown() { sed "s/$esc\[[0-?]*[ -\/]*[@-~]//g" <<<"$1"; }

check() { # WIDTH ELLIPSIS ENVIRONMENT...
  local width=$1 ellipsis=$2 kind line out plain progress word name rest head tail
  shift 2
  while IFS='|' read -r kind line; do
    out=$(env "$@" "$fitted" printf '%s\n' "$line")
    plain=$(shown "$out")
    [ "${#plain}" -le "$width" ] || [ "$kind" = keep ] ||
      fail "width $width: ${#plain} characters: $out"
    case $kind in
      keep) [ "$out" = "$line" ] || fail "width $width: changed: '$line' gave '$out'" ;;
      drop) [ -z "$out" ] || fail "width $width: kept: '$line' gave '$out'" ;;
      build)
        plain=$(shown "$line")
        if [ "${#plain}" -le "$width" ]; then
          [ "$out" = "$line" ] || fail "width $width: a line that fits changed: '$out'"
        elif [[ $line == *"Building CXX object"* ]]; then
          [[ $out == "${line:0:7}"*Building\ tests/* && $(shown "$out") == *test.cpp ]] ||
            fail "width $width: '$line' gave '$out'"
          [[ $line == *"$esc[32m"* && $out != *"$esc[32m"*"$esc[0m" ]] &&
            fail "width $width: the colour is lost or left on: $out"
        fi ;;
      test\ *)
        read -r progress word name <<<"${kind#test }"
        [ "$word" = Not ] && { word="Not Run"; name=${name#Run }; }
        [[ $out == *" $progress $word "* || $out == "$progress $word "* ]] ||
          fail "width $width: no '$progress $word' in '$out'"
        rest=${out#*"$progress $word "}
        rest=${rest#"${rest%%[! ]*}"}
        if [ "$rest" != "$name" ]; then
          head=${rest%%"$ellipsis"*} tail=${rest#*"$ellipsis"}
          [[ $rest == *"$ellipsis"* && -n $head && -n $tail &&
             $name == "$head"* && $name == *"$tail" ]] ||
            fail "width $width: '$name' is '$rest' in '$out'"
          [ "${#out}" -eq "$width" ] || fail "width $width: cut short of the width: $out"
        fi ;;
    esac
  done <<<"$cases"
}

check 80 '…'
check 50 '…' COLUMNS=50
check 80 '...' LC_ALL=C
# A terminal's own width wins over COLUMNS.
out=$(COLUMNS=120 script -qec "stty cols 60 rows 20; '$fitted' printf '%s\n' ' 12/718 Test  #12: $long ...   Passed    0.01 sec'" /dev/null </dev/null | tr -d '\r')
[ "${#out}" -eq 60 ] || fail "in a 60-column terminal: ${#out} characters: $out"

# The command's own status, whatever the output was; standard error is not
# fitted (ctest's "Start" lines would go).
for code in 0 1 3 8; do
  "$fitted" sh -c "echo '  1/1 Test  #1: a.B ...***Failed    0.01 sec'; exit $code" >/dev/null
  got=$?
  [ "$got" -eq "$code" ] || fail "a command that exits $code gives $got"
done
"$fitted" no-such-command-here >/dev/null 2>&1
got=$?
[ "$got" -eq 127 ] || fail "a command not found gives $got"
err=$("$fitted" sh -c "echo '    Start 1: a.B' >&2" 2>&1 >/dev/null)
[ "$err" = "    Start 1: a.B" ] || fail "standard error went through the fitter: '$err'"

# Each line is handed on before the command ends: the command waits for the
# first line to be read.
mkfifo "$dir/go"
exec 4< <("$fitted" sh -c 'echo " 1/2 Test  #1: a.B ...   Passed    0.01 sec"; read _ < "$1"; echo last' sh "$dir/go")
IFS= read -r -t 30 first <&4 || fail "the first line was held until the command ended"
timeout 30 sh -c 'echo >"$1"' sh "$dir/go"
[ "$first" = " 1/2 ok      a.B" ] || fail "the first line is '$first'"
IFS= read -r -t 30 last <&4
[ "$last" = last ] || fail "the last line is '$last'"
exec 4<&-
exit $status
