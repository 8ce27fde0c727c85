# Sourced by the test scripts.

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every tenth of a second
# until it succeeds; after SECONDS it says what it waited for and fails. A
# test waits for what it needs, never for a fixed time: a shared machine
# may be slow.
wait_until() {
    local seconds="$1" what="$2"
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "gave up after $seconds s waiting for $what" >&2
            return 1
        fi
        sleep 0.1
    done
}
