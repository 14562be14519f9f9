# Sourced by the whole-program tests: starts an X server of the test's own,
# so that no other test's windows come and go on it while this one looks for
# its window or sends it keys, and points DISPLAY at it. Xvfb picks a free
# display number itself (-displayfd), so parallel tests cannot race for one.
# The server is stopped when the test's shell exits.
start_own_display() {
    local ready
    ready=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$ready" 2>/dev/null &
    own_display_pid=$!
    trap 'kill "$own_display_pid" 2>/dev/null; wait "$own_display_pid" 2>/dev/null' EXIT
    for _ in $(seq 1 600); do
        if [ -s "$ready" ]; then
            DISPLAY=:$(head -n 1 "$ready")
            export DISPLAY
            rm -f "$ready"
            return 0
        fi
        kill -0 "$own_display_pid" 2>/dev/null || break
        sleep 0.05
    done
    rm -f "$ready"
    echo "no X server of its own for the test" >&2
    exit 1
}
