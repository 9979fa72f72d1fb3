#!/usr/bin/env bash
# Cross-builds Kestrano for 64-bit Windows with MinGW-w64, against Qt built
# from Debian's own qt6-base source into a cache outside the tree.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Everything here is heavy (Qt alone takes the better part of an hour on two
# cores), so it runs on idle time only and leaves the machine to its users.
if [ "$(nice)" -lt 19 ]; then
    exec nice -n 19 ionice -c3 bash "$0" "$@"
fi

WINDOWS_PACKAGES=(cmake ninja-build dpkg-dev make pkg-config qt6-base-dev libmicrohttpd-dev googletest
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix librsvg2-bin python3 wine xvfb xauth zip nsis
    x11-apps xdotool imagemagick unzip)
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
QT_VERSION=6.4.2
# Where Qt for Windows is built and kept; KESTRANO_CACHE names another place.
CACHE=${KESTRANO_CACHE:-/var/cache/kestrano}
QT=$CACHE/qt-$QT_VERSION-mingw
QT_LOG=$CACHE/qt-$QT_VERSION-mingw.log
BUILD=$ROOT/build-windows
GOOGLETEST=$BUILD/googletest
LINUX_BUILD=$BUILD/linux
VERSION=$(sed -n 's/^project(Kestrano VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
# What the zip and the installer hold: the programs and the DLLs they need.
STAGE=$BUILD/kestrano-$VERSION-win64
ZIP=$BUILD/kestrano-$VERSION-win64.zip
SETUP=$BUILD/kestrano-$VERSION-setup.exe
# Where the MinGW runtime's DLLs are: the C++ library and GCC's, then winpthread.
MINGW_DLL_DIRS=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

# Qt's project setup puts every program of a Windows build in the build's top
# folder, beside each other.
PROGRAMS=(kestrano kestrano-query kestrano-master)
# The suites that run on Windows too. The tools' own suites end the programs
# with Unix signals; their Windows side is checked by the steps further down.
QT_SUITES=(net_tests udp_endpoint_tests datagram_queue_tests window_tests metrics_text_tests regular_file_tests)
GOOGLETEST_SUITES=(query_tests rate_limiter_tests)

# logged LOG COMMAND...: runs COMMAND with its output added to LOG, and shows
# the end of LOG when it fails.
logged() {
    local log=$1
    shift
    "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; return 1; }
}

# Adds a deb-src entry for each archive the system installs from, so that
# apt-get source fetches the very qt6-base the host's Qt tools were built from.
add_source_entries() {
    local sources=/etc/apt/sources.list.d/debian.sources
    local entries=/etc/apt/sources.list.d/kestrano-deb-src.sources
    [ -f "$entries" ] && return 0
    sed 's/^Types: deb$/Types: deb-src/' "$sources" >"$entries"
    apt-get update -qq
}

# Qt's configure options for Windows. OpenGL goes off through its input: with
# the feature off alone, dynamic GL stays on and the windows platform fails to
# build. Direct2D stays on, as qwindows.dll does not link without it. Debian's
# tarball has no Wintab header, hence no tablet events. The bundled third-party
# libraries keep any MinGW package installed here out of the build.
qt_configure_options() {
    local feature
    echo -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    echo -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    echo -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    for feature in sql dbus printsupport concurrent xml pkg_config openssl tabletevent; do
        echo "-DFEATURE_$feature=OFF"
    done
    echo -DINPUT_opengl=no
    for feature in zlib pcre2 freetype harfbuzz png jpeg doubleconversion libb2 textmarkdownreader; do
        echo "-DFEATURE_system_$feature=OFF"
    done
}

# qt_source_version: the version of Debian's qt6-base whose source is built,
# the one the host's Qt tools come from.
qt_source_version() {
    dpkg-query -W -f='${Version}' qt6-base-dev
}

# The recipe the cached Qt was built by: the functions that build it, the
# toolchain and the version of the source. A change to any of them, a Debian
# update of qt6-base among them, builds Qt again.
qt_recipe() {
    { declare -f qt_configure_options configure_qt build_qt; cat "$TOOLCHAIN"; qt_source_version; } \
        | sha256sum | cut -d' ' -f1
}

# configure_qt WORK RECIPE: fetches Debian's qt6-base source into WORK and
# configures its build there, marked with the recipe.
configure_qt() {
    rm -rf "$1" "$QT" "$QT_LOG"
    mkdir -p "$1"
    add_source_entries
    (cd "$1" && logged "$QT_LOG" apt-get source "qt6-base=$(qt_source_version)")
    logged "$QT_LOG" cmake -S "$1"/qt6-base-*/ -B "$1/build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$QT" $(qt_configure_options)
    echo "$2" >"$1/recipe"
}

# Builds qt6-base for Windows into QT, unless QT was built by this recipe. A
# build of the same recipe that was stopped goes on where it stopped.
build_qt() {
    local recipe work=$CACHE/qt-build
    recipe=$(qt_recipe)
    [ "$(cat "$QT/recipe" 2>/dev/null)" = "$recipe" ] && return 0
    echo "== Qt $QT_VERSION for Windows, into $QT (about 40 minutes on two cores; log: $QT_LOG)"
    [ "$(cat "$work/recipe" 2>/dev/null)" = "$recipe" ] || configure_qt "$work" "$recipe"
    logged "$QT_LOG" cmake --build "$work/build" -j2
    logged "$QT_LOG" cmake --install "$work/build"
    cp "$work/recipe" "$QT/recipe"
    rm -rf "$work"
}

# microhttpd_source_version: the version of Debian's libmicrohttpd whose
# source is built, the one the master on Linux links.
microhttpd_source_version() {
    dpkg-query -W -f='${Version}' libmicrohttpd-dev
}

# The recipe the cached libmicrohttpd was built by: the function that builds
# it and the version of the source. It is Qt's recipe apart, so that a
# change to it builds libmicrohttpd again, and Qt not.
microhttpd_recipe() {
    { declare -f build_microhttpd; microhttpd_source_version; } | sha256sum | cut -d' ' -f1
}

# Builds Debian's libmicrohttpd source for Windows into MICROHTTPD, unless it
# was built by this recipe. Its configure script comes generated, so no
# autotools are needed. A DLL, as its licence (LGPL 2.1) lets users put in
# a build of their own; plain HTTP, as the master serves nothing else; no
# documents, examples or tests to build.
build_microhttpd() {
    local recipe work=$CACHE/libmicrohttpd-build
    recipe=$(microhttpd_recipe)
    [ "$(cat "$MICROHTTPD/recipe" 2>/dev/null)" = "$recipe" ] && return 0
    echo "== libmicrohttpd for Windows, into $MICROHTTPD (log: $MICROHTTPD_LOG)"
    rm -rf "$work" "$MICROHTTPD" "$MICROHTTPD_LOG"
    mkdir -p "$work/build"
    add_source_entries
    (cd "$work" && logged "$MICROHTTPD_LOG" apt-get source "libmicrohttpd=$(microhttpd_source_version)")
    (cd "$work/build" && logged "$MICROHTTPD_LOG" ../libmicrohttpd-*/configure --host=x86_64-w64-mingw32 \
        CC=x86_64-w64-mingw32-gcc-posix --prefix="$MICROHTTPD" --enable-shared --disable-static \
        --disable-https --without-gnutls --disable-doc --disable-examples --disable-curl)
    logged "$MICROHTTPD_LOG" make -C "$work/build" -j2
    logged "$MICROHTTPD_LOG" make -C "$work/build" install
    echo "$recipe" >"$MICROHTTPD/recipe"
    rm -rf "$work"
}

# Cross-builds GoogleTest from Debian's sources into the build tree, for the
# suites written with it.
build_googletest() {
    [ -f "$GOOGLETEST/lib/libgtest.a" ] && return 0
    logged "$BUILD/googletest.log" cmake -S /usr/src/googletest -B "$BUILD/googletest-build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
        -DCMAKE_INSTALL_PREFIX="$GOOGLETEST"
    logged "$BUILD/googletest.log" cmake --build "$BUILD/googletest-build" -j2
    logged "$BUILD/googletest.log" cmake --install "$BUILD/googletest-build"
}

# Cross-builds the programs and the suites against the cached Qt and
# libmicrohttpd. pkg-config looks in the cached libmicrohttpd alone, never
# at the system's, which is built for Linux. The benchmarks read /proc and
# stay on Linux.
build_programs() {
    local -x PKG_CONFIG_LIBDIR=$MICROHTTPD/lib/pkgconfig
    configure build-windows -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DQT_HOST_PATH=/usr \
        -DCMAKE_PREFIX_PATH="$QT;$GOOGLETEST" -DCMAKE_FIND_ROOT_PATH="$QT;$GOOGLETEST;$MICROHTTPD" \
        -DCMAKE_BUILD_TYPE=Release -DKESTRANO_WERROR=ON -DKESTRANO_BENCHMARKS=OFF
    cmake --build "$BUILD" -j2 --target "${PROGRAMS[@]}" "${QT_SUITES[@]}" "${GOOGLETEST_SUITES[@]}"
}

# windows_path PATH: PATH as Windows programs under Wine name it (drive Z: is /).
windows_path() {
    echo "Z:${1//\//\\}"
}

# Makes a Wine prefix in the build tree. Wine's Mono and Gecko are not
# installed: nothing here needs them, and their installers would ask.
prepare_wine() {
    export WINEPREFIX=$BUILD/wine WINEDEBUG=-all
    local dir path
    path="$(windows_path "$QT/bin");$(windows_path "$MICROHTTPD/bin")"
    for dir in "${MINGW_DLL_DIRS[@]}"; do
        path+=";$(windows_path "$dir")"
    done
    export WINEPATH=$path
    [ -d "$WINEPREFIX/drive_c" ] && return 0
    WINEDLLOVERRIDES='mscoree=;mshtml=' wineboot -i
    wineserver -w
}

# count_results SUITE EXIT [PASSED [FAILED]]: adds a suite's counts to the totals.
# A suite that failed without a failed test (it crashed, say) counts as one failure.
count_results() {
    set -- "$1" "$2" "${3:-0}" "${4:-0}"
    [ "$2" -ne 0 ] && [ "$4" -eq 0 ] && set -- "$1" "$2" "$3" 1
    echo "$1: $3 passed, $4 failed"
    PASSED=$((PASSED + $3))
    FAILED=$((FAILED + $4))
}

# Ends the prefix's Wine server and its desktop process. They outlive the
# program that started them, keep the X display they found, and a window
# asked for on another display then cannot be made.
end_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w
}

