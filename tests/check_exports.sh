#!/usr/bin/env bash
# Fails when the shared library given exports a defined dynamic symbol outside Kol::DataModel.
# Type information, virtual tables and thunks of the library's own types belong to it.
set -euo pipefail

library=${1:?usage: check_exports.sh <libKol.DataModel.so>}
listing=$(nm -DC --defined-only "$library")

own='^(Kol::DataModel::'
own+='|typeinfo for Kol::DataModel::|typeinfo name for Kol::DataModel::'
own+='|vtable for Kol::DataModel::|VTT for Kol::DataModel::|construction vtable for .*-in-Kol::DataModel::'
own+='|(non-)?virtual thunk to Kol::DataModel::|covariant return thunk to Kol::DataModel::'
own+='|guard variable for Kol::DataModel::)'

# nm prints "address type name"; the name may hold spaces.
names=$(printf '%s\n' "$listing" | cut -d' ' -f3-)
foreign=$(printf '%s\n' "$names" | grep -Ev "$own" || true)

if ! printf '%s\n' "$names" | grep -qx 'Kol::DataModel::Init()'; then
  echo "check_exports: Kol::DataModel::Init() is not exported from $library" >&2
  exit 1
fi
if [ -n "$foreign" ]; then
  echo "check_exports: $library exports symbols outside Kol::DataModel:" >&2
  printf '  %s\n' "$foreign" >&2
  exit 1
fi
echo "check_exports: $(printf '%s\n' "$names" | wc -l) symbols, all in Kol::DataModel"
