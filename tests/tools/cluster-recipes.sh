#!/usr/bin/env bash
# The README's recipes for many machines, taken from the README and run as
# they stand (so the two cannot drift):
#  - the Slurm array script, submitted as the README says on a one-node
#    Slurm of its own (slurm-wlm and munge: config, key and state in a
#    scratch folder, daemons on loopback, stopped by their PIDs), then again
#    after one output was deleted: every output the same bytes as one
#    machine's `vell-render -O -j`, the rerun rendering only the missing one;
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
for name in parallel slurm-script slurm-submit; do
    [ -n "$(recipe "$name")" ] || { echo "FAIL: the README has no '$name' recipe"; exit 1; }
done

# vell-render as the recipes call it: by name.
mkdir bin
ln -s "$render" bin/vell-render
export PATH="$work/bin:$PATH"

mkdir dry
for i in 1 2 3 4 5; do
    channels=$((i % 2 + 1))
    rate=$((i % 3 == 0 ? 44100 : 48000))
    sox -n -r "$rate" -c "$channels" -b 16 "dry/take $i.wav" synth 0.$i pluck $((200 * i)) vol 0.5 fade 0 0.$i 0.05
done
mkdir direct
vell-render -q dry/*.wav -O direct -j 2 --preset "Big Hall"

same_as_direct() { # FOLDER WHAT
    [ "$(ls "$1" | wc -l)" -eq 5 ] || { fail "$2 wrote $(ls "$1" | wc -l) files, not 5: $(ls "$1" | tr '\n' ' ')"; return; }
    for file in direct/*; do
        cmp -s "$file" "$1/$(basename "$file")" || fail "$2: $(basename "$file") differs from vell-render -O -j's"
    done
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
EOF
export SLURM_CONF="$work/slurm.conf"
/usr/sbin/slurmctld -c -f "$SLURM_CONF"
/usr/sbin/slurmd -f "$SLURM_CONF"
for _ in $(seq 100); do sinfo -h -o %T 2> /dev/null | grep -qx idle && break; sleep 0.1; done
sinfo -h -o %T | grep -qx idle || { tail -n 5 slurmctld.log slurmd.log; echo "FAIL: the one-node Slurm did not come up"; exit 1; }

recipe slurm-script > render.sh
chmod +x render.sh
submit() { # runs the README's submission; prints the tasks' states
    local id
    id=$(recipe slurm-submit | bash | sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p')
    [ -n "$id" ] || { fail "the README's sbatch line submitted nothing"; return; }
    for _ in $(seq 600); do squeue -h -j "$id" 2> /dev/null | grep -q . || break; sleep 0.1; done
    scontrol -o show job "$id" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z]*\) .*ExitCode=\([0-9:]*\).*/task \1 \2 \3/p' | sort -k2n | tr '\n' ';'
}
states=$(submit)
echo "first submission: $states"
[ "$(echo "$states" | grep -o 'COMPLETED 0:0' | wc -l)" -eq 5 ] || fail "not every task completed: $states"
same_as_direct wet "Slurm"
stat -c '%n %i %Y' wet/* | grep -v 'take 3' | sort > kept-before
rm "wet/take 3-vell.wav"
states=$(submit)
echo "second submission, take 3's output deleted: $states"
stat -c '%n %i %Y' wet/* | grep -v 'take 3' | sort > kept-after
cmp -s kept-before kept-after || fail "the rerun replaced outputs that existed (-n)"
same_as_direct wet "Slurm, rerun"
echo "Slurm: $((SECONDS - started)) s"
rm -rf wet

echo "=== GNU parallel: the README's line over job slots and over ssh"
started=$SECONDS
parallel_line=$(recipe parallel | grep -v '^#')
over() { # SSHLOGIN: the README's parallel line with its machines replaced
    echo "$parallel_line" | sed "s|--sshlogin [^ ]*|--sshlogin $1|" | PARALLEL_SSH="ssh -F $work/ssh_config" bash
}
over 2/:
same_as_direct wet "parallel over 2/:"
rm -rf wet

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
over 2/vellhost
same_as_direct wet "parallel over ssh"
echo "parallel: $((SECONDS - started)) s"

echo "=== a parallel run stopped in the middle"
# An hour of tail each: long enough to be stopped mid-way.
parallel_line=$(echo "$parallel_line" | sed 's|--preset|--tail 3600 --preset|')
for login in 2/: 2/vellhost; do
    rm -rf wet
    over "$login" &
    runner=$!
    # Mid-way: a render has its temporary file (an hour of tail cannot end).
    wait_until 60 "a render over $login to start" eval 'ls wet/.*.part > /dev/null 2>&1' || fail "over $login: no render started"
    # As parallel stops its jobs when it is stopped itself.
    pkill -TERM -f "parallel --sshlogin $login" || fail "no parallel to stop"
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
    wait_until 120 "the stopped jobs over $login to end" eval '! jobs_running' \
        || fail "over $login: jobs still running 120 s after parallel was stopped"
    left=$(ls -A wet | grep -c '\.part$' || true)
    echo "stopped over $login: $left temporary files left, $(ls wet | wc -l) outputs"
    [ "$left" -eq 0 ] || fail "stopping parallel over $login left $left temporary files"
done

[ "$failed" -eq 0 ] || exit 1
echo "PASS: the README's Slurm script (twice: the rerun rendered only the missing output) and parallel line (job slots, ssh) write what vell-render -O -j writes; a stopped run leaves no temporary file"
