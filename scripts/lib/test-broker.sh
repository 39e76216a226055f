# A mosquitto broker of a script's own on loopback, for the end-to-end test and the benchmarks.
# Sourced; defines functions only.

# Prints a port on 127.0.0.1 that nothing listens on at the moment.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Writes to <file> a broker configuration for <port> on 127.0.0.1: anonymous clients, nothing kept
# across restarts. Started as root, mosquitto would drop to a user of its own, who may not read
# the script's files.
write_broker_config() {
  local file=$1 port=$2
  {
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "persistence false"
    ((EUID != 0)) || echo "user root"
  } >"$file"
}
