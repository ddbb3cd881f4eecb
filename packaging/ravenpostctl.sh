#!/bin/sh
# ravenpostctl for the installed service: the system's settings store by
# default, and for it the service's user and run folder, so that files it
# writes stay the service's and the running service hears of changes.
set -e
programs=$(dirname "$(readlink -f "$0")")/../lib/ravenpost
store=/etc/ravenpost/registry.ini
: "${RAVENPOST_REGISTRY:=$store}"
export RAVENPOST_REGISTRY
if [ "$RAVENPOST_REGISTRY" = "$store" ]; then
  export XDG_RUNTIME_DIR=/run/ravenpost
  if [ "$(id -u)" = 0 ]; then
    exec setpriv --reuid ravenpost --regid ravenpost --init-groups \
      env HOME=/var/lib/ravenpost "$programs/ravenpostctl" "$@"
  fi
fi
exec "$programs/ravenpostctl" "$@"
