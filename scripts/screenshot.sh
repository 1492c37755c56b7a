#!/usr/bin/env bash
# Starts the desktop program on a virtual display (Xvfb), waits for its main window and
# saves a PNG of that window: scripts/screenshot.sh <meridiax binary> <output.png>
# Needs xvfb (Xvfb, xvfb-run) and imagemagick (import); scripts/install-deps.sh lists them.
set -euo pipefail
bin="${1:?usage: screenshot.sh <meridiax binary> <output.png>}"
out="${2:?usage: screenshot.sh <meridiax binary> <output.png>}"
for tool in xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "screenshot: $bin is not built" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"

# A settings folder of its own: the picture shows the first start, and the user's
# settings stay as they are.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cat > "$scratch/shoot.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
bin="$1"; out="$2"
"$bin" &
pid=$!
# Wait (up to 20 s) until the main window is mapped and laid out.
for _ in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Meridiax"'; then break; fi
  sleep 0.2
done
sleep 1.5
status=0
info="$(xwininfo -name Meridiax 2>/dev/null || true)"
x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
w=$(sed -n 's/.*Width: *//p' <<<"$info")
h=$(sed -n 's/.*Height: *//p' <<<"$info")
if [ -z "$w" ] || [ -z "$h" ]; then
  echo "screenshot: the main window did not appear" >&2
  status=1
else
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out" || status=$?
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
exit "$status"
INNER
chmod +x "$scratch/shoot.sh"

HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" \
  xvfb-run -a -s "-screen 0 1024x768x24" "$scratch/shoot.sh" "$bin" "$out"
echo "screenshot: $out"
