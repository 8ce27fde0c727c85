#!/usr/bin/env bash
# Counts the fused multiply-add instructions in objects: count-fused.sh
# OBJDUMP OBJECT... prints the count; with --check it fails on any and names
# them. x86-64 spells them vfmadd…/vfmsub…/vfnmadd…/vfnmsub…/vfmaddsub…/
# vfmsubadd…, arm64 fmla/fmls/fmadd/fmsub/fnmadd/fnmsub.
set -euo pipefail
check=0
if [ "$1" = --check ]; then check=1; shift; fi
objdump="$1"
shift
fused='\b(vfn?m(add|sub)[0-9a-z]*|vfm(addsub|subadd)[0-9a-z]*|fml[as]|fn?m(add|sub))\b'
count=0
for object in "$@"; do
    found=$("$objdump" -d --no-show-raw-insn "$object" | grep -E "$fused" || true)
    [ -z "$found" ] && continue
    count=$((count + $(printf '%s\n' "$found" | wc -l)))
    [ "$check" -eq 1 ] && { echo "$(basename "$object"):"; printf '%s\n' "$found" | head -n 5; }
done
if [ "$check" -eq 1 ]; then
    [ "$count" -eq 0 ] || { echo "FAIL: $count fused multiply-add instructions"; exit 1; }
    echo "PASS: no fused multiply-add in $# objects"
else
    echo "$count"
fi
