#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build (OpenSSL 3,
# zlib, libpng, libdeflate, brotli, fmt, GoogleTest) for x86_64-w64-mingw32
# from Debian's source packages, and copies the header-only nlohmann-json
# into the same prefix. Static libraries only. The WebView2 SDK comes from
# its NuGet package, restored with the dotnet client (pinned, checksummed)
# into <build-folder>/prefix/webview2; without dotnet the build goes on
# without the web-view host.
#
#   scripts/windows-deps.sh [cache-folder]
#
# The cache folder (default: velkaro-build/windows-deps in the user's cache folder)
# lies outside the clone, so other clones and later runs on this machine
# reuse it. Each recipe (this script and the toolchain file) has a prefix of
# its own there, <cache-folder>/<recipe>/prefix, reused while its stamp
# matches; the clone's build/windows-deps/prefix, which the presets name, is
# a link to it. An empty cache only means building again.
# VELKARO_WINDOWS_DEPS_REBUILD=1 fetches the newest sources and rebuilds all.
# Source packages are fetched with a private apt state under the cache
# folder, so the system's own apt configuration is left as it is.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${1:-${XDG_CACHE_HOME:-$HOME/.cache}/velkaro-build/windows-deps}"
WORK="$(mkdir -p "$CACHE" && cd "$CACHE" && pwd)"
HOST=x86_64-w64-mingw32
JOBS="$(nproc)"
SOURCE_PACKAGES=(openssl zlib libpng1.6 libdeflate brotli fmtlib)
WEBVIEW2_VERSION=1.0.4314.35
WEBVIEW2_SHA256=90778deb1b77e36292828b4b5833c9255c27533f40e0ddd55891ae718944edc4

log() { printf '[windows-deps] %s\n' "$*"; }
trap 'echo "[windows-deps] failed at line $LINENO" >&2' ERR

# The stamp names the recipe (this script and the toolchain file); the
# versions of what was built follow it.
recipe="$(cat "${BASH_SOURCE[0]}" "$ROOT/cmake/toolchain-mingw-w64.cmake" | sha256sum | cut -d' ' -f1)"
PREFIX="$WORK/${recipe:0:16}/prefix"
STAMP="$PREFIX/velkaro-deps.stamp"
# Runs of other clones share the cache: one at a time.
exec 9>"$WORK/lock"
flock 9
link_prefix() {
    local link="$ROOT/build/windows-deps/prefix"
    mkdir -p "$(dirname "$link")"
    # A clone that built its libraries in place before has a folder there.
    [[ -L "$link" || ! -e "$link" ]] || rm -rf "$link"
    ln -sfn "$PREFIX" "$link"
}
# A machine that gained the dotnet client since the last run restores the SDK.
sdk_settled() { [[ -f "$PREFIX/stamps/webview2" ]] || ! command -v dotnet >/dev/null; }
if [[ "${VELKARO_WINDOWS_DEPS_REBUILD:-0}" != 1 && -f "$STAMP" ]] && head -n1 "$STAMP" | grep -qx "recipe $recipe" &&
    sdk_settled; then
    log "reusing $PREFIX"
    tail -n +2 "$STAMP" | sed 's/^/[windows-deps]   /'
    link_prefix
    exit 0
fi

# --- tools -------------------------------------------------------------------
need=()
command -v "$HOST-g++-posix" >/dev/null || need+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix)
command -v "$HOST-windres" >/dev/null || need+=(binutils-mingw-w64-x86-64)
command -v wine >/dev/null || need+=(wine wine64)
command -v dpkg-source >/dev/null || need+=(dpkg-dev)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v make >/dev/null || need+=(make)
command -v perl >/dev/null || need+=(perl)
command -v makensis >/dev/null || need+=(nsis)
[[ -d /usr/include/nlohmann ]] || need+=(nlohmann-json3-dev)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || need+=(googletest)
if ((${#need[@]})); then
    log "installing: ${need[*]}"
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"; then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
    fi
fi

# --- source packages -----------------------------------------------------------
# A deb-src list made from the system's own Debian entries (same mirrors,
# same keys), with its own lists and cache.
APT="$WORK/apt"
mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial" "$APT/parts" "$APT/prefs"
. /etc/os-release
codename="${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"

system_debian_sources() {
    # One-line lists: "deb [options] uri suite components..."
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f "$list" ]] || continue
        awk '$1 == "deb" { $1 = "deb-src"; print }' "$list"
    done
    # deb822 files: one stanza per blank-line-separated block.
    for list in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$list" ]] || continue
        awk '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no")
                    for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
                        printf "deb-src%s %s %s %s\n", (key != "" ? " [signed-by=" key "]" : ""), u[i], s[j], comps
                types = ""; key = ""; comps = ""; enabled = ""; nu = 0; ns = 0
            }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]*#/ { next }
            {
                field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ +/, "")
                if (field == "types") types = $0
                else if (field == "uris") nu = split($0, u, " ")
                else if (field == "suites") ns = split($0, s, " ")
                else if (field == "components") comps = $0
                else if (field == "signed-by") key = $0
                else if (field == "enabled") enabled = tolower($0)
            }
            END { flush() }' "$list"
    done
}
# Only Debian's own suites of this release carry the source packages.
system_debian_sources | awk -v c="$codename" '{
        line = $0
        if (match(line, /\[[^]]*\]/)) line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
        split(line, f, " ")
        if (f[3] == c || index(f[3], c "-") == 1) print
    }' | sort -u > "$APT/sources.list"
