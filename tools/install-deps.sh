#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing when all are there.
# Safe to run again and again; `make run` and `make test` call it first. Every program is an
# x86-64 executable, so only packages of the host architecture are needed. lighttpd serves the
# CGI programs in their server tests (run as a child of the test, never as a service); tmux
# gives the console a real terminal in its tests (a private server per test). The language
# programs link libmecab; mecab-utils and mecab-ipadic give the dictionary compiler and the
# dictionary source the build turns into its Shift JIS dictionary. The ODBC tests reach SQLite
# through unixODBC and the SQLite driver, with ini files of their own. less is the pager
# help/0 falls back to, which a terminal test runs. ccache keeps compiled objects between runs
# (in the home folder), for every tree and every clone of the same sources.
set -euo pipefail

PACKAGES=(make cmake g++ ccache googletest python3 lighttpd libonig-dev tmux less
          libmecab-dev mecab mecab-utils mecab-ipadic
          unixodbc-dev odbcinst libsqliteodbc sqlite3)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
