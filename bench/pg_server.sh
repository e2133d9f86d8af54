# A PostgreSQL server of a benchmark's own, for the scripts that source this
# file: start_pg_server NAME SETTINGS makes a temporary folder ($work, named
# after NAME), runs Debian's initdb and pg_ctl there (as the user "postgres"
# when run as root: PostgreSQL refuses to run as root) with the role "admin"
# trusted, listening on 127.0.0.1 at a free port ($port) and on a socket in
# the folder, with SETTINGS added to the server's options ("-c name=value
# ..."); sets $bin (the server's programs) and $as (how to run them), and
# stops the server and removes the folder when the script exits.
start_pg_server() {
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -n "$bin" ] && [ -x "$bin/pg_ctl" ] || { echo "PostgreSQL's server is not installed (Debian's postgresql)" >&2; exit 2; }
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    as=""
    if [ "$(id -u)" = 0 ]; then
        id postgres >/dev/null 2>&1 || { echo "running as root, and there is no user 'postgres' to run the server as" >&2; exit 2; }
        chown postgres: "$work"
        as="runuser -u postgres --"
    fi
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    trap stop_pg_server EXIT INT TERM
    $as "$bin/initdb" -D "$work/data" -U admin --auth=trust -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1 ||
        { cat "$work/initdb.log" >&2; exit 1; }
    $as "$bin/pg_ctl" -D "$work/data" -w -t 60 -l "$work/server.log" \
        -o "-k $work -p $port -c listen_addresses=127.0.0.1 $2" start >/dev/null ||
        { cat "$work/server.log" >&2; exit 1; }
}

stop_pg_server() {
    $as "$bin/pg_ctl" -D "$work/data" -w -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
