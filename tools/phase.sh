# Sourced by the build and test scripts: `phase <name> <command...>` runs the command and prints
# its wall time and the CPU time (user + system) of the command and its child processes.
phase() {
  local name=$1
  shift
  local TIMEFORMAT="== ${name}: %R s wall, %U s user + %S s system"
  time "$@"
}