# run_qt_suite SUITE [FUNCTION]: runs a Qt Test suite, or one of its test
# functions, under Wine on an X server of its own. Its text results go to a
# file, since Qt Test's output does not come through a pipe there.
run_qt_suite() {
    local results=$BUILD/results/$1${2:+-$2}.txt status=0
    end_wine
    (cd "$BUILD" && xvfb-run -a wine "$1.exe" ${2:+"$2"} -o "$(windows_path "$results"),txt") >/dev/null 2>&1 \
        || status=$?
    grep -E '^(FAIL|QFATAL|QWARN)' "$results" || true
    count_results "$1${2:+ $2}" "$status" \
        $(sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed.*/\1 \2/p' "$results")
}

# Runs a GoogleTest suite under Wine.
run_googletest_suite() {
    local results=$BUILD/results/$1.txt status=0
    wine "$BUILD/$1.exe" >"$results" 2>&1 || status=$?
    grep -E '^\[  FAILED  \] [A-Za-z]' "$results" || true
    count_results "$1" "$status" \
        "$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$results")" \
        "$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$results")"
}

# await SECONDS COMMAND...: runs COMMAND until it succeeds; fails when
# SECONDS pass first.
await() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# The Linux programs the Windows ones are checked against, in a build of
# their own: the test command's build may be in use meanwhile.
build_linux_programs() {
    configure build-windows/linux -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESTRANO_BENCHMARKS=OFF
    cmake --build "$LINUX_BUILD" --target kestrano kestrano-master kestrano-query >/dev/null
}

