#!/usr/bin/env bash
# The Windows program's event log under Wine: Wine's advapi32 records every ReportEventW (its
# type and event id in the debug channel advapi, its text in the channel eventlog). The program
# starts while the folder of the scan files is missing (a waiting line), the folder comes, and a
# plate result without a device line arrives (an error line).
#   event_log.sh <build/windows/Kelvad.exe> <samples folder>   (needs DISPLAY)
set -u
program=$1 samples=$2
work=$(mktemp -d /tmp/kelvad-eventlog.XXXXXX)
pid=
source "$(dirname "$0")/checks.sh"
wine=/usr/lib/wine/wine64
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

native() { printf 'Z:%s' "${1//\//\\}"; }
crlf() { printf '%s\r\n' "$@"; }
user_data=$(wine_roaming_folder)
[ -n "$user_data" ] || { echo "no Wine user data folder in $WINEPREFIX"; exit 1; }
log=$user_data/Kelvad/Kelvad.log
rm -f "$log"
said() { grep -qF -- "$1" "$log" 2>/dev/null; }

orvel=$work/orvel
new=$orvel/database/products/Production/measurements
mkdir -p "$work/bin" "$work/in" "$orvel/database/current_product"
touch "$orvel/database/current_product/Production"
cp "$program" "$work/bin/Kelvad.exe"
crlf "$(native "$work/in")" BE "" 1 125 "" "" "" "" 0 "" true >"$work/bin/orvel_scanner.ini"
crlf "$(native "$orvel")" >"$work/bin/orvel_path.ini"

(cd "$work/bin" && exec env WINEDEBUG=-all,+eventlog,fixme+advapi KELVAD_HEALTH_INTERVAL_S=2 \
  "$wine" ./Kelvad.exe) >"$work/trace.txt" 2>&1 &
pid=$!
waiting="Waiting: $(native "$new/BE/new") does not exist - result files stay in the transfer folder"
check "log: $waiting" wait_for 40 said "$waiting"
mkdir -p "$new/BE/new" "$new/3/new"
sed '/^Device;/d' "$samples/O3PR_sample.csv" >"$work/in/O3PR_nodevice.csv"
check "log: the plate result without its device" wait_for 20 said "Error: No device identified"
check "log: a health line" wait_for 10 said $'\thealth: '
"$wine" taskkill /im Kelvad.exe >/dev/null 2>&1
wait_exit() { ! kill -0 "$pid" 2>/dev/null; }
check "program ends on request" wait_for 20 wait_exit
pid=

# Each event as "<type> <id> <text>" (type and id in hex as Wine writes them): the stub's line
# with type and id, then the text's line.
events=$(tr -d '\r' <"$work/trace.txt" | awk '
  /fixme:advapi:ReportEventW \(/ { split($0, a, ","); type = a[2]; id = a[4]; next }
  /:eventlog:ReportEventW L"/ {
    text = $0; sub(/^[^"]*L"/, "", text); sub(/"$/, "", text)
    gsub(/\\\\/, "\\", text)
    print type, id, text }')
has_event() { grep -qF -- "$1" <<<"$events"; }
# Wine's record cuts a long text short.
started=$(head -n 1 "$log" | cut -f 2 | cut -c 1-100)
check "event log: the start line as Information (type 4), id 1" has_event "0x0004 0x00000001 $started"
check "event log: the waiting line as Warning (type 2), id 10" has_event "0x0002 0x0000000a $waiting"
check "event log: the error as Error (type 1), id 20" has_event "0x0001 0x00000014 Error: No device identified"
check "event log: Resumed as Information, id 3" has_event "0x0004 0x00000003 Resumed: "
check "event log: the health line as Information, id 2" has_event "0x0004 0x00000002 health: since start"
check "event log: the waiting line once, as in the message list" \
  test "$(grep -cF -- "$waiting" <<<"$events")" -eq "$(grep -cF -- "$waiting" "$log")"
check "event log: no line of a converted file" eval '! has_event "Deleted: "'

echo "event log: $((checks - failures)) of $checks checks passed"
if [ $failures -ne 0 ]; then
  echo "--- events"; printf '%s\n' "$events"
  echo "--- log"; tail -n 30 "$log"
  exit 1
fi
