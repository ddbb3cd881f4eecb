#!/bin/sh
# ravenpostctl for the installed service: the system's settings store by
# default, and for it the service's user and run folder, so that files it
# writes stay the service's and the running service hears of changes.
# The store is compared by its resolved path (any spelling or link to it),
# and a store the service's user owns is the service's too.
set -e
programs=$(dirname "$(readlink -f "$0")")/../lib/ravenpost
store=/etc/ravenpost/registry.ini
service=ravenpost
: "${RAVENPOST_REGISTRY:=$store}"
resolved=$(realpath -m -- "$RAVENPOST_REGISTRY")
RAVENPOST_REGISTRY=$resolved
export RAVENPOST_REGISTRY
owner=$(stat -c %U -- "$resolved" 2>/dev/null || true)
if [ "$resolved" = "$(realpath -m -- "$store")" ] || [ "$owner" = "$service" ]; then
  export XDG_RUNTIME_DIR=/run/ravenpost
  if [ "$(id -u)" = 0 ]; then
    export HOME=/var/lib/ravenpost
    # In a session of its own, without root's terminal: the service's user
    # could otherwise type into root's shell through it. Standard input and
    # output stay as given, so a password can still be piped in.
    exec 3<&0
    setsid -w setpriv --reuid "$service" --regid "$service" --init-groups "$programs/ravenpostctl" "$@" <&3 3<&- &
    child=$!
    exec 3<&-
    trap 'kill -TERM "$child" 2>/dev/null || true' INT TERM HUP
    set +e
    while :; do
      wait "$child"
      rc=$?
      kill -0 "$child" 2>/dev/null || exit "$rc"
    done
  fi
fi
exec "$programs/ravenpostctl" "$@"