[[ -s "$APT/sources.list" ]] || { echo "no Debian entries for $codename in the system's apt sources" >&2; exit 1; }

apt_private() { # apt-get|apt-cache args...
    local tool="$1"
    shift
    "$tool" -q \
        -o Dir::Etc::SourceList="$APT/sources.list" \
        -o Dir::Etc::SourceParts="$APT/parts" \
        -o Dir::Etc::PreferencesParts="$APT/prefs" \
        -o Dir::State::Lists="$APT/lists" \
        -o Dir::Cache="$APT/cache" \
        -o APT::Get::List-Cleanup=0 \
        -o APT::Sandbox::User=root \
        "$@"
}

SRC="$WORK/src"
mkdir -p "$SRC"

unpacked_dir() { # package version -> the tree dpkg-source makes
    local upstream="${2#*:}"
    upstream="${upstream%-*}"
    echo "$SRC/$1-$upstream"
}

fetch_and_unpack() { # package version; fails if the mirror cannot give it
    local dir
    dir="$(unpacked_dir "$1" "$2")"
    [[ -f "$dir/.velkaro-unpacked-$2" ]] && return 0
    (cd "$SRC" && apt_private apt-get source --only-source --download-only "$1=$2" >/dev/null 2>&1) || return 1
    rm -rf "$dir"
    (cd "$SRC" && dpkg-source -x "${1}_${2#*:}.dsc" "$dir" >"$SRC/$1.unpack.log" 2>&1)
    touch "$dir/.velkaro-unpacked-$2"
}

# The versions in use, one "package version" line each; chosen once, then
# kept with the unpacked trees.
versions_file="$WORK/versions"
[[ "${VELKARO_WINDOWS_DEPS_REBUILD:-0}" == 1 ]] && rm -f "$versions_file"
touch "$versions_file"
index_updated=0
for pkg in "${SOURCE_PACKAGES[@]}"; do
    version="$(awk -v p="$pkg" '$1 == p { print $2 }' "$versions_file")"
    if [[ -n "$version" ]]; then
        fetch_and_unpack "$pkg" "$version" || { echo "cannot fetch $pkg $version" >&2; exit 1; }
        continue
    fi
    if ((!index_updated)); then
        log "updating the private deb-src index"
        apt_private apt-get update >/dev/null
        index_updated=1
    fi
    # Newest first; a mirror may list a version without carrying its files
    # (the security archive often has no sources).
    got=""
    for version in $(apt_private apt-cache showsrc --only-source "$pkg" 2>/dev/null |
            awk '/^Version:/ { print $2 }' | sort -Vr -u); do
        log "fetching $pkg $version"
        if fetch_and_unpack "$pkg" "$version"; then got="$version"; break; fi
        log "  $pkg $version is not downloadable, trying an older one"
    done
    [[ -n "$got" ]] || { echo "cannot fetch the source package $pkg" >&2; exit 1; }
    echo "$pkg $got" >> "$versions_file"
done

version_of() { awk -v p="$1" '$1 == p { print $2 }' "$versions_file"; }
source_of() { unpacked_dir "$1" "$(version_of "$1")"; }

# --- builds --------------------------------------------------------------------
BUILD="$WORK/${recipe:0:16}/build"
[[ "${VELKARO_WINDOWS_DEPS_REBUILD:-0}" == 1 ]] && rm -rf "$PREFIX" "$BUILD"
mkdir -p "$PREFIX/include" "$PREFIX/lib" "$PREFIX/stamps" "$BUILD"
started=$SECONDS

cmake_cross() { # source build [cmake args...]
    local source="$1" build="$2"
    shift 2
    cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-w64.cmake" \
        -DVELKARO_WINDOWS_DEPS="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DBUILD_SHARED_LIBS=OFF \
        "$@" >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; return 1; }
}

