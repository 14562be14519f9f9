# Sourced by scripts/run and scripts/test: installs the Debian packages that
# are missing. Nothing is installed when everything is already there.

zorvi_build_packages=(
    build-essential cmake pkg-config
    libsdl2-dev libx11-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri
    libfreetype-dev libfontconfig-dev fonts-comic-neue fonts-dejavu-core
    libpng-dev libtomlplusplus-dev libebur128-dev
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev xvfb xauth
    dpf-source libsoxr-dev
)
zorvi_test_packages=(
    libgtest-dev libbenchmark-dev xdotool fonts-dejavu-core python3 python3-mido
    clang-format-14 shfmt ffmpeg python3-numpy python3-scipy sox
    liblilv-dev lilv-utils
)
# scripts/fuzz: clang with libFuzzer and the sanitizer runtimes.
zorvi_fuzz_packages=(clang-14 libclang-rt-14-dev)

zorvi_install() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "zorvi: installing ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
