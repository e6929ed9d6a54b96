# Helpers for running the program without a desktop: a private session bus with
# an unlocked keyring, and Xvfb when no display is set. Source this file.

# qb_start_keyring: starts gnome-keyring-daemon's Secret Service on the current
# session bus with a throw-away login keyring (for tests and headless runs).
# Without XDG_RUNTIME_DIR it makes a temporary one; qb_end_keyring removes it.
qb_start_keyring() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    QB_KEYRING_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/qb-keyring.XXXXXX")
    export XDG_RUNTIME_DIR=$QB_KEYRING_RUNTIME_DIR
  fi
  chmod 700 "$XDG_RUNTIME_DIR"
  local password=${QB_KEYRING_PASSWORD:-quillbrook-local}
  eval "$(printf '%s' "$password" | gnome-keyring-daemon --daemonize --unlock --components=secrets 2>/dev/null)"
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
}

# qb_end_keyring: removes the runtime folder qb_start_keyring made, if any (for
# an EXIT trap; the daemon ends with the session bus).
qb_end_keyring() {
  if [ -n "${QB_KEYRING_RUNTIME_DIR:-}" ]; then rm -rf "$QB_KEYRING_RUNTIME_DIR"; fi
}