build_zlib() {
    # Debian's zlib source has no win32 makefiles; its CMake build is enough.
    cmake_cross "$(source_of zlib)" "$BUILD/zlib"
    cmake --build "$BUILD/zlib" --target zlibstatic >"$BUILD/zlib.log" 2>&1 || { cat "$BUILD/zlib.log" >&2; return 1; }
    install -m644 "$BUILD/zlib/libzlibstatic.a" "$PREFIX/lib/libz.a"
    install -m644 "$(source_of zlib)/zlib.h" "$BUILD/zlib/zconf.h" "$PREFIX/include/"
}

build_libpng() {
    cmake_cross "$(source_of libpng1.6)" "$BUILD/libpng" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
        -DSKIP_INSTALL_FILES=ON -DZLIB_ROOT="$PREFIX" -DZLIB_LIBRARY="$PREFIX/lib/libz.a" \
        -DZLIB_INCLUDE_DIR="$PREFIX/include"
    cmake --build "$BUILD/libpng" --target install >"$BUILD/libpng.log" 2>&1 || { cat "$BUILD/libpng.log" >&2; return 1; }
    # The project links "png16"; keep one archive under that name.
    [[ -f "$PREFIX/lib/libpng16.a" ]] || cp "$PREFIX/lib/libpng16_static.a" "$PREFIX/lib/libpng16.a"
}

build_libdeflate() {
    # 1.14 builds with its own makefile, which knows mingw.
    cp -a "$(source_of libdeflate)" "$BUILD/libdeflate"
    make -C "$BUILD/libdeflate" -j"$JOBS" CC="$HOST-gcc-posix" AR="$HOST-ar" libdeflatestatic.lib \
        >"$BUILD/libdeflate.log" 2>&1 || { cat "$BUILD/libdeflate.log" >&2; return 1; }
    install -m644 "$BUILD/libdeflate/libdeflatestatic.lib" "$PREFIX/lib/libdeflate.a"
    install -m644 "$BUILD/libdeflate/libdeflate.h" "$PREFIX/include/"
}

build_brotli() {
    local src
    src="$(source_of brotli)"
    cmake_cross "$src" "$BUILD/brotli" -DBROTLI_DISABLE_TESTS=ON
    cmake --build "$BUILD/brotli" --target brotlicommon-static brotlidec-static brotlienc-static \
        >"$BUILD/brotli.log" 2>&1 || { cat "$BUILD/brotli.log" >&2; return 1; }
    for lib in brotlicommon brotlidec brotlienc; do
        install -m644 "$BUILD/brotli/lib$lib-static.a" "$PREFIX/lib/lib$lib.a"
    done
    cp -r "$src/c/include/brotli" "$PREFIX/include/"
}

build_openssl() {
    local src
    src="$(source_of openssl)"
    mkdir -p "$BUILD/openssl"
    # 3.0 has no no-docs or no-apps switch: building only the libraries and
    # installing only the development files leaves docs and apps out; the
    # app needs no legacy algorithms. The configuration folder is a run-time
    # path on Windows, so it must be one that only administrators can write,
    # never a path of this machine: Configure takes "C:/..." for a relative
    # path and puts the prefix in front, so the folders are given to make.
    local ssldir="C:/Program Files/Common Files/SSL"
    (
        cd "$BUILD/openssl"
        "$src/Configure" mingw64 --cross-compile-prefix="$HOST-" --prefix="$PREFIX" --libdir=lib \
            --openssldir="$ssldir" no-shared no-tests no-module no-engine no-legacy \
            >"$BUILD/openssl.configure.log" 2>&1
        make -j"$JOBS" OPENSSLDIR="$ssldir" ENGINESDIR="$ssldir/engines-3" MODULESDIR="$ssldir/ossl-modules" \
            build_libs >"$BUILD/openssl.log" 2>&1
        make install_dev >>"$BUILD/openssl.log" 2>&1
    ) || { tail -n 40 "$BUILD/openssl.configure.log" "$BUILD/openssl.log" >&2; return 1; }
    # A path of this machine in the library would be searched on Windows.
    if grep -aq "$PREFIX" "$PREFIX/lib/libcrypto.a"; then
        echo "libcrypto.a names $PREFIX" >&2
        return 1
    fi
    rm -rf "$PREFIX/lib/pkgconfig" "$PREFIX/lib/cmake/OpenSSL"
}

build_fmt() {
    # A library rather than header-only: otherwise every file that formats
    # compiles fmt's implementation again.
    cmake_cross "$(source_of fmtlib)" "$BUILD/fmt" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
    cmake --build "$BUILD/fmt" --target install >"$BUILD/fmt.log" 2>&1 || { cat "$BUILD/fmt.log" >&2; return 1; }
    rm -rf "$PREFIX/lib/pkgconfig/fmt.pc" "$PREFIX/lib/cmake/fmt"
}