# start_linux_master LOG: starts kestrano-master on Linux with the sample
# list, on a port of the system's choice; sets MASTER and PORT.
start_linux_master() {
    "$LINUX_BUILD/tools/kestrano-master/kestrano-master" --listen 127.0.0.1:0 "$ROOT/data/servers.txt" 2>"$1" &
    MASTER=$!
    wait_for_master "$1" $MASTER || return 1
    PORT=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$1")
}

# Under Wine, the programs ask a kestrano-master running on Linux for the
# sample list: kestrano-query.exe must print the 300 servers and
# nothing else, and the window must list what one request brings, as
# kestrano-query on Linux prints it. The programs run from the stage, with
# no path to Qt's build: what the zip holds must be enough.
check_programs_against_linux_master() {
    local out=$BUILD/results/query-against-linux-master.txt status=0
    local expected=$BUILD/results/one-reply-from-linux-master.txt
    if ! start_linux_master "$BUILD/results/linux-master.log"; then
        count_results "a master on Linux to ask" 1 0 1
        return
    fi
    (unset WINEPATH && wine "$STAGE/kestrano-query.exe" --master "127.0.0.1:$PORT" 2>/dev/null) \
        | tr -d '\r' >"$out" || status=$?
    if [ "$(wc -l <"$out")" -ne 300 ] || grep -v -q -E '^([0-9]{1,3}\.){3}[0-9]{1,3}:[0-9]+$' "$out"; then
        status=1
    fi
    count_results "kestrano-query.exe against a master on Linux" $status $((status == 0)) $((status != 0))
    # One page, as the window asks for one; the exit code says there is more.
    "$LINUX_BUILD/tools/kestrano-query/kestrano-query" -q --max-pages 1 "127.0.0.1:$PORT" >"$expected" || true
    KESTRANO_TEST_MASTER=127.0.0.1:$PORT KESTRANO_TEST_EXPECTED=$(windows_path "$expected") \
        run_qt_suite window_tests listsWhatARealMasterSends
    kill $MASTER
    wait $MASTER || true
}

# servers N: the sample list's first N servers.
servers() {
    grep -m "$1" -E '^[0-9]' "$ROOT/data/servers.txt"
}

