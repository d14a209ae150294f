#!/bin/bash
# The build script with a stand-in for cmake: a build says that it is
# building and may take minutes, then its progress a line per tenth (from
# Make's "[ 45%]" or Ninja's "[12/80]"), then that it is done; a failing build
# shows its log and ends with status 1.
# Arguments: the script.
set -u
script=$(realpath "$1")
work=$(mktemp -d /tmp/optcond-build-test-XXXXXX)
fail() { echo "FAIL: $*"; echo "kept: $work"; exit 1; }
mkdir "$work/bin"
# The stand-in: configuring says nothing; building prints the lines of
# $FAKE_LINES (separated by ';'), then fails with a compiler error when
# FAKE_FAIL is set.
cat > "$work/bin/cmake" <<'STAND_IN'
#!/bin/bash
if [ "$1" = --build ]; then
  tr ';' '\n' <<< "$FAKE_LINES"
  [ -z "${FAKE_FAIL:-}" ] || { echo "src/Model.cpp:12:3: error: 'H' was not declared"; exit 2; }
fi
exit 0
STAND_IN
chmod +x "$work/bin/cmake"
make_lines=$(for p in 3 8 15 27 27 40 55 61 70 88 94 100; do printf '[%3d%%] Building CXX object src/x.o;' "$p"; done)
ninja_lines=$(for i in 1 5 9 13 17 20; do printf '[%d/20] Building CXX object src/x.o;' "$i"; done)
while IFS='|' read -r name lines want; do
  FAKE_LINES=$lines PATH="$work/bin:$PATH" TMPDIR="$work" bash "$script" > "$work/out" 2> "$work/err" ||
    fail "$name: status $?: $(cat "$work/out" "$work/err")"
  head -1 "$work/err" | grep -q '^building optcond in .* (a first build takes a few minutes)$' ||
    fail "$name: no word that it is building: $(cat "$work/err")"
  got=$(sed -n 's/^building: \([0-9]*\) %$/\1/p' "$work/err" | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$name: progress '$got', not '$want'"
  tail -1 "$work/err" | grep -Eq '^built build/optcond in [0-9]+ s$' || fail "$name: no end: $(cat "$work/err")"
done <<TABLE
make|$make_lines|15 27 40 55 61 70 88 94 100 
ninja|$ninja_lines|25 45 65 85 100 
TABLE
FAKE_LINES=$make_lines FAKE_FAIL=1 PATH="$work/bin:$PATH" TMPDIR="$work" bash "$script" > "$work/out" 2> "$work/err"
status=$?
[ "$status" = 1 ] || fail "failed build: status $status"
grep -q "error: 'H' was not declared" "$work/out" || fail "failed build: no log: $(cat "$work/out")"
[ -z "$(ls "$work" | grep optcond-build)" ] || fail "the log was left behind"
rm -rf "$work"
echo "ok"
