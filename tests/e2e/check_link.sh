#!/usr/bin/env bash
# `orvex --check-link` against partner sites on a local web server: every status a check can give,
# the http/https rule, the robots.txt rules and the nofollow signals beyond rel="nofollow".
set -uo pipefail
orvex=$1
fakes=$2
tmp=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export XDG_CONFIG_HOME=$tmp/config ORVEX_HOME=$tmp/home
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY ORVEX_PAGERANK_HOST

root=$tmp/www
page() { mkdir -p "$(dirname "$root/$1")"; printf '%s\n' "$2" >"$root/$1"; }

/usr/bin/python3 "$fakes/http_server.py" --root "$root" --port 0 --alias-address 127.0.0.2 --ready-file "$tmp/ready" --log "$tmp/log" &
server=$!
for _ in $(seq 100); do [ -s "$tmp/ready" ] && break; sleep 0.1; done
port=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$tmp/ready")
p=http://partner.localhost:$port
mine=http://mysite.localhost:$port/

page partner.localhost/ok.html "<html><body><a href=\"$mine\">MY SITE</a> <a href=\"http://other.localhost/x\">x</a></body></html>"
page partner.localhost/nofollow.html "<a href=\"$mine\" rel=\"NoFollow\">my site</a>"
page partner.localhost/sponsored.html "<a href=\"$mine\" rel=\"sponsored\">my site</a>"
page partner.localhost/meta.html "<html><head><meta name=\"googlebot\" content=\"NOFOLLOW\"></head><body><a href=\"$mine\">my site</a></body></html>"
page partner.localhost/noindex.html "<noindex><a href=\"$mine\">my site</a></noindex>"
page partner.localhost/afternoindex.html "<noindex>x</noindex><a href=\"$mine\">my site</a>"
page partner.localhost/missing.html "<a href=\"/\">home</a>"
page partner.localhost/wrongtext.html "<a href=\"$mine\">something else</a>"
page partner.localhost/https.html "<a href=\"https://mysite.localhost/\">my site</a>"
page partner.localhost/wild.html "<a href=\"http://mysite.localhost:$port/any/page.html\">my site</a>"
page blocked.localhost/robots.txt "$(printf 'User-agent: *\nDisallow: /\n')"
page blocked.localhost/page.html "<a href=\"$mine\">my site</a>"
page googleonly.localhost/robots.txt "$(printf 'User-agent: *\nAllow: /\n\nUser-agent: Googlebot\nDisallow: /private\n')"
page googleonly.localhost/private/page.html "<a href=\"$mine\">my site</a>"
page googleonly.localhost/public.html "<a href=\"$mine\">my site</a>"
page longest.localhost/robots.txt "$(printf 'User-agent:*\nDisallow: /docs\nAllow: /docs/open\n')"
page longest.localhost/docs/open/page.html "<a href=\"$mine\">my site</a>"
page longest.localhost/docs/closed.html "<a href=\"$mine\">my site</a>"
page longest.localhost/DOCS/page.html "<a href=\"$mine\">my site</a>"

passes=0
failures=0
# expect STATUS EXIT [--expires DATE] FROM TO [ANCHOR]
expect() {
    local want=$1 wantExit=$2
    shift 2
    "$orvex" --check-link "$@" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    local got
    got=$(sed -n 's/^status: //p' "$tmp/out")
    if [ "$got" = "$want" ] && [ $rc -eq "$wantExit" ]; then
        passes=$((passes + 1))
    else
        echo "FAIL: $* -> status '$got' exit $rc, expected '$want' exit $wantExit"
        cat "$tmp/out" "$tmp/err"
        failures=$((failures + 1))
    fi
}

future=$(date -d '+60 days' +%F)
soon=$(date -d '+3 days' +%F)
past=$(date -d '-3 days' +%F)