# The Windows seams of the programs, run from the stage: kestrano-master.exe
# loads its list again when the file is replaced (the file watch and the
# file stamps), and ends with its summary on Ctrl+C; kestrano-query.exe,
# stopped by Ctrl+C while a master is silent, closes its JSON document and
# exits 130. Wine turns a SIGINT to the program into the console's Ctrl+C;
# the program is the process the subshell's exec started.
check_console_and_reload() {
    local folder=$BUILD/results/reload log out port master query silent silent_pid asked code status=0
    rm -rf "$folder"
    mkdir -p "$folder"
    servers 10 >"$folder/servers.txt"
    log=$folder/master.log
    (unset WINEPATH && exec wine "$STAGE/kestrano-master.exe" --listen 127.0.0.1:0 \
        "$(windows_path "$folder/servers.txt")") 2>"$log" &
    master=$!
    if wait_for_master "$log" $master; then
        # Its lines end as Windows ends them, with CR LF.
        port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\)\r$/\1/p' "$log")
        servers 20 >"$folder/servers.new"
        # Windows' own rename, which a file held open without FILE_SHARE_DELETE refuses.
        (cd "$folder" && wine cmd /c move /y servers.new servers.txt >/dev/null) || status=1
        await 60 grep -q 'loaded 20 servers' "$log" || status=1
        [ "$("$LINUX_BUILD/tools/kestrano-query/kestrano-query" -q "127.0.0.1:$port" | wc -l)" -eq 20 ] \
            || status=1
    else
        status=1
    fi
    kill -INT $master 2>/dev/null || status=1
    wait $master || status=1
    tail -n 1 "$log" | grep -q '^kestrano-master: answered ' || status=1
    count_results "kestrano-master.exe: a reload on a change, and Ctrl+C" $status $((status == 0)) $((status != 0))

    # A master that never answers: it says its port, and then when it is asked.
    status=0
    out=$folder/query.json
    exec {silent}< <(exec python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
s.settimeout(60)
s.recvfrom(2048)
print("asked", flush=True)
s.settimeout(None)
s.recvfrom(2048)')
    silent_pid=$!
    read -r port <&$silent
    (unset WINEPATH && exec wine "$STAGE/kestrano-query.exe" --format json --timeout 600 "127.0.0.1:$port") \
        >"$out" 2>"$folder/query.log" &
    query=$!
    read -r -t 60 asked <&$silent || true
    [ "$asked" = asked ] || status=1
    kill -INT $query 2>/dev/null || status=1
    code=0
    wait $query || code=$?
    [ $code -eq 130 ] || status=1
    kill $silent_pid 2>/dev/null || true
    exec {silent}<&-
    python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["complete"] is not False)' "$out" \
        2>/dev/null || status=1
    count_results "kestrano-query.exe: Ctrl+C closes the document" $status $((status == 0)) $((status != 0))
}

# free_port: a UDP port on 127.0.0.1 where nothing listens now.
free_port() {
    python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# kestrano-query.exe asks a port where nothing listens: where the system
# says so, as Windows does, it ends at once with exit 3. Wine 8 does not
# say so to a UDP socket; a small probe tells which this is.
check_port_unreachable() {
    local probe=$BUILD/port-unreachable-probe.exe port started code=0 errors
    x86_64-w64-mingw32-gcc -O2 -o "$probe" "$ROOT/scripts/windows/port-unreachable-probe.c" -lws2_32
    port=$(free_port)
    if ! wine "$probe" "$port"; then
        echo "not checked: this Wine does not tell a UDP socket of a port where nothing listens (Windows does)"
        return
    fi
    port=$(free_port)
    started=$SECONDS
    errors=$( (unset WINEPATH && wine "$STAGE/kestrano-query.exe" --timeout 10 "127.0.0.1:$port") 2>&1 >/dev/null) \
        || code=$?
    local status=0
    [ $code -eq 3 ] && [ $((SECONDS - started)) -lt 2 ] && grep -q 'nothing listens' <<<"$errors" || status=1
    count_results "kestrano-query.exe: nothing listens, said at once" $status $((status == 0)) $((status != 0))
}

# kestrano.exe has no console of its own: --version run from one is
# written to it.
check_window_version() {
    local status=0
    (unset WINEPATH && wine cmd /c "$(windows_path "$STAGE/kestrano.exe")" --version) 2>/dev/null | tr -d '\r' \
        | grep -q -x "kestrano $VERSION" || status=1
    count_results "kestrano.exe --version from a console" $status $((status == 0)) $((status != 0))
}

# kestrano-master.exe from the stage serves its figures to a scraper on
# Linux: /metrics answers 200 with Prometheus's text, in which the one
# request kestrano-query on Linux sent is counted, and another path 404.
# The master counts an answer once it is sent, so the scraper asks again
# until the answer is in, for a minute at most.
check_metrics() {
    local folder=$BUILD/results/metrics log master port metrics status=0
    rm -rf "$folder"
    mkdir -p "$folder"
    servers 10 >"$folder/servers.txt"
    log=$folder/master.log
    (unset WINEPATH && exec wine "$STAGE/kestrano-master.exe" --listen 127.0.0.1:0 --metrics 127.0.0.1:0 \
        "$(windows_path "$folder/servers.txt")") 2>"$log" &
    master=$!
    # It names its metrics address before it serves.
    if await 120 grep -q 'serving' "$log"; then
        port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\)\r$/\1/p' "$log")
        metrics=$(sed -n 's|.* metrics on \(http://127\.0\.0\.1:[0-9]*\)/metrics\r$|\1|p' "$log")
        "$LINUX_BUILD/tools/kestrano-query/kestrano-query" -q "127.0.0.1:$port" >"$folder/query.txt" || status=1
        python3 - "$metrics" >"$folder/scrape.txt" 2>&1 <<'EOF' || status=1
import re, sys, time, urllib.error, urllib.request
base = sys.argv[1]
http = urllib.request.build_opener(urllib.request.ProxyHandler({}))
deadline = time.monotonic() + 60
while True:
    with http.open(base + "/metrics", timeout=30) as reply:
        status, kind, text = reply.status, reply.headers["Content-Type"], reply.read().decode()
    figures = dict(re.findall(r"^(kestrano_master_\w+) (\S+)$", text, re.M))
    if figures.get("kestrano_master_answers_total") != "0" or time.monotonic() > deadline:
        break
    time.sleep(0.1)
print(text)
if status != 200 or not kind.startswith("text/plain; version=0.0.4"):
    sys.exit(f"/metrics: {status} {kind}")
for name in ("kestrano_master_requests_total", "kestrano_master_answers_total"):
    if figures.get(name) != "1":
        sys.exit(f"{name} is {figures.get(name)}, not 1")
try:
    http.open(base + "/elsewhere", timeout=30)
    sys.exit("/elsewhere was served")
except urllib.error.HTTPError as error:
    if error.code != 404:
        sys.exit(f"/elsewhere: {error.code}, not 404")
EOF
    else
        status=1
    fi
    kill -INT $master 2>/dev/null || status=1
    wait $master || status=1
    [ $status -eq 0 ] || tail -n 5 "$folder/scrape.txt" "$log" >&2
    count_results "kestrano-master.exe --metrics, scraped from Linux" $status $((status == 0)) $((status != 0))
}

