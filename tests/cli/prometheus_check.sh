#!/usr/bin/env bash
# The metrics against Debian's Prometheus parts, all on 127.0.0.1:
#   1. promtool check metrics on what `storagediag metrics` writes;
#   2. promtool check rules / test rules on the documented alert rules;
#   3. node_exporter's textfile collector serving the file;
#   4. a Prometheus server scraping that node_exporter and answering a
#      PromQL query for a drive's health.
# Every wait has a deadline; every server this script starts is stopped on
# every way out. Exit 77 (skipped) when the Prometheus packages are missing.
#   prometheus_check.sh STORAGEDIAG RULES RULES_TEST
set -euo pipefail
program=$1 rules=$2 rules_test=$3

for tool in promtool prometheus prometheus-node-exporter curl; do
  command -v "$tool" >/dev/null || { echo "prometheus check: $tool is not installed: skipped"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/storagediag-prometheus.XXXXXX")
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
fail() { echo "prometheus check: $*" >&2; for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }; done; exit 1; }

# Waits until the command succeeds, at most $1 seconds.
until_deadline() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# 1. The metrics file of the built-in machine, with a history of it.
mkdir -p "$work/textfile" "$work/run"
(cd "$work/run" && "$program" --machine builtin --history "$work/history.db" health 1 >/dev/null &&
   "$program" --machine builtin --history "$work/history.db" metrics --output "$work/textfile/storagediag.prom" >/dev/null) ||
  fail "storagediag metrics failed"
promtool check metrics <"$work/textfile/storagediag.prom" || fail "promtool check metrics found faults"

# 2. The alert rules and their unit tests.
cp "$rules" "$rules_test" "$work/"
promtool check rules "$work/$(basename "$rules")" >/dev/null || fail "promtool check rules failed"
(cd "$work" && promtool test rules "$(basename "$rules_test")") || fail "promtool test rules failed"

# A server on a port of its own: a random one, another if it is taken.
# start_server NAME LOG READY_URL COMMAND... (the command holds PORT)
port=
start_server() {
  local name=$1 log=$2 path=$3; shift 3
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    local command=("${@//PORT/$port}")
    "${command[@]}" >"$log" 2>&1 &
    local pid=$!
    if until_deadline 60 bash -c "curl -fsS 'http://127.0.0.1:$port$path' >/dev/null 2>&1 || ! kill -0 $pid 2>/dev/null"; then
      if kill -0 "$pid" 2>/dev/null; then pids+=("$pid"); return 0; fi
      wait "$pid" 2>/dev/null || true  # it ended: the port was taken, try another
      grep -q "address already in use" "$log" || fail "$name did not start"
      continue
    fi
    kill "$pid"; wait "$pid" 2>/dev/null || true
    fail "$name did not answer within a minute"
  done
  fail "$name found no free port"
}

# 3. node_exporter with only the textfile collector.
start_server node_exporter "$work/node_exporter.log" /metrics \
  prometheus-node-exporter --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$work/textfile" --web.listen-address=127.0.0.1:PORT
exporter_port=$port
served=$(curl -fsS "http://127.0.0.1:$exporter_port/metrics") || fail "node_exporter serves nothing"
grep -q '^storagediag_drive_health_status{.*serial="KS87A0512G4471"} 0$' <<<"$served" ||
  fail "node_exporter does not serve the drive's health"
grep -q 'node_textfile_scrape_error 0' <<<"$served" || fail "node_exporter could not read the metrics file"

# 4. Prometheus scraping it every second.
cat >"$work/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: ["$work/$(basename "$rules")"]
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ["127.0.0.1:$exporter_port"]
CONFIG
start_server prometheus "$work/prometheus.log" /-/ready \
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address=127.0.0.1:PORT
prometheus_port=$port
query='storagediag_drive_health_status{serial="KS87A0512G4471"}'
answer=
answered() {
  answer=$(curl -fsS -G "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$query") &&
    grep -q '"result":\[{' <<<"$answer"
}
until_deadline 90 answered || fail "Prometheus did not answer the query for the drive's health: $answer"
grep -q '"model":"Kaldra KS870 SATA SSD 512GB"' <<<"$answer" || fail "the answer lacks the drive's identity: $answer"
grep -q '"value":\[[0-9.]*,"0"\]' <<<"$answer" || fail "the drive's health is not 0 (passed): $answer"
echo "prometheus check: promtool, node_exporter on port $exporter_port and Prometheus on port $prometheus_port agree"
