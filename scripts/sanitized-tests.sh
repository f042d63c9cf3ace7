# The test programs the sanitizer pass builds and runs (scripts/sanitizer-pass.sh),
# sourced by it and by scripts/test.sh: when the pass follows, the ordinary
# build leaves these programs out (KAVO_TESTS_RUN_SANITIZED, see
# cmake/KavoTargets.cmake), so each is compiled and run once, sanitized; the
# programs of san_tests_kept stay in the ordinary build too.
san_tests=(utils_tests math_tests platform_tests configurator_tests net_mdns_tests config_tests
           kavo_net_link_tests net_lltp_tests types_frame_test kavo_net_tunnel_tests kavo_net_p2p_tests
           kavo_audio_datagram_tests extended_stats_chunk_tests raw_recording_test net_video_tests
           text_fonts_tests video_recovery_gate_test)
# Recording manager: a peer's recording requests and responses (libconfig
# texts); the tab and an entity's solo section (recording_manager_panel_test,
# the GUI) run in the ordinary build.
san_tests+=(recording_manager_test)
# Plug-in host and SDK: ELF headers of plug-in libraries (dynamic_library_tests),
# the descriptors plug-ins hand over and the global function table
# (plugin_host_tests, which links no plug-in entity); the SDK's records and
# webview user messages: registry records and JSON payloads from another
# plug-in (plugin_sdk_tests). The tests of plug-ins running as entities
# (plugin_manager_tests: callbacks, global instances, playback of their
# blocks, whose recording files raw_recording_test and the
# raw_recording_reader_fuzz target read sanitized) run in the ordinary build.
san_tests+=(plugin_sdk_tests plugin_host_tests dynamic_library_tests)
# IDS camera runtime: camera lists and image memory the runtime hands over.
san_tests+=(ids_camera_test)
# glTF models: files from outside, read through our own bounds-checked accessors.
san_tests+=(gltf_loader_tests)
# GigE Vision: GVCP acknowledges, discovery replies and GVSP streams from the network;
# GenICam files and formulas from the camera's memory.
san_tests+=(gige_genicam_tests gige_discover_test)
# Capture device lists: device names, media subtype fields from project files.
san_tests+=(capture_devices_test)
# Camera frames measured by the software auto exposure (bounds, strides, short buffers).
san_tests+=(exposure_measure_test)
# Automatic video packing: the player's packer messages (sizes, ids, edges);
# its panel's test (auto_packer_panel_test) runs in the ordinary build.
san_tests+=(video_packing_tests)
# Shader descriptions downloaded from the Shadertoy service (strict JSON reader).
san_tests+=(shadertoy_reader_tests)
# Kept in the ordinary build as well: the configurator's tests, whose
# sanitized build leaves out the server as the window sees it (it needs the
# engine's network service, which nothing else of the pass builds); and the
# programs the ordinary build's temporary-folder test runs
# (temp_folders_left_empty, tests/e2e/CMakeLists.txt).
san_tests_kept=(configurator_tests gltf_loader_tests kavo_net_link_tests plugin_host_tests utils_tests
                text_fonts_tests)
