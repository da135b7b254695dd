#!/usr/bin/env bash
# Installs the JAM peers the interop suite runs against: the NNTP server
# jamnntpd (its i386 build: the amd64 build steps through the index with the
# wrong record size) and the tosser crashmail with crashwrite and crashmaint.
# Idempotent and quiet: does nothing when both are present. Run as root.
set -euo pipefail

have_peers() {
  dpkg-query -W -f='${Status}\n' jamnntpd:i386 2>/dev/null | grep -q 'install ok installed' &&
    command -v crashmail >/dev/null && command -v crashwrite >/dev/null &&
    command -v crashmaint >/dev/null && command -v unshare >/dev/null && command -v ip >/dev/null &&
    command -v python3 >/dev/null
}

if have_peers; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install.sh: must run as root to install jamnntpd:i386 and crashmail" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get -o DPkg::Lock::Timeout=600 update -qq
# An amd64 jamnntpd left from an earlier install would conflict with the
# i386 one; replace it.
if dpkg-query -W -f='${Status}\n' jamnntpd:amd64 2>/dev/null | grep -q 'install ok installed'; then
  apt-get -o DPkg::Lock::Timeout=600 remove -y -qq jamnntpd:amd64 >/dev/null
fi
# The package's install script starts jamnntpd as a system service, which
# listens on every interface. Keep it from starting (the suite starts its own,
# inside a private network namespace) unless a policy is already in place.
own_policy=
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  own_policy=1
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  jamnntpd:i386 crashmail iproute2 util-linux python3 >/dev/null 2> >(grep -v '^debconf: ' >&2)
if [ -n "$own_policy" ]; then
  update-rc.d jamnntpd disable >/dev/null 2>&1 || true
fi
have_peers
