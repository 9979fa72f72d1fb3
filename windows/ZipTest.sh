#!/usr/bin/env bash
# ZipTest.sh WINE ZIP: the zip holds what a user reads beside the programs:
# the README, the sample list, and the licences with where Qt's source is.
# The index of the licences names every DLL, every text has Windows' line
# ends, and kestrano-master.exe, unpacked from the zip, takes the sample
# list as it is.
set -euo pipefail
WINE=$1
ZIP=$2
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$ZIP" -d "$unpacked"
folder=$unpacked/$(basename "$ZIP" .zip)
status=0

for file in README.txt servers.txt LICENSES/README.txt LICENSES/Kestrano.txt LICENSES/LiberationSans-OFL.txt \
    LICENSES/Qt/SOURCE.txt LICENSES/Qt/copyright.txt LICENSES/Qt/LGPL-3.txt LICENSES/Qt/GPL-3.txt \
    LICENSES/MinGW-w64/GCC-runtime.txt LICENSES/MinGW-w64/GPL-3.txt LICENSES/MinGW-w64/mingw-w64.txt \
    LICENSES/libmicrohttpd/copyright.txt LICENSES/libmicrohttpd/LGPL-2.1.txt; do
    [ -f "$folder/$file" ] || { echo "the zip lacks $file" >&2; status=1; }
done
for dll in $(cd "$folder" && find . -name '*.dll' | sed 's|^\./||'); do
    grep -q -F "        ${dll//\//\\}"$'\r' "$folder/LICENSES/README.txt" 2>/dev/null \
        || { echo "LICENSES/README.txt names no licence for $dll" >&2; status=1; }
done
unix_texts=$(find "$folder" -name '*.txt' -exec grep -l -v $'\r$' {} + || true)
[ -z "$unix_texts" ] || { echo "texts with Unix line ends: $unix_texts" >&2; status=1; }
out=$(cd "$folder" && WINEPATH= "$WINE" kestrano-master.exe --check servers.txt 2>&1) || status=1
grep -q ': 300 servers' <<<"$out" || { echo "kestrano-master.exe --check servers.txt: $out" >&2; status=1; }
exit $status
