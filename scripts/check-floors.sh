#!/usr/bin/env bash
# Checks the floors of docs/ARCHITECTURE.md: a source folder includes
# headers of its own folder and of the folders below it, never of a folder
# above it, except the ties that the Floors section lists, each on a line
#   - `FILE` → `HEADER`: reason
# The floors, bottom first, are the order of FLOORS below. Prints every
# include that breaks them and fails when there is one; with -v also prints
# the includes between folders, counted per pair.
#
#   scripts/check-floors.sh --libs LIB...
# checks the built per-folder libraries instead, given in the order of
# FLOORS: no library may need a symbol that only a library above it
# defines (a call that reaches up without an include).
set -euo pipefail
cd "$(dirname "$0")/.."

FLOORS=(core archive instruments input output synth tracker app)

if [ "${1:-}" = "--libs" ]; then
    shift
    if [ "$#" -ne "${#FLOORS[@]}" ]; then
        echo "check-floors: --libs takes the ${#FLOORS[@]} libraries of ${FLOORS[*]}, in that order" >&2
        exit 2
    fi
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    floor=0
    for lib in "$@"; do
        # nm -A: "LIB:OBJECT:ADDRESS TYPE SYMBOL", or "LIB:OBJECT: U SYMBOL".
        nm -A -g --defined-only "$lib" | awk -v f="$floor" 'NF == 3 && $2 != "U" {print $3, f}' >>"$tmp/defined"
        nm -A -g --undefined-only "$lib" | awk -v f="$floor" 'NF == 3 && $2 == "U" {print $3, f, $1}' >>"$tmp/needed"
        floor=$((floor + 1))
    done
    # The lowest floor that defines each symbol (inline code may be defined
    # on several).
    sort -k1,1 -k2,2n "$tmp/defined" | awk '!seen[$1]++' >"$tmp/lowest"
    awk -v names="${FLOORS[*]}" 'BEGIN {split(names, n, " ")}
        NR == FNR {low[$1] = $2; next}
        ($1 in low) && low[$1] > $2 {
            obj = $3; sub(/^.*\.a:/, "", obj); sub(/:$/, "", obj)
            print n[$2 + 1] "/ " obj " needs " $1 ", defined only on " n[low[$1] + 1] "/"
        }' "$tmp/lowest" "$tmp/needed" | sort -u >"$tmp/bad"
    if [ -s "$tmp/bad" ]; then
        c++filt <"$tmp/bad" >&2 || cat "$tmp/bad" >&2
        echo "check-floors: calls reach up to a higher floor (docs/ARCHITECTURE.md, Floors)" >&2
        exit 1
    fi
    echo "check-floors: no library needs a floor above it"
    exit 0
fi

verbose=0
[ "${1:-}" = "-v" ] && verbose=1

declare -A rank=()
for i in "${!FLOORS[@]}"; do rank[${FLOORS[$i]}]=$i; done

# The allowed ties, as "FILE HEADER" pairs, from the architecture document.
declare -A tie=()
while IFS= read -r line; do
    file=$(sed -E 's/^- `([^`]+)` → `([^`]+)`.*/\1/' <<<"$line")
    header=$(sed -E 's/^- `([^`]+)` → `([^`]+)`.*/\2/' <<<"$line")
    tie["$file $header"]=1
done < <(grep -E '^- `[^`]+` → `[^`]+`:' docs/ARCHITECTURE.md || true)
if [ "${#tie[@]}" -gt 6 ]; then
    echo "check-floors: docs/ARCHITECTURE.md lists ${#tie[@]} ties; at most 6 are allowed" >&2
    exit 1
fi

bad=0
declare -A pairs=()
declare -A used_tie=()
while IFS= read -r -d '' src; do
    from=${src%%/*}
    while IFS= read -r inc; do
        # A quoted include names a header by its path from the top folder.
        if [[ "$inc" == *..* || "$inc" != */* ]]; then
            echo "$src: #include \"$inc\": name headers by their path from the top folder" >&2
            bad=1
            continue
        fi
        to=${inc%%/*}
        if [ -z "${rank[$to]+x}" ]; then
            echo "$src: #include \"$inc\": not a header of a source folder" >&2
            bad=1
            continue
        fi
        [ "$to" = "$from" ] && continue
        pairs["$from -> $to"]=$(( ${pairs["$from -> $to"]:-0} + 1 ))
        if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
            if [ -n "${tie["$src $inc"]+x}" ]; then
                used_tie["$src $inc"]=1
            else
                echo "$src: #include \"$inc\": $to/ stands above $from/" >&2
                bad=1
            fi
        fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$src")
    # Angle brackets must not reach the source folders either.
    if grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<('"$(IFS='|'; echo "${FLOORS[*]}")"')/' "$src"; then
        echo "$src: a source folder's header included with angle brackets" >&2
        bad=1
    fi
done < <(find "${FLOORS[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

# A tie that no longer exists must leave the list, so that the list stays true.
for t in "${!tie[@]}"; do
    if [ -z "${used_tie[$t]+x}" ]; then
        echo "check-floors: the tie \`${t% *}\` → \`${t#* }\` of docs/ARCHITECTURE.md is not in the code" >&2
        bad=1
    fi
done

if [ "$verbose" = 1 ]; then
    for p in "${!pairs[@]}"; do echo "${pairs[$p]} $p"; done | sort -k2
fi
if [ "$bad" != 0 ]; then
    echo "check-floors: includes break the floors (docs/ARCHITECTURE.md, Floors)" >&2
    exit 1
fi
echo "check-floors: ${#FLOORS[@]} floors hold (${#used_tie[@]} listed ties)"
