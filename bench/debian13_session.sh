#!/bin/sh
# Runs a command with ffmpeg 7.1 at hand: mounts a throw-away overlay of the
# Debian 13 root that scripts/test-debian13 caches, with /proc, /dev and
# this machine's /tmp inside it (so a path under /tmp is the same path in
# the root), and runs COMMAND with the overlay's path in $DEBIAN13_ROOT.
# The cached root itself is never written. Needs root.
#
#   bench/debian13_session.sh COMMAND [ARGUMENT...]
#   e.g. bench/debian13_session.sh sh -c \
#            'python3 bench/machine_use.py single /tmp/m --root "$DEBIAN13_ROOT"'
set -eu

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
CACHE_DIR=${DEBIAN13_CACHE:-/var/cache/video-converter}
MIRROR=${DEBIAN13_MIRROR:-http://deb.debian.org/debian}
# The root's name as scripts/test-debian13 gives it.
KEY=$( (echo "trixie $MIRROR"; echo "backports: yt-dlp";
        sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$SOURCE_DIR/scripts/debian13-packages" |
            tr -d ' \t') | sha256sum | cut -c1-16)
ROOT="$CACHE_DIR/debian13-$KEY"
[ -d "$ROOT" ] || { echo "no Debian 13 root at $ROOT: run scripts/test-debian13 first" >&2; exit 1; }

SESSION=$(mktemp -d /tmp/debian13-bench.XXXXXX)
MNT="$SESSION/root"
MOUNTED=""
cleanup() {
    status=$?
    for point in $MOUNTED; do
        umount -l "$point" 2>/dev/null || true
    done
    rm -rf "$SESSION"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
mount_at() {
    point=$1
    shift
    mount "$@" "$point"
    MOUNTED="$point $MOUNTED"
}

mkdir -p "$MNT" "$SESSION/upper" "$SESSION/work"
mount_at "$MNT" -t overlay overlay \
    -o "lowerdir=$ROOT,upperdir=$SESSION/upper,workdir=$SESSION/work"
mount_at "$MNT/proc" -t proc proc
mount_at "$MNT/dev" -t tmpfs -o mode=755,nosuid dev
for node in null zero full random urandom; do
    touch "$MNT/dev/$node"
    mount_at "$MNT/dev/$node" --bind "/dev/$node"
done
mount_at "$MNT/tmp" --bind /tmp

DEBIAN13_ROOT=$MNT "$@"
