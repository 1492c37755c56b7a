#!/usr/bin/env bash
# Collects the program's own texts (Tr, TrN, TrMark; see core/io/Translate.h) from the
# code into a gettext template: po/extract.sh [OUTPUT.pot] (default po/meridiax.pot).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$top/po/meridiax.pot}")
cd "$top"
find app cli core formats \( -name '*.cpp' -o -name '*.h' \) -print | LC_ALL=C sort |
  xgettext --files-from=- --output="$out" --language=C++ --from-code=UTF-8 \
    --keyword --keyword=Tr --keyword=TrN:1,2 --keyword=TrMark \
    --flag=Tr:1:c-format --flag=TrN:1:c-format --flag=TrN:2:c-format --flag=TrFormat:1:c-format \
    --add-comments=TRANSLATORS: --sort-by-file --add-location=file \
    --package-name=meridiax --msgid-bugs-address="meridiax" --copyright-holder="the Meridiax developers"
