#!/bin/sh
# Installs the Debian packages of deps/debian-packages.txt that are not installed yet.
# A second run with everything present does nothing (no package index update).
set -e
here=$(dirname "$0")
list="$here/../deps/debian-packages.txt"
missing=""
for p in $(sed -e 's/#.*//' "$list"); do
	# A tool another package already brings counts as there (a nodejs that
	# carries its own npm conflicts with Debian's npm package).
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" && ! command -v "$p" >/dev/null 2>&1; then
		missing="$missing $p"
	fi
done
# The browser test's driver: npm packages pinned by tools/browser's lock file,
# into tools/browser/node_modules (never part of the C++ build).
install_browser_driver() {
	[ -d "$here/browser/node_modules/playwright-core" ] && return 0
	npm ci --prefix "$here/browser" --no-audit --no-fund
}
if [ -z "$missing" ]; then
	install_browser_driver
	exit 0
fi
echo "Installing:$missing"
if [ "$(id -u)" = 0 ]; then
	SUDO=""
elif command -v sudo >/dev/null 2>&1; then
	SUDO="sudo"
else
	echo "install-deps: missing packages and no root rights:$missing" >&2
	exit 1
fi
# jackd2 asks about real-time priority unless told not to
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
install_browser_driver
