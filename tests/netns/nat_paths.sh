#!/usr/bin/env bash
# Three homes behind NAT routers and a game server on a small internet, built from network
# namespaces, and whole bot games joined by invite code between them. Home 1's router forwards
# the game's port to its host, home 2's router offers UPnP port mapping (miniupnpd on
# nftables), home 3's forwards nothing. A guest must reach a host in home 1 by its public
# address, in home 2 by the port the host mapped, and in home 3 only through the server's
# relay; every player of a game must end on the same board.
# Addresses: the internet is 203.0.113.0/24 (server .10, routers .11 to .13), the inside of
# home N is 198.18.N.0/24 (router .1, computers .10 and .11).
# Usage: nat_paths.sh BOT SERVER STUN
# Exit code 0 passed, 1 failed, 77 skipped (not root, no namespaces, a tool missing).
set -uo pipefail

readonly skip_code=77
if [ $# -ne 3 ]; then
    echo "usage: nat_paths.sh BOT SERVER STUN"
    exit 2
fi
bot=$1
server=$2
stun=$3

# Each program's own limit; the whole run's, kept below CTest's so that the cleanup runs.
readonly program_limit=60
readonly run_limit=130
readonly game_port=2580
readonly http_port=2581
readonly relay_port=2582
readonly stun_port=3478
readonly server_address=203.0.113.10

skip() {
    echo "SKIPPED: $*"
    exit $skip_code
}
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for tool in ip nft timeout; do
    command -v "$tool" >/dev/null || skip "no $tool here"
done
miniupnpd=$(command -v miniupnpd || echo /usr/sbin/miniupnpd)
[ -x "$miniupnpd" ] || skip "no miniupnpd here (package miniupnpd-nftables)"
for program in "$bot" "$server" "$stun"; do
    [ -x "$program" ] || {
        echo "FAILED: not a program: $program"
        exit 1
    }
done

id=tfnat$$
work=$(mktemp -d)
namespaces=()
pids=()
declare -A pid
watchdog=0
failures=0
started=$SECONDS

cleanup() {
    # The watchdog may still fire while its sleep is killed: the cleanup goes on regardless.
    trap - EXIT
    trap '' TERM INT
    # Bash would report each program killed here.
    exec 2>/dev/null
    local p ns
    pkill -KILL -P "$watchdog"
    for p in "${pids[@]}"; do
        kill -KILL "$p" 2>/dev/null
    done
    # Whatever else still runs inside this run's namespaces (children of killed programs).
    for ns in "${namespaces[@]}"; do
        for p in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$p" 2>/dev/null
        done
    done
    for ns in "${namespaces[@]}"; do
        ip netns del "$ns" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAILED: stopped by a signal"; exit 1' INT
trap 'echo "FAILED: the run took more than $run_limit s"; exit 1' TERM
# The watchdog stops the run from outside; it is killed with the other programs.
(
    sleep "$run_limit"
    kill -TERM $$
) 2>/dev/null &
watchdog=$!
pids+=("$watchdog")

# Namespaces of earlier runs whose script died without its cleanup.
for ns in $(ip netns list 2>/dev/null | grep -oE '^tfnat[0-9]+-[a-z0-9]+'); do
    owner=${ns#tfnat}
    owner=${owner%%-*}
    kill -0 "$owner" 2>/dev/null || ip netns del "$ns" 2>/dev/null
done

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# A step of building the network; the run cannot go on without it.
must() {
    if ! "$@" 2>"$work/must.err"; then
        echo "FAILED: could not build the network: $* ($(head -c 300 "$work/must.err"))"
        exit 1
    fi
}
in_ns() {
    local where=$1
    shift
    ip netns exec "$id-$where" "$@"
}
# A namespace of this run. Its loopback stays down: nothing inside uses 127.0.0.0/8.
add_ns() {
    if ! ip netns add "$id-$1" 2>"$work/must.err"; then
        local why
        why=$(head -c 200 "$work/must.err")
        if [ ${#namespaces[@]} -eq 0 ]; then
            skip "cannot create a network namespace: $why"
        fi
        echo "FAILED: could not build the network: namespace $id-$1: $why"
        exit 1
    fi
    namespaces+=("$id-$1")
}
# A cable from a namespace to the internet's bridge: attach NS IFNAME ADDRESS/PREFIX
attach() {
    must ip -n "$id-inet" link add "$1" type veth peer name "$2" netns "$id-$1"
    must ip -n "$id-inet" link set "$1" master br0 up
    must ip -n "$id-$1" addr add "$3" dev "$2"
    must ip -n "$id-$1" link set "$2" up
}

# The router's rules: inside computers reach out under its address, nothing from outside gets
# in unless answering them, forwarded by hand (home 1) or mapped by UPnP (home 2).
router_rules() {
    local home=$1 forward="" prerouting="" postrouting="" chains=""
    case $home in
    1)
        forward='ct status dnat accept'
        prerouting="iifname \"out\" tcp dport $game_port dnat ip to 198.18.1.10:$game_port"
        ;;
    2)
        forward='jump miniupnpd'
        prerouting='jump prerouting_miniupnpd'
        postrouting='jump postrouting_miniupnpd'
        chains='chain miniupnpd { }
    chain prerouting_miniupnpd { }
    chain postrouting_miniupnpd { }'
        ;;
    esac
    cat <<EOF
table inet home {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "in" oifname "out" accept
        $forward
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        $prerouting
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        $postrouting
        oifname "out" masquerade
    }
    $chains
}
EOF
}

# Home N: router rN between the internet and its inside bridge, computers hNa and hNb.
add_home() {
    local home=$1 router=r$1 computer last
    add_ns "$router"
    attach "$router" out "203.0.113.1$home/24"
    must ip -n "$id-$router" link add in type bridge
    must ip -n "$id-$router" addr add "198.18.$home.1/24" dev in
    must ip -n "$id-$router" link set in up
    for computer in a b; do
        add_ns "h$home$computer"
        last=10
        [ $computer = b ] && last=11
        must ip -n "$id-$router" link add "to$computer" type veth peer name eth0 netns "$id-h$home$computer"
        must ip -n "$id-$router" link set "to$computer" master in up
        must ip -n "$id-h$home$computer" addr add "198.18.$home.$last/24" dev eth0
        must ip -n "$id-h$home$computer" link set eth0 up
        must ip -n "$id-h$home$computer" route add default via "198.18.$home.1"
    done
    must in_ns "$router" sysctl -qw net.ipv4.ip_forward=1
    router_rules "$home" >"$work/router$home.nft"
    must in_ns "$router" nft -f "$work/router$home.nft"
}

# start NAME WHERE PROGRAM ARGS...: runs a program in a namespace, bounded by program_limit
# (by run_limit when limit=run_limit is set for a service), its output in $work/NAME.log.
start() {
    local name=$1 where=$2
    shift 2
    ip netns exec "$id-$where" timeout -k 2 "${limit:-$program_limit}" "$@" </dev/null \
        >"$work/$name.log" 2>&1 &
    pid[$name]=$!
    pids+=($!)
}
# wait_line NAME PATTERN SECONDS: until the program printed a line matching PATTERN.
wait_line() {
    local deadline=$((SECONDS + $3))
    until grep -qE "$2" "$work/$1.log"; do
        if ! kill -0 "${pid[$1]}" 2>/dev/null || [ $SECONDS -ge "$deadline" ]; then
            grep -qE "$2" "$work/$1.log"
            return
        fi
        sleep 0.1
    done
}
# finish NAME: the program's exit code, once it ended (program_limit bounds the wait).
finish() {
    local code=0
    wait "${pid[$1]}" || code=$?
    if [ $code -eq 124 ] || [ $code -eq 137 ]; then
        echo "FAILED: $1 did not finish within $program_limit s and was killed"
    fi
    return $code
}
show_log() {
    echo "---- $1"
    tail -n 25 "$work/$1.log"
}

# Every player of a game printed the same final scores and board. same_end NAME...
same_end() {
    local name first line ok=0
    for line in "final scores:" "final board:"; do
        first=$(grep -m1 "^$line" "$work/$1.log")
        if [ -z "$first" ]; then
            fail "$1 printed no '$line' line"
            ok=1
            continue
        fi
        for name in "${@:2}"; do
            if [ "$(grep -m1 "^$line" "$work/$name.log")" != "$first" ]; then
                fail "$name ended otherwise than $1: '$(grep -m1 "^$line" "$work/$name.log")' against '$first'"
                ok=1
            fi
        done
    done
    return $ok
}

echo "== Network: internet $server_address/24, homes 198.18.1-3.0/24 behind 203.0.113.11-13"
add_ns inet
must ip -n "$id-inet" link add br0 type bridge
must ip -n "$id-inet" link set br0 up
add_ns srv
attach srv eth0 "$server_address/24"
for home in 1 2 3; do
    add_home $home
done

limit=$run_limit start stun srv "$stun" "$server_address" "$stun_port"
wait_line stun "stun listening" 10 || {
    show_log stun
    fail "the STUN responder did not start"
    exit 1
}
# Home 2's UPnP daemon: its own configuration, lease and pid files. Its outside address lies in
# a documentation range, which it takes for a private one unless STUN confirms it.
cat >"$work/miniupnpd.conf" <<EOF
ext_ifname=out
listening_ip=in
http_port=0
enable_upnp=yes
enable_natpmp=no
secure_mode=yes
system_uptime=no
notify_interval=60
clean_ruleset_interval=0
uuid=$(cat /proc/sys/kernel/random/uuid)
lease_file=$work/upnp.leases
ext_perform_stun=yes
ext_stun_host=$server_address
ext_stun_port=$stun_port
upnp_table_name=home
upnp_nat_table_name=home
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 198.18.2.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
limit=$run_limit start miniupnpd r2 "$miniupnpd" -f "$work/miniupnpd.conf" -d -4 -P "$work/miniupnpd.pid"
wait_line miniupnpd "HTTP listening on port" 15 || {
    show_log miniupnpd
    fail "miniupnpd did not start on home 2's router"
    exit 1
}
if ! grep -q "Port forwarding is now enabled" "$work/miniupnpd.log"; then
    show_log miniupnpd
    fail "miniupnpd does not forward ports (STUN did not confirm the router's address)"
    exit 1
fi

server_args=(--listen "$server_address" --port "$http_port")
invite=yes
if ! "$server" --help 2>&1 | grep -q -- "--relay-port"; then
    invite=no
fi
if [ $invite = yes ]; then
    server_args+=(--relay-port "$relay_port")
fi
limit=$run_limit start server srv "$server" "${server_args[@]}"
wait_line server "^listening on" 10 || {
    show_log server
    fail "the game server did not start"
    exit 1
}
if [ $invite = yes ]; then
    wait_line server "relay listening on" 10 || {
        show_log server
        fail "the game server's relay did not start"
        exit 1
    }
fi
echo "network built in $((SECONDS - started)) s"

bot_common=(--size 6 --colors 4 --delay 2)
# Hosts listen on the port home 1's router forwards, given here rather than left to the default.
host_common=(--port "$game_port" "${bot_common[@]}")

echo "== Without codes: what the routers let through"
# Each home's first computer hosts on the game port; a guest in another home joins the public
# address directly. Only home 1's forwarded port takes it.
start direct1 h1a "$bot" --host --players 2 --seed 11 --name Direct1 "${host_common[@]}"
start direct2 h2a "$bot" --host --players 2 --seed 12 --name Direct2 "${host_common[@]}"
start direct3 h3b "$bot" --host --players 2 --seed 13 --name Direct3 "${host_common[@]}"
for host in direct1 direct2 direct3; do
    wait_line $host "listening on port $game_port" 15 || {
        show_log $host
        fail "$host did not listen on port $game_port"
        exit 1
    }
done
start direct1-guest h3a "$bot" --join 203.0.113.11 --port $game_port --name Guest "${bot_common[@]}"
start direct2-guest h1b "$bot" --join 203.0.113.12 --port $game_port --name Guest "${bot_common[@]}"
start direct3-guest h2b "$bot" --join 203.0.113.13 --port $game_port --name Guest "${bot_common[@]}"
if finish direct1-guest && finish direct1; then
    same_end direct1 direct1-guest && echo "home 3 -> home 1's public address: whole game, same board"
else
    show_log direct1
    show_log direct1-guest
    fail "a guest could not play with home 1's host at its forwarded public port"
fi
for home in 2 3; do
    if finish direct$home-guest; then
        fail "home $home's router let a guest in to an unforwarded port"
    elif grep -q "cannot connect" "$work/direct$home-guest.log"; then
        echo "home $home's public address refuses the game port, as it should"
    else
        show_log direct$home-guest
        fail "the guest joining home $home ended otherwise than by 'cannot connect'"
    fi
    kill -TERM "${pid[direct$home]}" 2>/dev/null
    finish direct$home >/dev/null 2>&1
done

if [ $invite = no ] || ! "$bot" --help 2>&1 | grep -q -- "--join-code"; then
    fail "the server has no --relay-port or the bot no --join-code: games by invite code cannot run"
    echo "nat_paths: FAILED ($failures), $((SECONDS - started)) s"
    exit 1
fi

declare -A paths=([public]=0 [mapped]=0 [relay]=0)
games=0

# Games played side by side, one a line:
#   LABEL ROUTE[,ROUTE] HOST_NS GUEST_NS[,GUEST_NS] [HOST OPTIONS]
# ROUTE is the way the guest in the same place must take (one for all when only one is given).
play_round() {
    local label route host guests options guest_list route_list expected n code guest entry seed=20
    local -a labels=()
    while read -r label route host guests options; do
        [ -z "$label" ] && continue
        IFS=, read -r -a guest_list <<<"$guests"
        seed=$((seed + 1))
        # shellcheck disable=SC2086
        start "$label" "$host" "$bot" --host --players $((${#guest_list[@]} + 1)) --seed $seed \
            --name "Host-$label" --invite-server "$server_address:$relay_port" "${host_common[@]}" $options
        labels+=("$label|$route|$host|$guests")
    done
    for entry in "${labels[@]}"; do
        IFS='|' read -r label route host guests <<<"$entry"
        IFS=, read -r -a guest_list <<<"$guests"
        if ! wait_line "$label" "invite code: [A-Z0-9]+" 20; then
            show_log "$label"
            fail "$label: the host printed no invite code"
            kill -TERM "${pid[$label]}" 2>/dev/null
            continue
        fi
        code=$(grep -m1 -oE "invite code: [A-Z0-9]+" "$work/$label.log" | cut -d' ' -f3)
        n=0
        for guest in "${guest_list[@]}"; do
            n=$((n + 1))
            start "$label-guest$n" "$guest" "$bot" --join-code "$code" \
                --invite-server "$server_address:$relay_port" --name "Guest$n" "${bot_common[@]}"
        done
    done
    for entry in "${labels[@]}"; do
        IFS='|' read -r label route host guests <<<"$entry"
        IFS=, read -r -a guest_list <<<"$guests"
        IFS=, read -r -a route_list <<<"$route"
        local ok=0 names=("$label") taken
        for n in $(seq 1 ${#guest_list[@]}); do
            names+=("$label-guest$n")
            [ -n "${pid[$label-guest$n]:-}" ] || ok=1
        done
        if [ $ok -ne 0 ]; then
            continue
        fi
        for name in "${names[@]}"; do
            if ! finish "$name"; then
                ok=1
                show_log "$name"
                fail "$name did not end cleanly"
            fi
        done
        for n in $(seq 1 ${#guest_list[@]}); do
            taken=$(grep -m1 -oE "route: [a-z]+" "$work/$label-guest$n.log" | cut -d' ' -f2)
            expected=${route_list[$((n - 1))]:-${route_list[0]}}
            if [ -z "$taken" ]; then
                ok=1
                fail "$label-guest$n printed no route"
            elif [ "$taken" != "$expected" ]; then
                ok=1
                fail "$label-guest$n (in ${guest_list[$((n - 1))]}) went by $taken, not by $expected"
            else
                paths[$taken]=$((paths[$taken] + 1))
            fi
        done
        same_end "${names[@]}" || ok=1
        games=$((games + 1))
        if [ $ok -eq 0 ]; then
            echo "$label: host in $host, guests in $guests, by $route: whole game, same board"
        fi
    done
    # Every host of the round has ended: none may leave a port mapped on home 2's router.
    local left
    left=$(in_ns r2 nft list chain inet home prerouting_miniupnpd | grep -c dnat)
    if [ "$left" -ne 0 ]; then
        fail "home 2's router still maps $left port(s) after its host ended"
        in_ns r2 nft list chain inet home prerouting_miniupnpd
    fi
}

echo "== By invite code: two players"
play_round <<EOF
pair-public public h1a h3a
pair-mapped mapped h2a h1b
pair-relay relay h3b h2b
EOF

echo "== By invite code: three players, and a host that maps nothing"
play_round <<EOF
trio-public public h1a h2b,h3a
trio-relay relay h3b h1b,h2b
unmapped relay h2a h3a --no-port-mapping
EOF
# Home 1's router forwards the port only from outside (no hairpin): a guest in the host's own
# home finds the public address closed and comes through the relay, beside one from outside.
play_round <<EOF
trio-mapped mapped h2a h1b,h3b
mixed public,relay h1a h3b,h1b
EOF

echo "paths: public ${paths[public]}, mapped ${paths[mapped]}, relay ${paths[relay]}"
if [ $failures -ne 0 ]; then
    echo "nat_paths: FAILED ($failures), $games games, $((SECONDS - started)) s"
    exit 1
fi
echo "nat_paths: passed, $games games by code, $((SECONDS - started)) s"
