#!/usr/bin/env bash
# One clang-format style for every C++ file git knows about (or, outside git, every one found).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-check}

# One formatter version for everybody: another major version lays the same code out differently.
formatter=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1 && "$candidate" --version | grep -qE 'version 14\.'; then
        formatter=$candidate
        break
    fi
done
if [ -z "$formatter" ]; then
    found=$(command -v clang-format >/dev/null 2>&1 && clang-format --version || echo "nenhum")
    echo "format: é preciso o clang-format 14 (encontrado: $found). Instale o pacote clang-format-14." >&2
    exit 2
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
[ ${#existing[@]} -eq 0 ] && exit 0
if [ "$mode" = fix ]; then
    "$formatter" -i "${existing[@]}"
else
    "$formatter" --dry-run --Werror "${existing[@]}"
    echo "clang-format: ${#existing[@]} arquivos conferidos."
fi