expect "Ok" 0 "$p/ok.html" "mysite.localhost:$port" " my site "
expect "Expiring" 0 --expires "$soon" "$p/ok.html" "$mine" "my site"
expect "Expired" 0 --expires "$past" "$p/ok.html" "$mine" "my site"
expect "Ok" 0 --expires "$future" "$p/ok.html" "$mine" "my site"
expect "Not present" 1 "$p/missing.html" "$mine"
expect "Invalid text" 1 "$p/wrongtext.html" "$mine" "my site"
expect "nofollow" 1 "$p/nofollow.html" "$mine"
expect "nofollow" 1 "$p/sponsored.html" "$mine"
expect "nofollow" 1 "$p/meta.html" "$mine"
expect "nofollow" 1 "$p/noindex.html" "$mine"
expect "Ok" 0 "$p/afternoindex.html" "$mine"
expect "nofollow" 1 "$p/_headers?X-Robots-Tag=nofollow&body=/ok.html" "$mine"
expect "Ok" 0 "$p/_headers?X-Robots-Tag=otherbot:%20nofollow&body=/ok.html" "$mine"
expect "Can't open page" 1 "$p/_status/404" "$mine"
expect "Can't open page" 1 "" "$mine"
expect "Ok" 0 "$p/_redirect?to=$p/ok.html" "$mine"
expect "Ok" 0 "$p/https.html" "http://mysite.localhost/"
expect "Ok" 0 "$p/wild.html" "mysite.localhost:$port/*"
expect "robots.txt" 1 "http://blocked.localhost:$port/page.html" "$mine"
expect "robots.txt" 1 "http://googleonly.localhost:$port/private/page.html" "$mine"
expect "Ok" 0 "http://googleonly.localhost:$port/public.html" "$mine"
expect "Ok" 0 "http://longest.localhost:$port/docs/open/page.html" "$mine"
expect "robots.txt" 1 "http://longest.localhost:$port/docs/closed.html" "$mine"
expect "Ok" 0 "http://longest.localhost:$port/DOCS/page.html" "$mine"
# Expiring links are not tested against robots.txt.
expect "Expiring" 0 --expires "$soon" "http://blocked.localhost:$port/page.html" "$mine"

# Hrefs read as browsers read them: "\" ends the host, blanks trimmed, protocol-relative hrefs
# take the page's scheme, international names match in Unicode or punycode and a From page named
# in Unicode is fetched (curl takes every *.localhost name for loopback).
idn=xn--e1afmkfd.localhost
page partner.localhost/href-backslash.html "<a href=\"http://evil.localhost:$port\\@mysite.localhost:$port/\">my site</a>"
page partner.localhost/href-blanks.html "<a href=\" $mine \">my site</a>"
page partner.localhost/href-protocol-relative.html "<a href=\"//mysite.localhost:$port/\">my site</a>"
page partner.localhost/href-punycode.html "<a href=\"http://$idn:$port/\">my site</a>"
page partner.localhost/href-unicode.html "<a href=\"http://ПРИМЕР.localhost:$port/\">my site</a>"
page "$idn/page.html" "<a href=\"$mine\">my site</a>"
page partner.localhost/href-keys.html "<a href=\"$mine\">my site</a> <a href=\"HTTP://MySite.localhost:$port/\">a</a>
<a href=\"//mysite.localhost:$port/#top\">b</a> <a href=\" http://other.localhost/x \">c</a>"
expect "Not present" 1 "$p/href-backslash.html" "$mine" "my site"
expect "Ok" 0 "$p/href-blanks.html" "$mine" "my site"
expect "Ok" 0 "$p/href-protocol-relative.html" "$mine" "my site"
expect "Ok" 0 "$p/href-punycode.html" "пример.localhost:$port" "my site"
expect "Ok" 0 "$p/href-unicode.html" "http://$idn:$port/" "my site"
expect "Ok" 0 "http://пример.localhost:$port/page.html" "$mine" "my site"
"$orvex" --check-link "$p/href-keys.html" "$mine" >"$tmp/out"
if grep -qx 'external links: 2' "$tmp/out"; then
    passes=$((passes + 1))
else
    echo "FAIL: one external link per address however spelled"; cat "$tmp/out"; failures=$((failures + 1))
fi

