#!/bin/bash
# Makes the recordings of this folder against the simulated dongle, with the
# command line's test build, and the expected output of each (the recorded
# run's exit code and standard output, its folder written as @WORK@).
#
#   tests/recordings/make-recordings.sh BUILD_DIR [NAME...]   (default: all)
#
# The pairing reply's password is masked in the recording, so the replay
# shows the mask where the recorded run showed the password: the expected
# output of pair-info says so too.
set -euo pipefail
build=$(cd "${1:?usage: make-recordings.sh BUILD_DIR [NAME...]}" && pwd)
shift
wanted=" $* "
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/cli/fluxmender-cli-sim"
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat > "$scratch/scenario.json" <<'JSON'
{ "dongles": [ {
    "mac": "aa:bb:cc:dd:ee:ff", "version": "V1.0.0", "serialNumber": "ab12", "mcuVersion": "mcu-1",
    "logSize": 2500,
    "upgrade": "check",
    "restart": { "goneAfterMs": 300, "backAfterMs": 1200, "version": "V2.0.0" }
} ] }
JSON
# The same dongle, which never answers the serial-number query (0x2002): the
# tool's read runs into its time limit.
python3 - "$scratch/scenario.json" "$scratch/unanswered.json" <<'PY'
import json, sys
scenario = json.load(open(sys.argv[1]))
scenario["dongles"][0]["answerCounts"] = {"0x2002": 0}
json.dump(scenario, open(sys.argv[2], "w"))
PY

# name, then the command line after the program name (SCENARIO: its file)
record() {
    local name=$1; shift
    [ "$wanted" = "  " ] || [[ "$wanted" == *" $name "* ]] || return 0
    local scenario=${SCENARIO:-$scratch/scenario.json}
    local work="$scratch/$name"
    mkdir -p "$work"
    # A small package: the 7z signature, then bytes that are not periodic.
    python3 -c "import sys; sys.stdout.buffer.write(bytes.fromhex('377abcaf271c') + bytes((i*131+7)%256 for i in range(2994)))" \
        > "$work/small.7z"
    local code=0
    (cd "$work" && PATH="$build/cli:$PATH" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
        HOME="$work" TMPDIR="$work" FLUX_SIM_SCENARIO="$scenario" \
        fluxmender-cli-sim --record "$name.jsonl" "$@" > "$work/stdout" 2> "$work/stderr") || code=$?
    cp "$work/$name.jsonl" "$here/$name.jsonl"
    python3 - "$work" "$code" "$work/stdout" "$here/$name.expect.json" <<'PY'
import json, os, sys
work, code, stdout, target = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
text = open(stdout, encoding="utf-8").read()
text = text.replace(os.path.realpath(work), "@WORK@").replace(work, "@WORK@")
# The recording masks the password; its replay shows the mask.
text = text.replace("placeholder", "********")
json.dump({"exitCode": code, "stdout": text}, open(target, "w", encoding="utf-8"), indent=2, ensure_ascii=False)
open(target, "a").write("\n")
PY
    echo "$name: exit $code, $(wc -l < "$here/$name.jsonl") lines"
}

record info --json info
record upgrade --json --wait 20 upgrade small.7z
record get-log get-log
record pair-info --json pair-info
SCENARIO="$scratch/unanswered.json" record info-unanswered --json info
