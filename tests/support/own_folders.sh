# Sourced by the suite's shell tests: HOME, XDG folders and TMPDIR of the
# test's own, under the work folder it removes at exit.
#   source own_folders.sh WORK
own_root="$1/user"
mkdir -p "$own_root/home/.config" "$own_root/home/.local/share" "$own_root/home/.local/state" \
    "$own_root/home/.cache" "$own_root/etc-xdg" "$own_root/runtime" "$own_root/tmp"
chmod 700 "$own_root/runtime"
export HOME="$own_root/home" XDG_CONFIG_HOME="$own_root/home/.config" \
    XDG_DATA_HOME="$own_root/home/.local/share" XDG_STATE_HOME="$own_root/home/.local/state" \
    XDG_CACHE_HOME="$own_root/home/.cache" XDG_CONFIG_DIRS="$own_root/etc-xdg" \
    XDG_RUNTIME_DIR="$own_root/runtime" TMPDIR="$own_root/tmp"
unset own_root
