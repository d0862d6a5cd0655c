# Sourced by the windows' command-line checks: a scratch folder removed on exit
# ($scratch) and fail MESSAGE, which ends the check with exit code 1.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