# The evidence behind a verdict, one "evidence:" line a fact.
evidence() { # FROM TO LINE...
    local from=$1 to=$2
    shift 2
    "$orvex" --check-link "$from" "$to" >"$tmp/out" 2>&1
    local line ok=1
    for line in "$@"; do grep -qF -- "evidence: $line" "$tmp/out" || ok=0; done
    if [ $ok -eq 1 ]; then
        passes=$((passes + 1))
    else
        echo "FAIL: evidence of $from: $*"; cat "$tmp/out"; failures=$((failures + 1))
    fi
}
evidence "$p/sponsored.html" "$mine" 'nofollow: rel="sponsored"' "anchor: <a href=\"$mine\" rel=\"sponsored\">my site</a>"
evidence "$p/meta.html" "$mine" 'nofollow: meta googlebot "NOFOLLOW"'
evidence "$p/noindex.html" "$mine" 'nofollow: NOINDEX section'
evidence "$p/_headers?X-Robots-Tag=nofollow&body=/ok.html" "$mine" 'nofollow: X-Robots-Tag: nofollow'
evidence "$p/_status/404" "$mine" 'fetch: HTTP status 404'
evidence "http://googleonly.localhost:$port/private/page.html" "$mine" \
    'robots.txt: User-agent: Googlebot, line 5: Disallow: /private'
evidence "$p/missing.html" "$mine" 'not present: no anchor of the page names the To Page'
evidence "http://partner.localhost:$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')/x.html" "$mine" \
    'fetch: connection refused ('

mkdir -p "$root/pr.localhost"
printf '{"info:%s/ok.html": "Rank_1:1:4\\n"}' "$p" >"$root/pr.localhost/ranks.json"
ORVEX_PAGERANK_HOST=pr.localhost:$port "$orvex" --check-link "$p/ok.html" "$mine" >"$tmp/out"
if grep -qx 'external links: 2' "$tmp/out" && grep -qx 'pagerank: 4' "$tmp/out" &&
    grep -q "^anchor: href=\"$mine\" rel=\"\" text=\"MY SITE\"$" "$tmp/out"; then
    passes=$((passes + 1))
else
    echo "FAIL: report lines"; cat "$tmp/out"; failures=$((failures + 1))
fi

# Fetching: an encoding named only in the Content-Type header, answers that do not arrive whole,
# a robots.txt answering 5xx or nothing at all, "%7E" for "~" in robots.txt paths, and a redirect
# from a public address into the user's own network. ORVEX_TEST_PUBLIC_ADDRESSES is read only by
# tests: it makes 127.0.0.1 count as public, while the server also answers on 127.0.0.2.
aport=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["alias"])' "$tmp/ready")
logged() { grep -c -F -- "$1" "$tmp/log"; }
page partner.localhost/cp1251-header.html "<a href=\"$mine\">$(printf '\314\356\351 \361\340\351\362')</a>"
page fivexx.localhost/page.html "<a href=\"$mine\">my site</a>"
page fivexx.localhost/robots.txt.fault 503
page fourxx.localhost/page.html "<a href=\"$mine\">my site</a>"
page fourxx.localhost/robots.txt.fault 403
page norobots.localhost/page.html "<a href=\"$mine\">my site</a>"
page norobots.localhost/robots.txt.fault close
page tilde.localhost/robots.txt "$(printf 'User-agent: *\nDisallow: /~joe/\n')"
page "tilde.localhost/~joe/page.html" "<a href=\"$mine\">my site</a>"
page 127.0.0.2/page.html "<a href=\"$mine\">my site</a>"
expect "Ok" 0 "$p/_headers?Content-Type=text/html;%20charset=windows-1251&body=/cp1251-header.html" "$mine" "Мой сайт"
expect "Invalid text" 1 "$p/cp1251-header.html" "$mine" "Мой сайт"
expect "Can't open page" 1 "$p/_cut/headers" "$mine"
expect "Can't open page" 1 "$p/_cut/body?path=/ok.html" "$mine"
expect "Can't open page" 1 "$p/_cut/chunked?path=/ok.html" "$mine"
expect "robots.txt" 1 "http://fivexx.localhost:$port/page.html" "$mine"
expect "Ok" 0 "http://fourxx.localhost:$port/page.html" "$mine"
expect "robots.txt" 1 "http://norobots.localhost:$port/page.html" "$mine"
expect "robots.txt" 1 "http://tilde.localhost:$port/%7Ejoe/page.html" "$mine"
inward="http://127.0.0.1:$port/_redirect?to=http://127.0.0.2:$aport/page.html"
before=$(logged '"addr":"127.0.0.2"')
ORVEX_TEST_PUBLIC_ADDRESSES=127.0.0.1 expect "Can't open page" 1 "$inward" "$mine"
refusedReached=$(($(logged '"addr":"127.0.0.2"') - before))
ORVEX_TEST_PUBLIC_ADDRESSES=127.0.0.1,127.0.0.2 expect "Ok" 0 "$inward" "$mine"
expect "Ok" 0 "$inward" "$mine"
# The server really gave each answer the cases above are named for.
for proof in '"path":"/_cut/headers","time"' '"fault":"headers","sent":"HTTP/1.1 200 OK\r\nContent-Ty"}' \
    '"fault":"body","sent":"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ' \
    '"fault":"chunked","sent":"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked' \
    '"host":"fivexx.localhost","path":"/robots.txt"' '"fault":"503"}' '"fault":"403"}' \
    '"host":"norobots.localhost","path":"/robots.txt"' '"fault":"close","sent":""}' \
    "\"path\":\"/_redirect?to=http://127.0.0.2:$aport/page.html\""; do
    if [ "$(logged "$proof")" -ge 1 ]; then passes=$((passes + 1)); else echo "FAIL: server log lacks $proof"; failures=$((failures + 1)); fi
