#!/usr/bin/env bash
# The README's recipes for many machines, taken from the README and run as
# they stand (so the two cannot drift), over a library as users have one:
# 200 short files in nested folders, mixed formats, names with spaces, a
# leading dash and accents, one name in three folders, two files that are
# not audio.
#  - the list block, then the Slurm array script submitted as the README
#    says on a one-node Slurm of its own (slurm-wlm and munge: config, key
#    and state in a scratch folder, daemons on loopback, stopped by their
#    PIDs; MaxArraySize 4, so the files go as shares), with a file added
#    while it runs; then again after one output was deleted: every output
#    the same bytes as one machine's `vell-render -R -O`, the rerun
#    rendering only the missing one, the added file in neither;
#  - the records: a line for every listed file, its outcome, and for each
#    rendered file the frames its output holds;
#  - the GNU parallel line over this machine's job slots (2/:) and over ssh
#    to 127.0.0.1 (an sshd of its own on loopback, with a key made here);
#  - the parallel line stopped as parallel stops jobs (TERM, 200 ms, TERM,
#    100 ms, TERM, 50 ms, KILL) in the middle of long renders, locally and
#    over ssh: no temporary file left.
#   cluster-recipes.sh VELL_RENDER README
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/wait-until.sh"
render=$(realpath "$1")
readme=$(realpath "$2")
for tool in slurmctld slurmd munged sbatch parallel sshd; do
    command -v "$tool" > /dev/null || [ -x "/usr/sbin/$tool" ] || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    for file in "$work"/*.pid; do [ -f "$file" ] && kill "$(cat "$file")" 2> /dev/null || true; done
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A README block: the fenced code after "<!-- recipe: NAME -->".
recipe() {
    awk -v mark="<!-- recipe: $1 -->" '$0 == mark { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        found && inside { print }' "$readme"
}
for name in list parallel slurm-script slurm-submit; do
    [ -n "$(recipe "$name")" ] || { echo "FAIL: the README has no '$name' recipe"; exit 1; }
done

# vell-render as the recipes call it: by name.
mkdir bin
ln -s "$render" bin/vell-render
export PATH="$work/bin:$PATH"

# The library: 200 files of 0.05 to 0.25 s in nested folders.
mkdir -p "dry/a" "dry/b/c d" "dry/é ü" "dry/-x"
folders=("dry/a" "dry/b/c d" "dry/é ü" "dry/-x")
for i in $(seq 0 197); do
    folder=${folders[$((i % 4))]}
    channels=$((i % 2 + 1))
    rate=$((i % 3 == 0 ? 44100 : 48000))
    name="take $i"
    [ $((i % 5)) -eq 0 ] && name="-lead $i"
    [ "$i" -lt 3 ] && name="take" # one name in three folders
    sox -n -r "$rate" -c "$channels" -b 16 "$folder/$name.wav" synth 0.$((i % 5 + 1))5 pluck $((100 + 7 * i)) vol 0.5
    case $((i % 10)) in
        3) ffmpeg -nostdin -loglevel error -i "$folder/$name.wav" "$folder/$name.flac" && rm "$folder/$name.wav" ;;
        6) ffmpeg -nostdin -loglevel error -i "$folder/$name.wav" "$folder/$name.ogg" && rm "$folder/$name.wav" ;;
        7) ffmpeg -nostdin -loglevel error -i "$folder/$name.wav" -c:a libmp3lame "$folder/$name.mp3" && rm "$folder/$name.wav" ;;
        9) ffmpeg -nostdin -loglevel error -i "$folder/$name.wav" -c:a aac "$folder/$name.m4a" && rm "$folder/$name.wav" ;;
    esac
done
echo "not audio" > "dry/a/notes.wav"
head -c 3000 /dev/urandom > "dry/b/c d/noise.flac"

# What one machine writes, and what every recipe must write the same.
recipe list | bash
[ "$(wc -l < files.txt)" -eq 200 ] || { echo "FAIL: the README's list holds $(wc -l < files.txt) files, not 200"; exit 1; }
mv files.txt library.txt
rm -rf wet records
mkdir direct
(cd dry && mapfile -t all < ../library.txt && vell-render -q -R -O ../direct -j 2 --preset "Big Hall" -- "${all[@]}") 2> direct.err || true
[ "$(find direct -type f | wc -l)" -eq 198 ] || { cat direct.err; echo "FAIL: one machine rendered $(find direct -type f | wc -l) files, not 198"; exit 1; }

same_as_direct() { # FOLDER WHAT
    local got
    got=$(find "$1" -type f | wc -l)
    [ "$got" -eq 198 ] || { fail "$2 wrote $got files, not 198"; return; }
    diff -r direct "$1" > /dev/null || fail "$2: its outputs differ from vell-render -R -O's: $(diff -rq direct "$1" | head -n 3 | tr '\n' ' ')"
}

# The records together: a line for every file of the list (paths as the
# list has them), the two that are not audio failed, every other rendered
# (or, on a rerun, skipped) with the frames its output holds.
records_check() { # WHAT OUTCOME-OF-THE-REST [THE-ONE-RENDERED]
    python3 - "$1" "$2" "${3:-}" << 'PY' || fail "$1: the records do not account for the files"
import json, pathlib, subprocess, sys
what, rest, rendered = sys.argv[1], sys.argv[2], sys.argv[3]
lines = [json.loads(l) for f in sorted(pathlib.Path("records").glob("*.jsonl")) for l in f.read_text().splitlines()]
listed = {str(pathlib.Path("dry", p).resolve()) for p in pathlib.Path("library.txt").read_text().splitlines()}
inputs = [l["input"] for l in lines]
ok = sorted(inputs) == sorted(listed)
for l in lines:
    bad = l["input"].endswith(("notes.wav", "noise.flac"))
    want = "failed" if bad else "rendered" if rendered and l["input"].endswith(rendered) else rest
    if l["outcome"] != want:
        print(f"{what}: {l['input']}: {l['outcome']}, not {want}"); ok = False
    if l["outcome"] == "rendered":
        frames = int(subprocess.run(["soxi", "-s", l["output"]], capture_output=True, text=True).stdout or -1)
        if frames != l["frames"]:
            print(f"{what}: {l['output']} holds {frames} frames, its record says {l['frames']}"); ok = False
print(f"{what}: {len(lines)} record lines for {len(listed)} listed files")
sys.exit(0 if ok else 1)
PY
}

echo "=== Slurm: the README's array script on a one-node cluster"
started=$SECONDS
host=$(hostname -s)
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mkdir state spool
head -c 1024 /dev/urandom > munge.key
chmod 400 munge.key
/usr/sbin/munged --key-file="$work/munge.key" --socket="$work/munge.socket" --pid-file="$work/munged.pid" \
    --log-file="$work/munged.log" --seed-file="$work/munge.seed" --force
cat > slurm.conf << EOF
ClusterName=vell
SlurmctldHost=$host(127.0.0.1)
AuthType=auth/munge
AuthInfo=socket=$work/munge.socket
CredType=cred/munge
SlurmUser=$(id -un)
SlurmdUser=root
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
ReturnToService=2
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=vell Nodes=$host Default=YES MaxTime=INFINITE State=UP
MaxArraySize=4
EOF
export SLURM_CONF="$work/slurm.conf"
/usr/sbin/slurmctld -c -f "$SLURM_CONF"
/usr/sbin/slurmd -f "$SLURM_CONF"
for _ in $(seq 100); do sinfo -h -o %T 2> /dev/null | grep -qx idle && break; sleep 0.1; done
sinfo -h -o %T | grep -qx idle || { tail -n 5 slurmctld.log slurmd.log; echo "FAIL: the one-node Slurm did not come up"; exit 1; }

recipe slurm-script > render.sh
chmod +x render.sh
submit() { # runs the README's list and submission; LATE: a file added once it is submitted; prints the tasks' states
    local id
    recipe list | bash
    id=$(recipe slurm-submit | bash | sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p')
    [ -n "$id" ] || { fail "the README's sbatch line submitted nothing"; return; }
    [ -z "${1:-}" ] || sox -n -r 48000 -c 1 "$1" synth 0.1 sine 440
    wait_until 120 "Slurm's job $id to end" eval "! squeue -h -j $id 2> /dev/null | grep -q ." || fail "Slurm's job $id still runs"
    scontrol -o show job "$id" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z]*\) .*ExitCode=\([0-9:]*\).*/task \1 \2 \3/p' | sort -k2n | tr '\n' ';'
}
states=$(submit "dry/a/late.wav")
echo "first submission, a file added once submitted: $states"
# 200 files as 4 shares (MaxArraySize 4); the two that are not audio fail
# their tasks, whose other files are rendered.
[ "$(echo "$states" | grep -o 'task [0-9]* ' | wc -l)" -eq 4 ] || fail "not 4 tasks: $states"
[ "$(echo "$states" | grep -oE '(COMPLETED 0:0|FAILED 1:0)' | wc -l)" -eq 4 ] || fail "a task ended otherwise than rendered or failed on a file: $states"
[ ! -e "wet/a/late-vell.wav" ] || fail "the file added after submission was rendered"
rm dry/a/late.wav
same_as_direct wet "Slurm"
records_check "Slurm" rendered
find wet -type f ! -name 'take 3-vell.wav' -exec stat -c '%n %i %Y' {} + | sort > kept-before
rm "wet/-x/take 3-vell.wav"
states=$(submit)
echo "second submission, one output deleted: $states"
find wet -type f ! -name 'take 3-vell.wav' -exec stat -c '%n %i %Y' {} + | sort > kept-after
cmp -s kept-before kept-after || fail "the rerun replaced outputs that existed (-n)"
same_as_direct wet "Slurm, rerun"
records_check "Slurm, rerun" skipped "-x/take 3.flac"
echo "Slurm: $((SECONDS - started)) s"
rm -rf wet records

