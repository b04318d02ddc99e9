#!/bin/sh
# Runs a test program in a network namespace of its own: loopback up, and
# every TCP packet to 127.0.0.2 dropped, so connecting there goes unanswered
# until the connect time-out (as on a network with a dead route).
set -eu
exec unshare -n sh -c '
  ip link set lo up
  nft -f - <<RULES
table inet test_drop {
  chain output {
    type filter hook output priority 0;
    ip daddr 127.0.0.2 meta l4proto tcp drop
  }
}
RULES
  exec "$@"' sh "$@"