done
if [ "$refusedReached" -eq 0 ] && [ "$(logged '"addr":"127.0.0.2"')" -eq $((before + 2)) ]; then
    passes=$((passes + 1))
else
    echo "FAIL: 127.0.0.2 reached $refusedReached times by the refused redirect"; failures=$((failures + 1))
fi

# The page walk: a link inside a template is no link, anchor text compares as a visitor reads it
# (no-break spaces and runs of blanks as one), and a page of the fetch limit stuffed with anchors
# inside a list inside a table is walked whole, the link at its end found and every other counted.
page partner.localhost/template.html "<template><a href=\"$mine\">my site</a></template><a href=\"/\">home</a>"
page partner.localhost/nbsp.html "<a href=\"$mine\">my&nbsp;&nbsp;site</a>"
page partner.localhost/spaces.html "<a href=\"$mine\">
   my
   site </a>"
expect "Not present" 1 "$p/template.html" "$mine" "my site"
expect "Ok" 0 "$p/nbsp.html" "$mine" "my site"
expect "Ok" 0 "$p/spaces.html" "$mine" "my  site"
/usr/bin/python3 - "$root/partner.localhost/stuffed.html" "$mine" <<'PY'
import sys
path, mine = sys.argv[1], sys.argv[2]
out = ["<html><body><table><tr><td><ul>"]
size, i = len(out[0]), 0
tail = '<li><a href="%s">my site</a></ul></td></tr></table>' % mine
while size + len(tail) < 5 * 1024 * 1024 - 64:
    item = "<li><a href=//s%d.localhost/>x</a>" % i
    out.append(item)
    size += len(item)
    i += 1
out.append(tail)
open(path, "w").write("".join(out))
print(i, file=open(path + ".count", "w"))
PY
expect "Ok" 0 "$p/stuffed.html" "$mine" "my site"
"$orvex" --check-link "$p/stuffed.html" "$mine" >"$tmp/out"
# The link to the user's site is one of the page's external links too.
if grep -qx "external links: $(($(cat "$root/partner.localhost/stuffed.html.count") + 1))" "$tmp/out"; then
    passes=$((passes + 1))
else
    echo "FAIL: every link of the stuffed page counted"; grep '^external' "$tmp/out"; failures=$((failures + 1))
fi

"$orvex" --check-link only-one-argument >/dev/null 2>&1
if [ $? -eq 2 ]; then passes=$((passes + 1)); else echo "FAIL: bad arguments exit 2"; failures=$((failures + 1)); fi

echo "$passes passed, $failures failed"
test $failures -eq 0
