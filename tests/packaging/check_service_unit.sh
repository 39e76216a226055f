#!/usr/bin/env bash
# The station service's unit as the package ships it: systemd-analyze's offline security review
# must score it 2.5 or lower, and `systemd-analyze verify` must find nothing; the udev rule, the
# sysusers file and the unit must name the same group.
#
# usage: check_service_unit.sh <packaging folder> <generated folder> [<built qtr57_selectord>]
#
# verify checks that ExecStart's program exists and that the Documentation= manual page opens,
# so it runs on a copy of an instance whose ExecStart names the built program, with MANPATH on
# the generated manual page. A tree that does not build the program yet leaves ExecStart as it
# is, and only that one finding (the missing /usr/bin/qtr57_selectord) is let through.
set -euo pipefail
packaging=$1 generated=$2 program=${3:-}
template=$packaging/qtr57_selectord@.service
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# An instance, as `systemctl enable qtr57_selectord@SERIAL` makes one: a template alone is
# neither reviewed nor verified.
unit=$work/qtr57_selectord@A1B2C3.service
if [[ -n $program ]]; then
  escaped=${program//%/%%}  # a specifier's % in the path
  sed "s|^ExecStart=/usr/bin/qtr57_selectord |ExecStart=\"${escaped//|/\\|}\" |" "$template" >"$unit"
  grep -qF "ExecStart=\"$escaped\" --serial %i" "$unit" || fail "ExecStart not rewritten: $(grep ExecStart= "$unit")"
else
  cp "$template" "$unit"
  echo "qtr57_selectord is not built in this tree: ExecStart's program is not checked"
fi

# Documented exposures stay as documented: the broker and hot-plug need the network, and the
# held-serial-port check needs the process list.
for forbidden in '^PrivateNetwork=yes' '^ProtectProc=invisible' '^ProcSubset=pid'; do
  ! grep -q "$forbidden" "$unit" || fail "the unit sets ${forbidden#^}"
done

review=$(systemd-analyze security --offline=yes "$unit" 2>&1) || true
score=$(sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p' <<<"$review")
echo "systemd-analyze security --offline=yes: exposure ${score:-unknown}"
if [[ -z $score ]]; then
  fail "no exposure level in:"$'\n'"$review"
elif ! awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }'; then
  fail "exposure $score is above 2.5:"$'\n'"$(grep '✗' <<<"$review")"
fi

mkdir -p "$work/man/man8"
cp "$generated/qtr57_selectord.8" "$work/man/man8/"
findings=$(MANPATH=$work/man systemd-analyze verify "$unit" 2>&1) || true
if [[ -z $program ]]; then
  findings=$(grep -vxF "${unit##*/}: Command /usr/bin/qtr57_selectord is not executable: No such file or directory" <<<"$findings" || true)
fi
if [[ -n $findings ]]; then
  fail "systemd-analyze verify:"$'\n'"$findings"
else
  echo "systemd-analyze verify: no findings"
fi

# One group throughout: the one sysusers creates, the one the unit runs as, the one udev gives
# the FT232Rs to.
mkdir -p "$work/root/etc"
systemd-sysusers --root="$work/root" "$packaging/qtr57-remote-interface.sysusers"
user_line=$(grep '^qtr57:' "$work/root/etc/passwd" || true)
[[ $user_line == *:/usr/sbin/nologin ]] || fail "sysusers made no system user qtr57 without a shell: '$user_line'"
grep -q '^qtr57:' "$work/root/etc/group" || fail "sysusers made no group qtr57"
for setting in User=qtr57 Group=qtr57; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
grep -q 'ATTR{idVendor}=="0403", ATTR{idProduct}=="6001", GROUP="qtr57", MODE="0660", TAG+="uaccess"' \
  "$packaging/60-qtr57-remote-interface.rules" || fail "the udev rule does not give FT232Rs to qtr57"

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "service unit: all checks passed"
