# Shared by the scripts: where the build lives and how it is configured.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VELL_BUILD_DIR:-$root/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

configure_and_build() {
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$build_dir" --parallel "$jobs"
}

# Lets ccache reuse objects across checkouts in different folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
# The checking builds carry debug info; without this ccache keys it by folder.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
