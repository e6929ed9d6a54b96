# Helpers for running the program without a desktop: a private session bus with
# an unlocked keyring, and Xvfb when no display is set. Source this file.

# qb_start_keyring: starts gnome-keyring-daemon's Secret Service on the current
# session bus with a throw-away login keyring (for tests and headless runs).
qb_start_keyring() {
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
  chmod 700 "$XDG_RUNTIME_DIR"
  local password=${QB_KEYRING_PASSWORD:-quillbrook-local}
  eval "$(printf '%s' "$password" | gnome-keyring-daemon --daemonize --unlock --components=secrets 2>/dev/null)"
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
}
