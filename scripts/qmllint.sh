#!/usr/bin/env bash
# Runs qmllint over every QML document of the project.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
qmllint_bin=/usr/lib/qt5/bin/qmllint
mapfile -t files < <(cd "$root" && git ls-files '*.qml' 2>/dev/null || find . -name '*.qml' -not -path './build*')
if [ ${#files[@]} -eq 0 ]; then
  echo "qmllint: no QML documents"
  exit 0
fi
cd "$root"
"$qmllint_bin" "${files[@]}"
echo "qmllint: ${#files[@]} documents clean"
