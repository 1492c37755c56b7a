#!/usr/bin/env bash
# Writes the manual page of the batch program from its own --help (help2man), with the
# help of its two subcommands and a few examples: make-manpage.sh <meridiax-cli> <out.1.gz>
set -euo pipefail
bin="${1:?usage: make-manpage.sh <meridiax-cli> <out.1.gz>}"
out="${2:?usage: make-manpage.sh <meridiax-cli> <out.1.gz>}"
command -v help2man >/dev/null || { echo "make-manpage: help2man is missing (run scripts/install-deps.sh)" >&2; exit 1; }
# The page is written in English, whatever the language of the build's shell.
export LC_ALL=C.UTF-8 LANGUAGE=
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Every help text ends with the same two paragraphs, on replaced targets and the exit
# status: the page says them once, under FILES and EXIT STATUS. This leaves them out, and
# the blank lines before them.
cat > "$work/no-footer.awk" <<'AWK'
/^Existing targets are replaced, as cp does/ || /^Exit status: / { held = ""; next }
/^$/ { held = held "\n"; next }
{ printf "%s", held; held = ""; print }
AWK
# help2man reads the main help through this wrapper, without the two paragraphs.
mkdir "$work/bin"
cat > "$work/bin/meridiax-cli" <<WRAP
#!/usr/bin/env bash
set -o pipefail
if [ "\$*" = "--help" ]; then "$bin" --help | awk -f "$work/no-footer.awk"; else exec "$bin" "\$@"; fi
WRAP
chmod +x "$work/bin/meridiax-cli"

# Help text as roff: kept as printed, a leading dot or quote made harmless.
verbatim() { printf '.nf\n'; sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; printf '.fi\n'; }

{
  printf '[NAME]\nmeridiax-cli \\- move Gauss\\-Kr\\[:u]ger coordinates in survey, GIS and CAD files to the neighbouring meridian strip and to and from ETRS89/UTM\n'
  printf '[SUBCOMMANDS]\n'
  for sub in probe transform grids "report merge"; do
    printf '.SS %s\n' "$sub"
    "$bin" $sub --help | awk -f "$work/no-footer.awk" | verbatim  # "report merge" is two words
  done
  cat <<'INC'
[EXAMPLES]
.TP
.B meridiax-cli probe plan.dxf
prints the strip of the drawing's first coordinate, for example 3 (utm32 for a drawing in
ETRS89/UTM zone 32).
.TP
.B meridiax-cli transform \-\-to utm32 plan.dxf plan_UTM32.dxf
moves the drawing from its Gauss\-Kr\[:u]ger strip to ETRS89/UTM zone 32 through the finest
installed datum shift grid that covers every point of it (a state's grid before BeTA2007; the
run names the grid it used);
.B \-\-to 3
moves a UTM drawing back to strip 3.
.TP
.B meridiax-cli transform \-\-to 4 plan.dxf plan_S4.dxf
moves the drawing from strip 3 to strip 4.
.TP
.B meridiax-cli transform \-\-to 4 brunnen.dbf brunnen_S4.dbf
moves a dBase table; without \-\-rechts\-field and \-\-hoch\-field the fields named like
coordinates (RW and HW, RECHTS and HOCH, X and Y, EAST and NORTH, ...) are taken, and the
program says which.
.TP
.B meridiax-cli transform \-\-to 4 \-\-output\-dir strip4 *.shp
moves every shapefile, with its table, into the folder strip4.
.TP
.B meridiax-cli transform \-\-to utm32 \-\-output\-dir utm archiv
moves a whole folder tree to ETRS89/UTM zone 32 into utm, the tree kept and every file with its
companions; utm/meridiax\-report.csv lists every file with its result and checksums.
.TP
.B meridiax-cli transform \-\-to utm32 \-\-resume \-\-output\-dir utm archiv
goes on with an interrupted migration: what the report lists as done, unchanged, is skipped.
.TP
.B parallel meridiax-cli transform \-q \-\-to utm32 \-\-shard {}/2 \-\-output\-dir utm archiv ::: 1 2
moves the archive as two shares (on two machines with \-\-sshlogin);
.B meridiax-cli report merge utm/meridiax\-report.csv utm/meridiax\-report\-*\-of\-2.csv
merges their reports.
.TP
.B meridiax-cli transform \-\-from\-system 42/83 \-\-to utm33 punkte.dbf punkte_utm.dbf
moves a table of 42/83 (Krassowsky) strip 4 coordinates to ETRS89/UTM zone 33 by EPSG's
Helmert transformation 1775; the numbers of DHDN, 42/83, RD/83 and PD/83 strips look
alike, so the system is named. A file that names its system itself (a .prj, GeoTIFF keys, a
drawing's GEODATA) is moved in it without \-\-from\-system;
.B meridiax-cli probe
says which system it names and where.
.TP
.B meridiax-cli grids
lists the datum shift grids installed, the system each shifts from and the area it covers.
[EXIT STATUS]
0 when every file is done or skipped on purpose (unchanged since the report of \-\-resume, moved
with its main file, or of no file type of the program); 1 when a file failed or needs a choice;
2 for a mistake of the call; 130 when interrupted.
[FILES]
An existing target is replaced without asking, as by
.BR cp (1);
.B \-n
(\-\-no\-clobber) refuses to replace it.
[SEE ALSO]
The desktop program
.BR meridiax ,
started from the desktop's menu.
INC
} > "$work/include.h2m"

help2man --no-info --no-discard-stderr --section 1 --include "$work/include.h2m" \
  --output "$work/meridiax-cli.1" "$work/bin/meridiax-cli"
gzip -9n -c "$work/meridiax-cli.1" > "$out"
