#!/usr/bin/env bash
# The web program's unit as the package ships it: systemd-analyze's offline security review must
# score it 2.0 or lower, `systemd-analyze verify` must find nothing, and it reaches no device.
#
# usage: check_webd_unit.sh <packaging folder> <generated folder> <built qtr57_webd>
#
# verify checks that ExecStart's program exists and that the Documentation= manual page opens,
# so it runs on a copy whose ExecStart names the built program, with MANPATH on the generated
# manual page.
set -euo pipefail
packaging=$1 generated=$2 program=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

unit=$work/qtr57_webd.service
escaped=${program//%/%%}
sed "s|^ExecStart=/usr/bin/qtr57_webd |ExecStart=\"${escaped//|/\\|}\" |" "$packaging/qtr57_webd.service" >"$unit"
grep -qF "ExecStart=\"$escaped\" --config" "$unit" || fail "ExecStart not rewritten: $(grep ExecStart= "$unit")"

for wanted in Type=notify WatchdogSec=30s 'ExecReload=/bin/kill -HUP $MAINPID' DynamicUser=yes \
  PrivateDevices=yes DevicePolicy=closed UnsetEnvironment=QT_NO_GLIB; do
  grep -qxF "$wanted" "$unit" || fail "the unit lacks $wanted"
done
! grep -q '^DeviceAllow=' "$unit" || fail "the unit allows a device"

review=$(systemd-analyze security --offline=yes "$unit" 2>&1) || true
score=$(sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p' <<<"$review")
echo "systemd-analyze security --offline=yes: exposure ${score:-unknown}"
if [[ -z $score ]]; then
  fail "no exposure level in:"$'\n'"$review"
elif ! awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
  fail "exposure $score is above 2.0:"$'\n'"$(grep '✗' <<<"$review")"
fi

mkdir -p "$work/man/man8"
cp "$generated/qtr57_webd.8" "$work/man/man8/"
findings=$(MANPATH=$work/man systemd-analyze verify "$unit" 2>&1) || true
if [[ -n $findings ]]; then
  fail "systemd-analyze verify:"$'\n'"$findings"
else
  echo "systemd-analyze verify: no findings"
fi

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "web program's unit: all checks passed"
