#!/bin/sh
# Runs a test program in a network namespace of its own: loopback up and TCP
# buffers of 16 KiB at most, so a peer that stops reading leaves the sender's
# socket full after a few tens of kilobytes.
set -eu
exec unshare -n sh -c '
  ip link set lo up
  sysctl -q -w net.ipv4.tcp_rmem="4096 16384 16384" net.ipv4.tcp_wmem="4096 16384 16384"
  exec "$@"' sh "$@"