build_googletest() {
    cmake_cross /usr/src/googletest "$BUILD/googletest" -Dgtest_disable_pthreads=ON -DINSTALL_GTEST=ON \
        -DBUILD_GMOCK=ON
    cmake --build "$BUILD/googletest" --target install >"$BUILD/googletest.log" 2>&1 ||
        { cat "$BUILD/googletest.log" >&2; return 1; }
}

build_webview2() {
    # A throw-away project whose only item downloads the package; the
    # restore goes to a package folder of our own, not the user's cache.
    local project="$BUILD/webview2" packages="$BUILD/webview2/packages" tfm
    tfm="net$(dotnet --version | cut -d. -f1).0"
    mkdir -p "$project"
    cat >"$project/fetch.proj" <<PROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>$tfm</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Microsoft.Web.WebView2" Version="[$WEBVIEW2_VERSION]" /></ItemGroup>
</Project>
PROJ
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_CLI_HOME="$project" \
        dotnet restore "$project/fetch.proj" --packages "$packages" >"$BUILD/webview2.log" 2>&1 ||
        { cat "$BUILD/webview2.log" >&2; return 1; }
    local package="$packages/microsoft.web.webview2/$WEBVIEW2_VERSION"
    local got
    got="$(sha256sum "$package/microsoft.web.webview2.$WEBVIEW2_VERSION.nupkg" | cut -d' ' -f1)"
    if [[ "$got" != "$WEBVIEW2_SHA256" ]]; then
        echo "Microsoft.Web.WebView2 $WEBVIEW2_VERSION: SHA-256 $got, expected $WEBVIEW2_SHA256" >&2
        return 1
    fi
    rm -rf "$PREFIX/webview2"
    mkdir -p "$PREFIX/webview2/include" "$PREFIX/webview2/bin"
    install -m644 "$package/build/native/include/WebView2.h" "$package/build/native/include/WebView2EnvironmentOptions.h" \
        "$PREFIX/webview2/include/"
    install -m644 "$package/build/native/x64/WebView2Loader.dll" "$PREFIX/webview2/bin/"
    install -m644 "$package/LICENSE.txt" "$PREFIX/webview2/"
}

build_header_libraries() {
    cp -r /usr/include/nlohmann "$PREFIX/include/"
}

# A library is rebuilt when its version or its build function changed.
component_recipe() { # name
    {
        echo "${2:-}"
        declare -f "build_$1" cmake_cross
        cat "$ROOT/cmake/toolchain-mingw-w64.cmake"
    } | sha256sum | cut -d' ' -f1
}
component() { # name [version]
    local want
    want="$(component_recipe "$1" "${2:-}")"
    if [[ -f "$PREFIX/stamps/$1" && "$(cat "$PREFIX/stamps/$1")" == "$want" ]]; then return 0; fi
    log "building $1 ${2:-}"
    rm -rf "${BUILD:?}/$1" "$PREFIX/stamps/$1"
    "build_$1"
    echo "$want" > "$PREFIX/stamps/$1"
}

log "building into $PREFIX with $JOBS jobs"
component header_libraries "$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
component zlib "$(version_of zlib)"
# OpenSSL is the long one; the others build beside it.
component openssl "$(version_of openssl)" &
openssl_job=$!
component libpng "$(version_of libpng1.6)"
component libdeflate "$(version_of libdeflate)"
component brotli "$(version_of brotli)"
component fmt "$(version_of fmtlib)"
component googletest "$(dpkg-query -W -f='${Version}' googletest)"
if command -v dotnet >/dev/null; then
    component webview2 "$WEBVIEW2_VERSION $WEBVIEW2_SHA256"
else
    log "no dotnet client: the Windows build goes on without the WebView2 host"
fi
wait "$openssl_job" || { echo "OpenSSL failed to build" >&2; exit 1; }

{
    echo "recipe $recipe"
    cat "$versions_file"
    echo "googletest $(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo unknown)"
    echo "nlohmann-json3-dev $(dpkg-query -W -f='${Version}' nlohmann-json3-dev 2>/dev/null || echo unknown)"
    [[ -f "$PREFIX/stamps/webview2" ]] && echo "Microsoft.Web.WebView2 $WEBVIEW2_VERSION sha256 $WEBVIEW2_SHA256"
} > "$STAMP"
log "done in $((SECONDS - started)) s"
tail -n +2 "$STAMP" | sed 's/^/[windows-deps]   /'
# The build folders are only needed while building.
rm -rf "$BUILD"
link_prefix