echo "=== GNU parallel: the README's line over job slots and over ssh"
started=$SECONDS
parallel_line=$(recipe parallel | grep -v '^#')
over() { # SSHLOGIN: the README's list, then its parallel line with its machines replaced
    recipe list | bash
    echo "$parallel_line" | sed "s|--sshlogin [^ ]*|--sshlogin $1|" | PARALLEL_SSH="ssh -F $work/ssh_config" bash
}
over 2/: || true # the two files that are not audio fail their jobs
same_as_direct wet "parallel over 2/:"
records_check "parallel over 2/:" rendered
rm -rf wet records

ssh-keygen -q -t ed25519 -N '' -f host_key
ssh-keygen -q -t ed25519 -N '' -f user_key
cp user_key.pub authorized_keys
ssh_port=$(free_port)
mkdir -p /run/sshd
# The session finds vell-render where this test put it, as an installed one is found.
/usr/sbin/sshd -D -p "$ssh_port" -o ListenAddress=127.0.0.1 -h "$work/host_key" -o "AuthorizedKeysFile=$work/authorized_keys" \
    -o StrictModes=no -o PasswordAuthentication=no -o "SetEnv=PATH=$PATH" -o "PidFile=$work/sshd.pid" -E "$work/sshd.log" &
pids+=($!)
cat > ssh_config << EOF
Host vellhost
    HostName 127.0.0.1
    Port $ssh_port
    User $(id -un)
    IdentityFile $work/user_key
    IdentitiesOnly yes
    StrictHostKeyChecking no
    UserKnownHostsFile /dev/null
    LogLevel ERROR
