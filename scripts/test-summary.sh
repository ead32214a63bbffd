#!/usr/bin/env bash
# test-summary.sh STATUS_DIR  (the end of make test)
# Names each suite's outcome from the files the Makefile's recipes leave in
# STATUS_DIR: "passed", "running" (its recipe failed: the suite failed), or
# no file (it never ran; the build or set-up it waits for is named). Then
# one line "make test: N passed, N failed" counting suites, a suite that did
# not run counted as failed (CI reads that line), and the closing line.
# Exit code 0 only when every suite passed.
set -u
dir=${1:?usage: test-summary.sh STATUS_DIR}

# suite: the builds and set-ups it needs, in the Makefile's target names.
# shellcheck disable=SC2054 # commas inside the entries
suites=(linux:build asan:build-asan tsan:build-tsan fuzz:build-fuzz vm:build win64:build-win64,wineprefix)

outcome() { cat "$dir/$1" 2>/dev/null || echo none; }

passed=0 failed=0 bad=()
for entry in "${suites[@]}"; do
  suite=${entry%%:*} needs=${entry#*:}
  note=
  [ ! -s "$dir/$suite.summary" ] || note=" ($(cat "$dir/$suite.summary"))"
  case $(outcome "$suite") in
    passed) passed=$((passed + 1)); line="passed$note" ;;
    running) failed=$((failed + 1)); bad+=("$suite"); line="FAILED$note" ;;
    *)
      failed=$((failed + 1)); bad+=("$suite")
      why=
      for need in ${needs//,/ }; do
        case $(outcome "$need") in
          passed) ;;
          running) why+="${why:+, }$need failed" ;;
          *) why+="${why:+, }$need did not run" ;;
        esac
      done
      line="did not run${why:+ ($why)}"
      ;;
  esac
  echo "make test: $suite: $line"
done
echo "make test: $passed passed, $failed failed"
if [ "$failed" -eq 0 ]; then
  echo "make test: all suites passed"
  exit 0
fi
echo "make test: FAILED: ${bad[*]}"
exit 1
