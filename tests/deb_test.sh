#!/usr/bin/env bash
# Checks a built orvane-cli package the way a user meets it:
#
#   tests/deb_test.sh build-deb/orvane-cli_<version>_<arch>.deb
#
# It reads the package's control data and file list, installs it on this
# machine with apt, runs the installed orvane, reads a manual page with man,
# completes in a real bash through the installed completion file, and
# removes the package again (also when a check fails). Needs root or sudo.
# Ends with "<n> passed, <n> failed" and a non-zero status on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

if (($# != 1)) || [[ ! -f $1 ]]; then
  echo "usage: tests/deb_test.sh PACKAGE.deb" >&2
  exit 2
fi
deb=$(realpath "$1")
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=300 "$@"; }

passed=0 failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; shift; [[ $# -gt 0 ]] && printf '  %s\n' "$@"; failed=$((failed + 1)); }
# check NAME COMMAND...: passes when the command succeeds.
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }
# contains NAME TEXT EXPECTED: passes when TEXT holds EXPECTED.
contains() {
  if [[ $2 == *"$3"* ]]; then pass "$1"; else fail "$1" "expected to find: $3" "in: ${2:0:2000}"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

# ---- the package as a file ------------------------------------------------------------

info=$(dpkg-deb -I "$deb")
contains "package name" "$info" "Package: orvane-cli"
contains "version follows the changelog" "$info" "Version: $version"
contains "architecture" "$info" "Architecture: $arch"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4 libssl3 libstdc++6; do
  contains "depends on $lib (computed from the binary)" "$depends" "$lib"
done
# yaml-cpp is linked from its static archive: no dependency, and its
# licence travels in the copyright file.
check "no dependency on the built-in yaml-cpp" test "${depends/libyaml-cpp/}" == "$depends"
contains "copyright names the built-in yaml-cpp" \
  "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/orvane-cli/copyright)" \
  "contains yaml-cpp, linked from the static"

files=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')
expected_files=(
  "-rwxr-xr-x root/root ./usr/bin/orvane"
  "-rw-r--r-- root/root ./usr/share/man/man1/orvane.1.gz"
  "-rw-r--r-- root/root ./usr/share/man/man1/orvane-router-list.1.gz"
  "-rw-r--r-- root/root ./usr/share/man/man1/orvane-peering-request-approve.1.gz"
  "-rw-r--r-- root/root ./usr/share/bash-completion/completions/orvane"
  "-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_orvane"
  "-rw-r--r-- root/root ./usr/share/fish/vendor_completions.d/orvane.fish"
  "-rw-r--r-- root/root ./usr/share/doc/orvane-cli/copyright"
  "-rw-r--r-- root/root ./usr/share/doc/orvane-cli/changelog.gz"
)
for line in "${expected_files[@]}"; do
  if grep -qxF -- "$line" <<<"$files"; then pass "holds ${line##* }"; else fail "holds ${line##* }" "$files"; fi
done
unexpected=$(grep -E 'orvane-devserver|orvane-gen-manpages|_test|orvane-help\.1|__complete|\.1$' <<<"$files")
if [[ -z $unexpected ]]; then pass "nothing else of the build: no server, tools, tests, help or raw pages"; else fail "unexpected files" "$unexpected"; fi

# ---- installed ------------------------------------------------------------------------

if dpkg-query -W -f='${Status}' orvane-cli 2>/dev/null | grep -q "install ok installed"; then
  fail "orvane-cli is already installed on this machine; remove it first (the test installs and removes it)"
  finish
  exit 1
fi
installed=false
remove_package() {
  if $installed; then apt_get purge orvane-cli >/dev/null 2>&1; fi
}
trap remove_package EXIT

if apt_get install --no-install-recommends "$deb" >/tmp/orvane-deb-test.$$ 2>&1; then
  installed=true
  pass "apt installs the package"
else
  fail "apt installs the package" "$(cat /tmp/orvane-deb-test.$$)"
fi
rm -f /tmp/orvane-deb-test.$$

if $installed; then
  home=$(mktemp -d)
  in_home() { env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }

  contains "installed orvane prints the package's version" "$(in_home orvane version 2>&1)" "version $version"
  contains "dpkg knows the installed version" "$(dpkg-query -W -f='${Version}' orvane-cli)" "$version"

  page=$(in_home env MANPAGER=cat MANWIDTH=100 man -l /usr/share/man/man1/orvane-router-list.1.gz 2>&1)
  contains "man -l renders orvane-router-list(1): name" "$page" "orvane-router-list - List routers in the active org"
  contains "man -l renders orvane-router-list(1): synopsis" "$page" "SYNOPSIS"
  contains "man -l renders orvane-router-list(1): usage line" "$page" "orvane router list [flags]"
  contains "man finds the page by name" "$(in_home man -w orvane-router-list 2>&1)" \
    "/usr/share/man/man1/orvane-router-list.1.gz"

  # bash-completion loads the installed file on first use, as an interactive
  # shell does on the first Tab after "orvane".
  bash_out=$(in_home bash --norc --noprofile -c '
      source /usr/share/bash-completion/bash_completion
      complete -p orvane >/dev/null 2>&1 && echo "loaded too early"
      __load_completion orvane || echo "nothing to load"
      hook=$(complete -p orvane) fn=${hook##*-F } fn=${fn%% *}
      COMP_WORDS=(orvane ro) COMP_CWORD=1 COMP_LINE="orvane ro" COMP_POINT=9
      COMPREPLY=()
      "$fn" orvane ro orvane
      printf "<%s>\n" "${COMPREPLY[@]}"' 2>&1)
  if [[ $bash_out == "<router>" ]]; then
    pass "bash completes 'orvane ro' to router through the installed file"
  else
    fail "bash completes 'orvane ro' to router through the installed file" "$bash_out"
  fi
  zsh_out=$(in_home zsh -f -c 'autoload -U compinit && compinit -u -d "$HOME/.zcompdump" && print -r -- $_comps[orvane]' 2>&1)
  contains "zsh finds _orvane in its vendor completions" "$zsh_out" "_orvane"
  fish_out=$(in_home fish -c 'complete -C "orvane ro"' 2>&1)
  contains "fish finds orvane.fish in its vendor completions" "$fish_out" "router"
  rm -rf "$home"

  if apt_get purge orvane-cli >/dev/null 2>&1; then
    installed=false
    pass "apt removes the package"
  else
    fail "apt removes the package"
  fi
  status=$(dpkg-query -W -f='${Status}' orvane-cli 2>/dev/null)
  if [[ -z $status || $status == *not-installed* ]]; then pass "dpkg no longer knows the package"; else fail "dpkg still knows the package" "$status"; fi
  left=$(ls -d /usr/bin/orvane /usr/share/man/man1/orvane*.1.gz /usr/share/doc/orvane-cli \
    /usr/share/bash-completion/completions/orvane /usr/share/zsh/vendor-completions/_orvane \
    /usr/share/fish/vendor_completions.d/orvane.fish 2>/dev/null)
  if [[ -z $left ]]; then pass "no file left behind"; else fail "files left behind" "$left"; fi
fi

finish
