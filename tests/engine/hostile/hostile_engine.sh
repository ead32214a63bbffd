#!/bin/sh
# A hostile disk test engine, started as Orvath.exe by the engine's fault
# table (hostile_engine_test.cpp). The device id's first part picks what it
# does: Orvath.exe -d:<MODE>:0 -f:1 -o:<result file>. A descendant it leaves
# running writes its process id to holder.pid first.
mode=${1#-d:}
mode=${mode%%:*}
result=${3#-o:}
write_result() { echo '<DiskTestAlgorithm/>' > "$result"; }
hold_output() { sleep 1000000 & echo $! > holder.pid; }
daemonise() {
  (setsid sh -c 'echo $$ > holder.part; mv holder.part holder.pid; exec sleep 1000000' &)
  while [ ! -s holder.pid ]; do :; done
}
case $mode in
  FLOOD) head -c 104857600 /dev/zero | tr '\0' 'x'; write_result ;;
  LINE) printf '<percent>5</percent>'; head -c 10485760 /dev/zero | tr '\0' '7'; printf '\n'; write_result ;;
  CLOSED) exec >&- 2>&-; write_result ;;
  HOLDER) hold_output; write_result ;;
  DAEMON) daemonise; write_result ;;
  CRASH) write_result; kill -SEGV $$ ;;
  BARECRASH) kill -SEGV $$ ;;
  # Ended by a cancel once its 5 has been heard.
  HOLDERHANGS) hold_output; echo '<percent>5</percent>'; exec sleep 1000000 ;;
  DAEMONHANGS) daemonise; echo '<percent>5</percent>'; exec sleep 1000000 ;;
  *) exit 64 ;;
esac
