#!/usr/bin/env bash
# The batch form where it meets the tools that spread work over machines:
# GNU parallel (local job slots, and the --sshlogin form on this host) and a
# real one-node Slurm cluster (slurmctld + slurmd + munge with a slurm.conf of
# its own in a temporary folder), whose 4-task array job of
# contrib/slurm/vantorel-array.sh must write the same files, byte for byte, as
# one local batch run. Installs parallel, slurm-wlm and munge when missing.
# Runs as root (the daemons need it); started otherwise it asks sudo.
#
#   tools/ci-cluster.sh            (after ./dev test has built build/)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi

need=()
for p in parallel slurm-wlm munge; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

convert=${VANTOREL_CONVERT:-$repo/build/converter/vantorel-convert}
if [ ! -x "$convert" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$(nproc)" --target vantorel-convert
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-cluster.XXXXXX")
chmod 755 "$work"
daemons=()
cleanup() {
  local status=$?
  for pidfile in "${daemons[@]}"; do
    [ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  for pidfile in "${daemons[@]}"; do
    for _ in $(seq 50); do
      { [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; } || break
      sleep 0.1
    done
  done
  if [ $status -ne 0 ]; then
    for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }; done
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

fail() { echo "ci-cluster: FAILED: $*" >&2; exit 1; }

# A tree of 60 pictures in nested folders, from the bundled samples.
tree=$work/tree
i=0
for dir in . shots shots/day1 shots/day2 textures/wood textures/stone; do
  mkdir -p "$tree/$dir"
  for sample in resources/Samples/*.tga; do
    for copy in 1 2 3; do
      i=$((i + 1))
      cp "$sample" "$tree/$dir/frame$i-$(basename "$sample")"
    done
  done
done
total=$(find "$tree" -name '*.tga' | wc -l)

# The reference: one local batch run.
"$convert" -d "$work/local" -p "$tree" 2>"$work/local.log" || fail "local batch run"
[ "$(find "$work/local" -name '*.jpg' | wc -l)" -eq "$total" ] || fail "local run made $(find "$work/local" -name '*.jpg' | wc -l) of $total"

same_as_local() {  # folder, what
  diff -r "$work/local" "$1" >/dev/null || fail "$2: the outputs differ from the local run"
  echo "ci-cluster: $2: $total files, byte-identical to the local run"
}

# GNU parallel: four shards over two local job slots; a NUL list from find
# split into many small invocations; the --sshlogin form (":" is this host).
parallel --will-cite -j2 "$convert" --no-progress --shard {}/4 -d "$work/par-shards" -p "$tree" ::: 0 1 2 3 \
  2>"$work/parallel.log" || fail "parallel shards"
same_as_local "$work/par-shards" "GNU parallel, 4 shards on 2 slots"
(cd "$tree" && find . -name '*.tga' -print0 |
   parallel --will-cite -0 -X -j2 -n 7 "$convert" --no-progress -d "$work/par-list" -p --) \
  2>>"$work/parallel.log" || fail "parallel over a find -print0 list"
same_as_local "$work/par-list" "GNU parallel, find -print0 list"
parallel --will-cite --sshlogin 2/: --workdir . "$convert" --no-progress --shard {}/3 -d "$work/par-ssh" -p "$tree" \
  ::: 0 1 2 2>>"$work/parallel.log" || fail "parallel --sshlogin"
same_as_local "$work/par-ssh" "GNU parallel --sshlogin 2/:"

# Worker threads follow a cgroup CPU quota of one CPU (v2 cpu.max, or v1
# cpu.cfs_quota_us), not the machine's CPU count.
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  cg=/sys/fs/cgroup/vantorel-ci-$$
  grep -qw cpu /sys/fs/cgroup/cgroup.subtree_control || echo +cpu >/sys/fs/cgroup/cgroup.subtree_control
  mkdir "$cg" && echo "100000 100000" >"$cg/cpu.max"
else
  cg=/sys/fs/cgroup/cpu/vantorel-ci-$$
  mkdir "$cg" && echo 100000 >"$cg/cpu.cfs_period_us" && echo 100000 >"$cg/cpu.cfs_quota_us"
fi
quota=$(sh -c 'echo $$ >"$1/cgroup.procs"; exec "$2" -d "$3" "$4" 2>&1 | tail -n 1' _ "$cg" "$convert" "$work/quota" "$tree")
rmdir "$cg" 2>/dev/null || true
case "$quota" in *"with 1 worker") echo "ci-cluster: one-CPU cgroup quota: 1 worker" ;; *) fail "cgroup quota: $quota" ;; esac

# Munge with its own key, socket and files.
mkdir -p "$work/munge"
chmod 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
daemons+=("$work/munge/munged.pid")
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge.log" --seed-file="$work/munge/munge.seed"

# One node: this host with all its CPUs.
node=$(hostname -s)
port=$((20000 + RANDOM % 20000))
mkdir -p "$work/state" "$work/spool"
cat >"$work/slurm.conf" <<CONF
ClusterName=vantorelci
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=ci Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
started=$(date +%s.%N)
daemons+=("$work/slurmctld.pid" "$work/slurmd.pid")
slurmctld -f "$SLURM_CONF"
slurmd -f "$SLURM_CONF"
for _ in $(seq 300); do
  state=$(sinfo -h -n "$node" -o %t 2>/dev/null || true)
  case "$state" in idle | mix | alloc) break ;; esac
  sleep 0.1
done
case "$state" in idle | mix | alloc) ;; *) fail "the node did not come up (state '$state')" ;; esac
echo "ci-cluster: one-node Slurm cluster up in $(awk "BEGIN { printf \"%.1f\", $(date +%s.%N) - $started }") s"

# The repository's array script, four tasks, waited for.
VANTOREL_CONVERT=$convert sbatch --wait --quiet --array=0-3 --chdir="$work" --output="$work/task-%a.log" \
  --export=ALL contrib/slurm/vantorel-array.sh -d "$work/slurm" -p "$tree" || fail "sbatch --array=0-3"
for k in 0 1 2 3; do
  grep -q "converted, 0 skipped, 0 failed" "$work/task-$k.log" || fail "task $k: $(cat "$work/task-$k.log")"
done
same_as_local "$work/slurm" "Slurm array job, 4 tasks"

# Resubmitted with -u, every task finds its files done.
VANTOREL_CONVERT=$convert sbatch --wait --quiet --array=1-4 --chdir="$work" --output="$work/again-%a.log" \
  --export=ALL contrib/slurm/vantorel-array.sh -u -d "$work/slurm" -p "$tree" || fail "sbatch resubmitted"
skipped=0
for k in 1 2 3 4; do
  n=$(sed -n 's/.* 0 converted, \([0-9]*\) skipped, 0 failed.*/\1/p' "$work/again-$k.log")
  [ -n "$n" ] || fail "resubmitted task $k: $(cat "$work/again-$k.log")"
  skipped=$((skipped + n))
done
[ "$skipped" -eq "$total" ] || fail "resubmitted array skipped $skipped of $total"
echo "ci-cluster: Slurm array resubmitted with -u: all $total skipped"
echo "ci-cluster: all passed"