# imported_dlls FILE...: the DLLs the files import, in lower case.
imported_dlls() {
    x86_64-w64-mingw32-objdump -p "$@" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u
}

# windows_text FILE: writes standard input to FILE with the line ends
# Windows' text editors expect.
windows_text() {
    sed 's/\r*$/\r/' >"$1"
}

# debian_package FILE: the Debian package that installed FILE.
debian_package() {
    dpkg -S "$1" | sed 's/[:,].*//'
}

# debian_copyright FILE: the copyright file of the Debian package that
# installed FILE.
debian_copyright() {
    echo "/usr/share/doc/$(debian_package "$1")/copyright"
}

# debian_source FILE: the source of the Debian package that installed FILE,
# as apt-get source takes it (NAME=VERSION).
debian_source() {
    dpkg-query -W -f='${source:Package}=${source:Version}' "$(debian_package "$1")"
}

# staged PATTERN...: the stage's files that match, as Windows names them,
# one a line, indented for a list.
staged() {
    local pattern
    for pattern; do
        (cd "$STAGE" && compgen -G "$pattern" || true)
    done | LC_ALL=C sort | tr '/' '\\' | sed 's/^/        /'
}

# Where the source of the staged Qt is and how it was built: the options and
# the toolchain are the recipe's own.
qt_source_note() {
    local version upstream title="The source of Qt in Kestrano $VERSION for Windows"
    version=$(qt_source_version)
    upstream=${version#*:}
    upstream=${upstream%-*}
    cat <<EOF
$title
${title//?/=}

Qt's DLLs here, listed in README.txt beside this file, are Qt $QT_VERSION,
built from Debian's qt6-base source package, version $version: Qt's
source with Debian's patches, as "apt-get source" unpacks it, and no
change of ours. After the build, their symbols were stripped
(x86_64-w64-mingw32-strip --strip-unneeded).

Getting the source
------------------

On Debian, with deb-src entries for the archive:

    apt-get source qt6-base=$version

Anywhere, from the snapshot the Debian archive keeps of every version:

    https://snapshot.debian.org/package/qt6-base/${version//+/%2B}/

There, take the .dsc file and the two tarballs it names, and unpack them
with "dpkg-source -x qt6-base_${version#*:}.dsc".

Building it
-----------

On Debian 12 (amd64), with qt6-base-dev $version (Qt's host tools),
g++-mingw-w64-x86-64-posix, cmake and ninja-build installed, in the
folder that holds qt6-base-$upstream:

    cmake -S qt6-base-$upstream -B build -G Ninja \\
        -DCMAKE_TOOLCHAIN_FILE=mingw-w64-x86_64.cmake \\
        -DCMAKE_INSTALL_PREFIX=/where/to/install \\
$(qt_configure_options | sed 's/^/        /; $!s/$/ \\/')
    cmake --build build
    cmake --install build

where mingw-w64-x86_64.cmake is this toolchain file:

$(sed 's/^./    &/' "$TOOLCHAIN")
EOF
}

# The index of LICENSES: which file covers which part of the stage, and
# where the source of the runtime is.
licenses_index() {
    local title="The licences in Kestrano $VERSION for Windows"
    cat <<EOF
$title
${title//?/=}

Kestrano.txt
    Kestrano itself (kestrano.exe, kestrano-query.exe, kestrano-master.exe):
    the MIT licence.

Qt\\
    Qt $QT_VERSION:
$(staged 'Qt6*.dll' 'platforms/*.dll' 'styles/*.dll')
    Passed on under the GNU LGPL version 3 (LGPL-3.txt, whose terms add to
    those of GPL-3.txt). copyright.txt, Debian's record of qt6-base, names
    every holder of rights in Qt and the licences of the code built into
    its DLLs (zlib, libpng, libjpeg, FreeType, HarfBuzz, PCRE2 and more).
    SOURCE.txt says where the source of this very Qt is and how it was built.

MinGW-w64\\
    The runtime of MinGW-w64's GCC:
$(staged 'libstdc++*.dll' 'libgcc*.dll')
    The GNU GPL version 3 (GPL-3.txt) with the GCC Runtime Library
    Exception, whose text is in GCC-runtime.txt, Debian's record of the
    compiler. Source: apt-get source $(debian_source "${MINGW_DLL_DIRS[0]}/libstdc++-6.dll")

    MinGW-w64's threads:
$(staged 'libwinpthread*.dll')
    and its start-up code, built into every .exe and .dll here:
    mingw-w64.txt, Debian's record of MinGW-w64 (MIT and BSD licences,
    mostly).
    Source: apt-get source $(debian_source "${MINGW_DLL_DIRS[1]}/libwinpthread-1.dll")

LiberationSans-OFL.txt
    Liberation Sans Bold, the font kestrano.exe carries: the SIL Open Font
    License 1.1.

libmicrohttpd\\
    libmicrohttpd, the HTTP server of kestrano-master.exe --metrics:
$(staged 'libmicrohttpd*.dll')
    The GNU LGPL version 2.1 or later (LGPL-2.1.txt). copyright.txt is
    Debian's record of libmicrohttpd. Built from Debian's source, with no
    change: apt-get source $(debian_source /usr/share/doc/libmicrohttpd12/copyright)
EOF
}

# Puts in STAGE the README for users, the sample list, and in LICENSES the
# licence of Kestrano and of all that the stage holds of others' work.
stage_notices() {
    local licenses=$STAGE/LICENSES
    sed "s/@VERSION@/$VERSION/" "$ROOT/data/README-windows.txt" | windows_text "$STAGE/README.txt"
    windows_text "$STAGE/servers.txt" <"$ROOT/data/servers.txt"
    mkdir -p "$licenses/Qt" "$licenses/MinGW-w64"
    licenses_index | windows_text "$licenses/README.txt"
    windows_text "$licenses/Kestrano.txt" <"$ROOT/LICENSE"
    windows_text "$licenses/Qt/copyright.txt" </usr/share/doc/libqt6core6/copyright
    windows_text "$licenses/Qt/LGPL-3.txt" </usr/share/common-licenses/LGPL-3
    windows_text "$licenses/Qt/GPL-3.txt" </usr/share/common-licenses/GPL-3
    qt_source_note | windows_text "$licenses/Qt/SOURCE.txt"
    windows_text "$licenses/MinGW-w64/GCC-runtime.txt" <"$(debian_copyright "${MINGW_DLL_DIRS[0]}/libstdc++-6.dll")"
    windows_text "$licenses/MinGW-w64/GPL-3.txt" </usr/share/common-licenses/GPL-3
    windows_text "$licenses/MinGW-w64/mingw-w64.txt" <"$(debian_copyright "${MINGW_DLL_DIRS[1]}/libwinpthread-1.dll")"
    windows_text "$licenses/LiberationSans-OFL.txt" <"$ROOT/app/fonts/OFL.txt"
    mkdir -p "$licenses/libmicrohttpd"
    windows_text "$licenses/libmicrohttpd/copyright.txt" </usr/share/doc/libmicrohttpd12/copyright
    windows_text "$licenses/libmicrohttpd/LGPL-2.1.txt" </usr/share/common-licenses/LGPL-2.1
}

# Puts the programs, Qt's and libmicrohttpd's DLLs, Qt's plugins and the
# MinGW runtime in STAGE, then checks that every DLL they import is there or
# is Windows' own.
stage() {
    local program dll staged missing=()
    rm -rf "$STAGE"
    mkdir -p "$STAGE/platforms" "$STAGE/styles"
    for program in "${PROGRAMS[@]}"; do
        cp "$BUILD/$program.exe" "$STAGE/"
    done
    cp "$QT"/bin/Qt6{Core,Gui,Widgets,Network}.dll "$MICROHTTPD"/bin/libmicrohttpd-*.dll "$STAGE/"
    cp "$QT/plugins/platforms/qwindows.dll" "$STAGE/platforms/"
    cp "$QT/plugins/styles/qwindowsvistastyle.dll" "$STAGE/styles/"
    cp "${MINGW_DLL_DIRS[0]}"/{libstdc++-6,libgcc_s_seh-1}.dll "${MINGW_DLL_DIRS[1]}/libwinpthread-1.dll" "$STAGE/"
    # Symbols are for debugging here, not for users: they are most of the DLLs' size.
    x86_64-w64-mingw32-strip "$STAGE"/*.exe
    x86_64-w64-mingw32-strip --strip-unneeded "$STAGE"/*.dll "$STAGE"/*/*.dll
    staged=$(find "$STAGE" -name '*.dll' -printf '%f\n' | tr 'A-Z' 'a-z')
    for dll in $(imported_dlls "$STAGE"/*.exe "$STAGE"/*.dll "$STAGE"/*/*.dll); do
        grep -q -x -F "$dll" <<<"$staged" && continue
        # API sets: names the Windows loader maps to its own DLLs.
        [[ $dll == api-ms-win-* || $dll == ext-ms-win-* ]] && continue
        # Wine also carries compilers' runtimes that a clean Windows lacks.
        [[ $dll == msvcp* || $dll == vcruntime* || $dll == libstdc++* || $dll == libgcc* ]] && missing+=("$dll") \
            && continue
        [ -e "$WINEPREFIX/drive_c/windows/system32/$dll" ] || missing+=("$dll")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "windows: the programs need DLLs that are neither staged nor Windows' own: ${missing[*]}" >&2
        return 1
    fi
    stage_notices
    rm -f "$ZIP"
    (cd "$BUILD" && zip -q -r -9 "$ZIP" "$(basename "$STAGE")")
    echo "$(basename "$ZIP"): $(du -k "$ZIP" | cut -f1) KiB"
}

# Builds the installer from the stage. Its uninstaller removes the files the
# stage lists, one by one.
make_installer() {
    local list=$BUILD/uninstall-list.nsh file
    : >"$list"
    (cd "$STAGE" && find . -type f | sed 's|^\./||' | sort) | while read -r file; do
        echo "Delete \"\$INSTDIR\\${file//\//\\}\"" >>"$list"
    done
    (cd "$STAGE" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r) | while read -r file; do
        echo "RMDir \"\$INSTDIR\\${file//\//\\}\"" >>"$list"
    done
    makensis -V2 -DVERSION="$VERSION" -DSTAGE="$STAGE" -DOUTFILE="$SETUP" -DUNINSTALL_LIST="$list" \
        "$ROOT/data/kestrano.nsi"
    echo "$(basename "$SETUP"): $(du -k "$SETUP" | cut -f1) KiB"
}

# lacking FOLDER FILE...: says which of the files FOLDER lacks; fails when
# it lacks any.
lacking() {
    local folder=$1 file missing=()
    shift
    for file; do
        [ -f "$folder/$file" ] || missing+=("$file")
    done
    [ ${#missing[@]} -eq 0 ] || { echo "windows: the zip lacks ${missing[*]}" >&2; return 1; }
}

# The zip holds what a user reads beside the programs: the README, the
# sample list, and the licences with where Qt's source is. The index of the
# licences names every DLL, every text has Windows' line ends, and
# kestrano-master.exe, unpacked from the zip, takes the sample list as it is.
check_zip() {
    local unpacked=$BUILD/results/unzipped folder status=0 dll unix_texts out
    folder=$unpacked/$(basename "$STAGE")
    rm -rf "$unpacked"
    unzip -q "$ZIP" -d "$unpacked"
    lacking "$folder" README.txt servers.txt LICENSES/README.txt LICENSES/Kestrano.txt LICENSES/LiberationSans-OFL.txt \
        LICENSES/Qt/SOURCE.txt LICENSES/Qt/copyright.txt LICENSES/Qt/LGPL-3.txt LICENSES/Qt/GPL-3.txt \
        LICENSES/MinGW-w64/GCC-runtime.txt LICENSES/MinGW-w64/GPL-3.txt LICENSES/MinGW-w64/mingw-w64.txt \
        LICENSES/libmicrohttpd/copyright.txt LICENSES/libmicrohttpd/LGPL-2.1.txt || status=1
    for dll in $(cd "$folder" && find . -name '*.dll' | sed 's|^\./||'); do
        grep -q -F "        ${dll//\//\\}"$'\r' "$folder/LICENSES/README.txt" 2>/dev/null \
            || { echo "windows: LICENSES/README.txt names no licence for $dll" >&2; status=1; }
    done
    unix_texts=$(find "$folder" -name '*.txt' -exec grep -l -v $'\r$' {} + || true)
    [ -z "$unix_texts" ] || { echo "windows: texts with Unix line ends: $unix_texts" >&2; status=1; }
    out=$( (unset WINEPATH && wine "$folder/kestrano-master.exe" --check "$(windows_path "$folder/servers.txt")") \
        2>&1) || status=1
    grep -q ': 300 servers' <<<"$out" || { echo "windows: kestrano-master.exe --check servers.txt: $out" >&2; status=1; }
    count_results "the zip: README.txt, servers.txt and LICENSES" $status $((status == 0)) $((status != 0))
}

# Installs and uninstalls silently under Wine, and checks that the files,
# the Start-menu entry and the uninstall entry arrive, and then leave.
check_installer() {
    local folder="$WINEPREFIX/drive_c/Program Files/Kestrano"
    local menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrano"
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrano' status=0 installed
    wine "$SETUP" /S && wineserver -w || status=1
    installed=$(cd "$folder" 2>/dev/null && find . -type f | sort) || true
    [ "$installed" = "$(cd "$STAGE" && { find . -type f; echo ./uninstall.exe; } | sort)" ] || status=1
    [ -f "$menu/Kestrano.lnk" ] || status=1
    wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$VERSION" || status=1
    [ $status -eq 0 ] || echo "windows: the installer left: $installed" >&2
    wine "$folder/uninstall.exe" /S && wineserver -w || status=1
    if [ -e "$folder" ] || [ -e "$menu" ] || wine reg query "$key" >/dev/null 2>&1; then
        echo "windows: the uninstaller left files, the menu entry or its key behind" >&2
        status=1
    fi
    count_results "the installer, installed and uninstalled with /S" $status $((status == 0)) $((status != 0))
}

# screenshot PNG COMMAND...: starts the window on an X server of its own and
# takes a picture of the screen once the window is shown.
screenshot() {
    local png=$1
    shift
    xvfb-run -a -s '-screen 0 1024x600x24' bash -c '
        "${@:2}" >/dev/null 2>&1 &
        xdotool search --sync --onlyvisible --name "^Kestrano" >/dev/null
        xdotool search --sync --onlyvisible --name "^Kestrano" getwindowgeometry >&2
        sleep 1 # the first paint follows the map
        xwd -root -silent | convert xwd:- "$1"
        kill $!' _ "$png" "$@"
}

# The window under Wine beside the window on Linux, for a person to compare.
compare_windows() {
    local linux=$BUILD/results/window-linux.png wine=$BUILD/results/window-wine.png
    screenshot "$linux" "$LINUX_BUILD/app/kestrano"
    end_wine
    (unset WINEPATH && screenshot "$wine" wine "$STAGE/kestrano.exe")
    convert "$linux" "$wine" +append "$BUILD/results/window-linux-and-wine.png"
    echo "screenshots: $BUILD/results/window-linux-and-wine.png (Linux left, Wine right)"
}

# Runs every suite that runs on Windows, and sums up.
run_suites() {
    local suite
    PASSED=0 FAILED=0
    mkdir -p "$BUILD/results"
    for suite in "${GOOGLETEST_SUITES[@]}"; do
        run_googletest_suite "$suite"
    done
    for suite in "${QT_SUITES[@]}"; do
        run_qt_suite "$suite"
    done
    check_programs_against_linux_master
    end_wine
    check_console_and_reload
    check_port_unreachable
    check_window_version
    check_metrics
    check_zip
    check_installer
}

install_missing "${WINDOWS_PACKAGES[@]}"
mkdir -p "$CACHE"
# libmicrohttpd for Windows is kept there too, named by the version of its
# source, which is known once the packages are in.
MICROHTTPD=$CACHE/libmicrohttpd-$(microhttpd_source_version)-mingw
MICROHTTPD_LOG=$MICROHTTPD.log
# One libmicrohttpd build at a time, as with Qt below.
exec 9>"$CACHE/libmicrohttpd.lock"
flock 9
SECONDS=0
build_microhttpd
MICROHTTPD_SECONDS=$SECONDS
exec 9>&-
# One Qt build at a time: a second run waits for the first one's Qt.
exec 9>"$CACHE/qt.lock"
flock 9
SECONDS=0
build_qt
QT_SECONDS=$SECONDS
exec 9>&-
mkdir -p "$BUILD"
SECONDS=0
build_googletest
echo "== the programs and the suites, for Windows"
build_programs
build_linux_programs
prepare_wine
echo "== the zip and the installer"
stage
make_installer
BUILD_SECONDS=$SECONDS
echo "== the suites under Wine"
SECONDS=0
run_suites
echo "$PASSED passed, $FAILED failed"
SUITES_SECONDS=$SECONDS
compare_windows
echo "took: libmicrohttpd ${MICROHTTPD_SECONDS} s, Qt ${QT_SECONDS} s, the programs, suites, zip and installer ${BUILD_SECONDS} s, the suites under Wine ${SUITES_SECONDS} s"
[ "$FAILED" -eq 0 ]
