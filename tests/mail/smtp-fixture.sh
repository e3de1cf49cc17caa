#!/usr/bin/env bash
# Starts (start DIR PORT) or stops (stop DIR) a real SMTP server on 127.0.0.1 for the mail tests;
# it keeps every message it takes in the maildir DIR/mbox.
set -euo pipefail
action=$1
dir=$2

stop() {
    if [ -f "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2> /dev/null || true
        rm -f "$dir/pid"
    fi
}

case "$action" in
start)
    port=$3
    stop
    rm -rf "$dir"
    mkdir -p "$dir"
    # Debian's own interpreter: the first python3 on the PATH may lack Debian's modules.
    setsid /usr/bin/python3 -m aiosmtpd -n -l "127.0.0.1:$port" \
        -c aiosmtpd.handlers.Mailbox "$dir/mbox" < /dev/null > "$dir/log" 2>&1 &
    echo $! > "$dir/pid"
    for _ in $(seq 100); do
        if /usr/bin/python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 1)" 2> /dev/null; then
            exit 0
        fi
        sleep 0.1
    done
    echo "the test SMTP server did not start; its log:" >&2
    cat "$dir/log" >&2 || true
    stop
    exit 1
    ;;
stop)
    stop
    ;;
esac
