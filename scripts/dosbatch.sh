# dosbatch.sh -- the batch file both DOS runners run (sourced by
# dosbox-run.sh and dosboxx-run.sh).
#
# write_dosbatch FILE IMAGE END LINE...: the lines (on D: when IMAGE is not
# empty), then an "if errorlevel" chain that writes the last program's exit
# code into C:\RC.TXT, then the line END (such as "exit"; none when empty).
write_dosbatch() {
  local file=$1 image=$2 end=$3 line n
  shift 3
  {
    printf '@echo off\r\n'
    [ -n "$image" ] && printf 'd:\r\n'
    for line in "$@"; do printf '%s\r\n' "$line"; done
    # Highest first: the first level reached is the code.
    for ((n = 255; n >= 1; n--)); do printf 'if errorlevel %d goto r%d\r\n' $n $n; done
    printf 'echo 0 >C:\\RC.TXT\r\ngoto done\r\n'
    for ((n = 255; n >= 1; n--)); do printf ':r%d\r\necho %d >C:\\RC.TXT\r\ngoto done\r\n' $n $n; done
    printf ':done\r\n'
    [ -n "$end" ] && printf '%s\r\n' "$end"
    true
  } > "$file"
}
