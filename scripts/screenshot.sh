#!/usr/bin/env bash
# Refreshes the pictures in docs/: the main window with a job, each dialog, the progress
# window and the message boxes, on a virtual display (Xvfb) under openbox, from the
# sample data: scripts/screenshot.sh <build folder> <docs folder>
# Needs xvfb, openbox, xdotool and imagemagick (scripts/install-deps.sh lists them) and
# the build's mx_screenshots (make screenshot builds it).
set -euo pipefail
build="${1:?usage: screenshot.sh <build folder> <docs folder>}"
docs="${2:?usage: screenshot.sh <build folder> <docs folder>}"
for tool in xvfb-run import openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
bin="$(cd "$build" && pwd)/mx_screenshots"
[ -x "$bin" ] || { echo "screenshot: $bin is not built (cmake --build $build --target mx_screenshots)" >&2; exit 1; }
mkdir -p "$docs"
docs="$(cd "$docs" && pwd)"
# A home of its own, with a copy of the sample data: the user's settings stay as they are
# and the pictures show no path of this checkout. German texts of GTK's own buttons, as
# on a German desktop.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp -r "$(dirname "$0")/../samples" "$scratch/Beispiele"
samples="$scratch/Beispiele"
cat > "$scratch/shoot.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
status=0
"$@" || status=$?
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
exit "$status"
INNER
chmod +x "$scratch/shoot.sh"
HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 \
  xvfb-run -a -s "-screen 0 1280x1024x24" "$scratch/shoot.sh" "$bin" "$docs" "$samples"
