# Shared by the demo and the benchmarks (sourced, inside hermetic-run): start the site double and
# a bundle's executable against it, and drive the double's control API.
#   BUILD must name the build directory before sourcing.

control="https://127.0.0.1:443/__double"
pids=()

ctl() { # METHOD COMMAND [JSON]
    curl -sS --cacert "$MIRN_TEST_CA" -X "$1" ${3:+-H 'Content-Type: application/json' -d "$3"} "$control/$2"
}

start_site_double() { # extra site-double options...
    "$BUILD/tools/site-double" --cert "$MIRN_SITE_CERT" --key "$MIRN_SITE_KEY" \
        --record "$MIRN_HERMETIC_RUN/site-record.jsonl" "$@" \
        --listen 127.0.0.1:443 --listen '[::1]:1984' &
    pids+=($!)
    for _ in $(seq 50); do ctl GET native/registrations >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "the site double did not start" >&2
    return 1
}

start_bundle() { # BUNDLE_NAME; sets helper_pid
    "$BUILD/bundles/$1/Contents/MacOS/MirnAudioHelper" &
    helper_pid=$!
    pids+=($helper_pid)
}

wait_for_code() { # prints the first pairing code the double handed out
    local code=""
    for _ in $(seq 100); do
        code="$(ctl GET native/registrations | grep -o '"code":"[0-9]*"' | head -1 | cut -d'"' -f4 || true)"
        [ -n "$code" ] && { echo "$code"; return 0; }
        sleep 0.1
    done
    return 1
}

claim_code() { # CODE ACCOUNT
    ctl POST native/claim "{\"code\":\"$1\",\"account\":\"$2\"}" >/dev/null
}

stop_children() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
