#!/usr/bin/env bash
# Starts (start DIR) or stops (stop DIR) a private sound server for the audio tests: its own
# runtime folder and socket, three null sinks (gv_a, gv_b, gv_c) whose monitors the tests record
# from. It never touches the user's own server. With GV_FIXTURE_STATION=1 it runs as a station's
# server does (shared memory on) and loads no sink: the benches load the ones they use.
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
    station=${GV_FIXTURE_STATION:-0}
    {
        echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1"
        if [ "$station" != 1 ]; then
            for s in a b c; do
                echo "load-module module-null-sink sink_name=gv_$s sink_properties=device.description=Prueba_${s^^}"
            done
        fi
    } > "$dir/default.pa"
    shm=--disable-shm=yes
    [ "$station" = 1 ] && shm=--disable-shm=no
    PULSE_CONFIG="$dir/daemon.conf" PULSE_RUNTIME_PATH="$dir/runtime" XDG_RUNTIME_DIR="$dir/runtime" \
        PULSE_STATE_PATH="$dir/state" HOME="$dir" \
        setsid pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no "$shm" --log-target=file:"$dir/log" \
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
