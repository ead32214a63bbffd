#!/usr/bin/env bash
# The lines a change touched keep the house style (.clang-format): only
# those lines, so that code nobody touched is never rewritten. The change
# is all that differs from the merge base with main (or origin/main, or the
# commit STORAGEDIAG_FORMAT_BASE names), committed or not: clang-format is
# given each changed C++ file's changed lines (--lines) and what it would
# make of them is shown. Nothing is written and nothing shared, so the
# suites of several build trees may run it at once in one checkout (git
# clang-format keeps a fixed index file in .git, which two runs share).
#   scripts/check-format.sh [CHECKOUT]
# Exits 0 when they keep it, 1 with the diff when not, 77 (skipped, with the
# reason) without clang-format, git or a base to compare with.
set -uo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
skip() {
  echo "format check skipped: $*"
  exit 77
}

command -v clang-format >/dev/null 2>&1 || skip "clang-format is not installed (scripts/install-deps.sh installs it)"
command -v git >/dev/null 2>&1 || skip "git is not installed"
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || skip "$root is no git checkout"

base=
for candidate in ${STORAGEDIAG_FORMAT_BASE:-} main origin/main; do
  if base=$(git -C "$root" merge-base HEAD "$candidate" 2>/dev/null); then break; fi
  base=
done
[[ -n $base ]] || skip "no main branch to compare the change with"

cd "$root" || exit 1
since=$(git rev-parse --short "$base")
failed=0
# Each changed file's changed lines (the hunks of the new side), given to
# clang-format as --lines; what it would make of them is shown as a diff.
# Nothing is written, nothing shared: several checks may run in one
# checkout at once (git clang-format keeps a fixed index file in .git).
style_diff=
formatted=$(mktemp)
trap 'rm -f "$formatted"' EXIT
while IFS= read -r -d '' file; do
  [[ -f $file ]] || continue
  mapfile -t ranges < <(git diff -U0 --no-color "$base" -- "$file" |
    awk '/^@@ /{split($3, at, ","); start = substr(at[1], 2); count = (at[2] == "" ? 1 : at[2]);
                if (count > 0) printf "--lines=%d:%d\n", start, start + count - 1}')
  [[ ${#ranges[@]} -gt 0 ]] || continue
  if ! clang-format --style=file "${ranges[@]}" "$file" >"$formatted"; then
    style_diff+="clang-format failed on $file"$'\n'
    continue
  fi
  if ! change=$(diff -u --label "a/$file" --label "b/$file" "$file" "$formatted"); then
    style_diff+="$change"$'\n'
  fi
done < <(git diff -z --name-only --diff-filter=AMR "$base" -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [[ -n $style_diff ]]; then
  echo "The lines this change touched (since $since) differ from .clang-format's style:"
  printf '%s' "$style_diff"
  echo "(git clang-format $since formats them in place)"
  failed=1
fi
# The style keeps the house's own line breaks (ColumnLimit 0), so the 120
# columns are held here: no touched line is longer.
long=$(git diff -U0 --no-color "$base" -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  awk '/^\+\+\+ /{file = substr($0, 7); next}
       /^@@ /{split($3, at, ","); line = substr(at[1], 2) - 1; next}
       /^\+/{line++; if (length($0) - 1 > 120) printf "%s:%d: %d columns\n", file, line, length($0) - 1}')
if [[ -n $long ]]; then
  echo "Touched lines longer than 120 columns (since $since):"
  echo "$long"
  failed=1
fi
[[ $failed -eq 0 ]] || exit 1
echo "format: the lines changed since $since keep .clang-format's style and 120 columns"
