# Sourced by the fetch scripts: downloads one Debian package (never
# installing it) into a directory and prints the path of the .deb.
#
#   deb=$(download_deb PACKAGE DIR) || exit 1
download_deb() {
    # apt-get warns when it downloads as root into a directory its sandbox
    # user cannot reach; the log is shown only when the download fails.
    (cd "$2" && apt-get download "$1" >"$2/apt.log" 2>&1) || true
    found=$(ls "$2/$1"_*.deb 2>/dev/null | head -n 1)
    if [ -z "$found" ]; then
        cat "$2/apt.log" >&2
        echo "download of $1 failed" >&2
        return 1
    fi
    echo "$found"
}
