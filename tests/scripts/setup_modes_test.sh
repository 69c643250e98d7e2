#!/usr/bin/env bash
# scripts/setup without arguments must build-and-run set-up only: Debian packages, never npm,
# so the program starts where the npm registry cannot be reached. With --tests it also
# installs the web tests' node packages. npm, apt-get and sudo are replaced by stand-ins that
# record their call and fail, as they would offline; the packages themselves are present on
# any machine that ran the test set-up.
set -uo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the set-up beside a web test folder whose node packages were never installed.
mkdir -p "$work/root/scripts" "$work/root/tests/web" "$work/bin"
cp "$source_root/scripts/setup" "$work/root/scripts/setup"
echo '{}' > "$work/root/tests/web/package-lock.json"
for tool in npm apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$work" > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

failed=0
PATH="$work/bin:$PATH" "$work/root/scripts/setup"
status=$?
if [[ $status -ne 0 ]]; then
  echo "setup for running exited $status with npm unreachable" >&2
  failed=1
fi
if [[ -s "$work/calls" ]]; then
  echo "setup for running called: $(cat "$work/calls")" >&2
  failed=1
fi

rm -f "$work/calls"
if PATH="$work/bin:$PATH" "$work/root/scripts/setup" --tests 2>/dev/null; then
  echo "setup for the tests succeeded although npm failed" >&2
  failed=1
fi
if ! grep -q '^npm ci' "$work/calls" 2>/dev/null; then
  echo "setup for the tests did not install the web tests' node packages" >&2
  failed=1
fi
exit $failed