EOF
for _ in $(seq 50); do ssh -F ssh_config vellhost true 2> /dev/null && break; sleep 0.1; done
ssh -F ssh_config vellhost true || { tail -n 5 sshd.log; echo "FAIL: no ssh to 127.0.0.1"; exit 1; }
over 2/vellhost || true
same_as_direct wet "parallel over ssh"
records_check "parallel over ssh" rendered
echo "parallel: $((SECONDS - started)) s"

echo "=== a parallel run stopped in the middle"
# An hour of tail each: long enough to be stopped mid-way.
parallel_line=$(echo "$parallel_line" | sed 's|--preset|--tail 3600 --preset|')
for login in 2/: 2/vellhost; do
    rm -rf wet records
    over "$login" &
    runner=$!
    # Mid-way: a render has its temporary file (an hour of tail cannot end).
    wait_until 60 "a render over $login to start" eval 'find wet -name ".*.part" 2> /dev/null | grep -q .' \
        || fail "over $login: no render started"
    # As parallel stops its jobs when it is stopped itself.
    pkill -TERM -f "bin/parallel .*--sshlogin $login" || fail "no parallel to stop"
    wait "$runner" || true
    # Every job ends before what they left is counted. Over ssh a job whose
    # connection was being made as parallel stopped can still start on the
    # far side (GNU parallel's remote wrapper then misses the hang-up) and
    # render to its end, so the check waits for every ssh session, remote
    # wrapper and render to be gone, not only for the renders it saw.
    jobs_running() {
        pgrep -f "vell-render.*--tail 3600" > /dev/null || pgrep -f GNU_Parallel_worker > /dev/null \
            || { [ -f sshd.pid ] && pgrep -P "$(cat sshd.pid)" > /dev/null; }
    }
    # Such a late render is stopped as a user would stop it once it has
    # had its time (under a sanitizer an hour of tail takes longer): its
    # own TERM must then leave nothing either.
    if ! wait_until 120 "the stopped jobs over $login to end" eval '! jobs_running'; then
        pkill -TERM -f "vell-render.*--tail 3600" || true
        wait_until 60 "the late renders over $login to end once stopped" eval '! jobs_running' \
            || fail "over $login: jobs still running 60 s after their renders were stopped"
    fi
    left=$(find wet -name '.*.part' | wc -l)
    echo "stopped over $login: $left temporary files left, $(find wet -type f ! -name '.*' | wc -l) outputs"
    [ "$left" -eq 0 ] || fail "stopping parallel over $login left $left temporary files"
done

[ "$failed" -eq 0 ] || exit 1
echo "PASS: over 200 nested, mixed files, the README's list and Slurm script (4 shares; twice: the rerun rendered only the missing output, a file added after submission in neither) and parallel line (job slots, ssh) write what vell-render -R -O writes, with a record line for every file; a stopped run leaves no temporary file"
