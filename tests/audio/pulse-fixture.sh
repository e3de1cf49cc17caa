#!/usr/bin/env bash
# Starts (start DIR) or stops (stop DIR) a private sound server for the audio tests: its own
# runtime folder and socket, two null sinks (gv_a, gv_b, gv_c) whose monitors the tests record from.
# It never touches the user's own server.
set -euo pipefail
action=$1
dir=$2

stop() {
    if [ -f "$dir/pid" ]; then
        pid=$(cat "$dir/pid")
        if kill "$pid" 2>/dev/null; then
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -9 "$pid" 2>/dev/null || true
        fi
        rm -f "$dir/pid"
    fi
}

case "$action" in
start)
    stop
    rm -rf "$dir"
    mkdir -p "$dir/runtime" "$dir/state"
    chmod 700 "$dir/runtime"
    cat > "$dir/daemon.conf" <<CONF
default-sample-rate = 48000
alternate-sample-rate = 44100
exit-idle-time = -1
flat-volumes = no
CONF
    cat > "$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=gv_a sink_properties=device.description=Prueba_A
load-module module-null-sink sink_name=gv_b sink_properties=device.description=Prueba_B
load-module module-null-sink sink_name=gv_c sink_properties=device.description=Prueba_C
PA
    PULSE_CONFIG="$dir/daemon.conf" PULSE_RUNTIME_PATH="$dir/runtime" XDG_RUNTIME_DIR="$dir/runtime" \
        PULSE_STATE_PATH="$dir/state" HOME="$dir" \
        setsid pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --disable-shm=yes --log-target=file:"$dir/log" \
        < /dev/null > /dev/null 2>&1 &
    echo $! > "$dir/pid"
    for _ in $(seq 100); do
        if PULSE_SERVER="unix:$dir/native" pactl info > /dev/null 2>&1; then
            exit 0
        fi
        sleep 0.1
    done
    echo "the test sound server did not start; its log:" >&2
    cat "$dir/log" >&2 || true
    stop
    exit 1
    ;;
stop)
    stop
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
