#!/usr/bin/env bash
# InstallerTest.sh WINE PREFIX SETUP ZIP VERSION: installs and uninstalls
# silently under Wine (in the Wine prefix PREFIX), and checks that the zip's
# files, the uninstaller, the Start-menu entry and the uninstall entry
# arrive, and then leave.
set -euo pipefail
WINE=$1 prefix=$2 SETUP=$3 ZIP=$4 VERSION=$5
folder="$prefix/drive_c/Program Files/Kestrano"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrano"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrano'
status=0

"$WINE" "$SETUP" /S
installed=$(cd "$folder" && find . -type f | sort)
expected=$( { unzip -Z1 "$ZIP" | grep -v '/$' | sed 's|^[^/]*/|./|'; echo ./uninstall.exe; } | sort)
[ "$installed" = "$expected" ] || { diff <(echo "$expected") <(echo "$installed") >&2; status=1; }
[ -f "$menu/Kestrano.lnk" ] || { echo "no Start-menu entry" >&2; status=1; }
"$WINE" reg query "$key" /v DisplayVersion | grep -q "$VERSION" || { echo "no uninstall entry" >&2; status=1; }

# The uninstaller runs a copy of itself, which removes the folder after the
# uninstaller started has ended.
"$WINE" "$folder/uninstall.exe" /S
deadline=$((SECONDS + 60))
while [ -e "$folder" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.1
done
if [ -e "$folder" ] || [ -e "$menu" ] || "$WINE" reg query "$key" >/dev/null 2>&1; then
    echo "the uninstaller left files, the menu entry or its key behind" >&2
    status=1
fi
exit $status
