#!/bin/sh
# Starts a stand-in peer (a Linux program) for a test of the Windows build
# under Wine. Wine starts a Linux program for a Windows process but gives that
# process no handle on it (nor its standard streams), so this script, started
# that way and not waited for, leaves in FOLDER what the test needs: the
# process id to stop it by (pid), its standard output, where it says its port
# (stdout), its console (console.txt) and, once it has ended, its exit status
# (status). A stand-in whose test died ends after QUEVRA_STANDIN_LIFETIME
# seconds (default 900, beyond any test's time limit); a script running many
# tests can end such stragglers sooner by the ids listed in the folder
# QUEVRA_STANDIN_PIDS names.
# Usage: standin-launch.sh FOLDER PROGRAM [ARGUMENTS...]
set -u
folder=$1
shift
# Wine hands on its own standard streams: holding them would keep whoever
# reads the test's output (ctest) waiting for the stand-in's end.
exec </dev/null >/dev/null 2>"$folder/launcher.txt"
# timeout passes a TERM on to the stand-in and exits as it does.
timeout -s KILL "${QUEVRA_STANDIN_LIFETIME:-900}" "$@" </dev/null >"$folder/stdout" 2>"$folder/console.txt" &
pid=$!
registry="${QUEVRA_STANDIN_PIDS:-}"
[ -z "$registry" ] || echo "$pid" >"$registry/$pid"
echo "$pid" >"$folder/pid.part" && mv "$folder/pid.part" "$folder/pid"
wait "$pid"
status=$?
[ -z "$registry" ] || rm -f "$registry/$pid"
echo "$status" >"$folder/status.part" && mv "$folder/status.part" "$folder/status"
