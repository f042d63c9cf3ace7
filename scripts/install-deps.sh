#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: quiet when all are present.
set -euo pipefail

packages=(
    # toolchain and build
    build-essential cmake ninja-build ccache pkg-config python3 clang libclang-rt-14-dev clang-format
    # a fast linker: the tree links some 300 programs (tests, benchmarks, tools)
    mold
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev gdb
    # application core
    libspdlog-dev libfmt-dev zlib1g-dev libssl-dev
    # settings
    libconfig-dev
    # graphics: window, GL loader generator, image and font decoding, software GL for tests
    libglfw3-dev python3-glad libstb-dev libgl-dev libegl-dev libgl1-mesa-dri xvfb xauth
    # picture decoding row by row: PNG and JPEG
    libpng-dev libjpeg62-turbo-dev
    # window tests: real X input and the X clipboard; the monitors of an X screen (RandR)
    xdotool xclip libxrandr-dev
    # GUI tests: screenshots of the program under Xvfb (xwd)
    x11-apps
    # immediate drawing: bitmap font atlases (Dear ImGui)
    libimgui-dev
    # fonts embedded into the program (resources/fonts)
    fonts-dejavu-core fonts-droid-fallback fonts-roboto-unhinted fonts-fork-awesome fonts-material-design-icons-iconfont
    # network
    libasio-dev libprotobuf-dev protobuf-compiler liblcrq-dev nlohmann-json3-dev
    # com channels: LZ4 block compression, lock-free queues
    liblz4-dev libconcurrentqueue-dev
    # network video receivers: URL parsing; the test RTSP server
    liburiparser-dev libgstrtspserver-1.0-dev
    # media libraries initialised at start: FFmpeg and GStreamer with its plug-in sets
    libavformat-dev libavdevice-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
    # the ffmpeg tool makes the decoding tests' clips
    ffmpeg
    # encoding: the software stand-in of the hardware encoder; the encoder API declarations;
    # the Intel media dispatcher of the Intel decoder
    libx264-dev libx265-dev libffmpeg-nvenc-dev libvpl-dev
    # live audio: devices, Opus custom modes, echo cancellation; the audio tests' private sound server
    libsoundio-dev libpulse-dev libopus-dev libwebrtc-audio-processing-dev pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
    # inference: the CPU stand-in of the TensorRT runtime (OpenCV DNN), the test models made at
    # build time (ONNX's Python package) and the ONNX reference models with their tensors
    libopencv-dnn-dev python3-onnx libonnx-testdata
    # auto and dome calibration: the rotation solver (Ceres), fundamental matrices, marker boards;
    # OpenCV's SIFT as the benchmark baseline of the GPU SIFT
    libceres-dev libopencv-calib3d-dev libopencv-contrib-dev libopencv-features2d-dev
    # glTF models: JSON, GLB and data URIs
    libtinygltf-dev
    # benchmarks only: the model-import baseline beside the glTF loader
    libassimp-dev
    # GigE Vision cameras' GenICam descriptions (XML)
    libpugixml-dev
    # the encoder-test source's shader download (HTTPS client)
    libcurl4-openssl-dev
    # the fleet protocol's project bundles (Zstandard)
    libzstd-dev
    # camera calibration: ChArUco boards and markers (OpenCV's contrib ArUco module), the staged
    # least-squares solve (Ceres Solver) and its linear algebra (Eigen)
    libopencv-contrib-dev libceres-dev libeigen3-dev
    # the impaired network of the end-to-end tests and benchmarks (tests/e2e/impaired_network.h):
    # network namespaces and veth links, loss rules, rate caps, offloads off, the NFQUEUE verdict engine,
    # the NAT routers' connection tables (conntrack)
    iproute2 iptables ethtool conntrack libnetfilter-queue-dev
    # the fleet tests' fake server and cross-checks (CBOR, Zstandard in Python); the CBOR benchmark baseline
    python3-cbor2 python3-zstandard libcbor-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Two builds on one machine may install at once: wait for the other's lock.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
