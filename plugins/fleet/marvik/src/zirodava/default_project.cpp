/*
 * Supplies a built-in project as constant text and puts it on disk for the host to open. The
 * loader clears the target folder, makes it again as a private one, writes the text there and then
 * hands the path to the host. A failure to make the folder or write the file ends the sequence
 * before the host is asked. Neither function keeps state, so a repeated call begins by clearing
 * the folder again.
 */
#include "zirodava/default_project.h"

#include <system_error>

#include "utils/key_folder.h"

namespace marvik {

std::string_view default_zirodava_project() {
    // Static storage keeps the returned view valid after the function ends. Some ids in the text
    // depend on each other: sync_video_source_id repeats the uuid of the stream, and the link uuid
    // under net_settings equals kDefaultZirodavaLinkUuid in the header, so changing one means
    // changing its partner.
    static const char kText[] = R"(config : {
  scene_manager : {
    next_scene_id : 1;
    scenes : ( {
        scene_id : 0;
        uuid : "18655dae-32f1-4343-ab02-e2e001b905de";
        root_entity : {
          uuid : "f53cc36b-4fc3-4607-66d4-00cedcdfef49";
          children : ( {
              uuid : "5e11f5fb-8a2d-413d-1778-4f435bd3bade";
              type : "output_alignment";
              children : ( {
                  id : "forward";
                  uuid : "6664c23d-6341-4cd5-0375-60279a10571f";
                  position : [ -2.58588, 0.140537, -5.0 ];
                  scale : [ 1.911303, 1.911303, 1.911303 ];
                  type : "panorama_video";
                  pv : {
                    type : "flat_video_config";
                    output_alignment_data : {
                      id : 1;
                    };
                    streams : ( {
                        id : 1;
                        uuid : "5276acbc-c226-44d3-2d8c-a66e46288074";
                        type : "video";
                        width : 1280;
                        height : 720;
                        exposure_algo : {
                          regions : ( {
                              left : [ 0.0, 0.0 ];
                              right : [ 0.0, 1.0 ];
                            } );
                        };
                        capture : {
                          impl : "gstreamer";
                          pipeline : "videotestsrc pattern=0 ! video/x-raw, width=1280, height=720";
                          pixel_format : "rgba";
                          use_nvdec : false;
                          use_sync : true;
                          gui_settings : {
                            type : "video_test_src";
                          };
                        };
                      } );
                  };
                } );
            } );
        };
      } );
  };
  stream_settings : {
    bandwidth_control : {
      use_fec : true;
      fec_min_extra_packets : 1;
      high : {
        bytes_in_flight_pid : {
          target : 0.5;
        };
      };
    };
    type : "realtime_nvenc_gstreamer";
    zirodava_max_fps : 70.0;
    sync_to_video_source : true;
    sync_video_source_id : "5276acbc-c226-44d3-2d8c-a66e46288074";
    net_settings : {
      links : ( {
          uuid : "342f3136-7e7a-44c8-696c-dc17c97e095b";
          p2p_settings : {
            enable : true;
          };
        } );
    };
    encoder_settings : {
      use_custom_resolution : true;
      width : 1920;
      height : 1088;
      frame_rate : "f_r_60";
      bitrate : 1000000L;
      color_format : "y_cb_cr_hd_full";
      intra_refresh : true;
      codec : "hevc";
      preset : "low_latency_high_performance";
      rate_control_mode : "cbr";
    };
  };
  background_behaviour : "hide";
};
)";
    // sizeof counts the closing NUL of the array, so one is taken off: a text of 3 characters
    // fills 4 bytes and gives a view of length 3.
    return std::string_view(kText, sizeof(kText) - 1);
}

std::string load_default_zirodava_project(Host& host, const std::filesystem::path& project_root) {
    const std::filesystem::path folder = project_root / "fleet_zirodava";
    std::error_code ignored;
    // A missing folder is no error for remove_all, and other failures are dropped here; the two
    // checked steps below decide whether the call returns an error text.
    std::filesystem::remove_all(folder, ignored);
    if (std::string error = ensure_private_directory(folder); !error.empty()) {
        return error;
    }
    const std::filesystem::path file = folder / "project.qproj";
    if (std::string error =
            write_private_file(file, std::string(default_zirodava_project()), FileLife::Stored);
        !error.empty()) {
        return error;
    }
    // The empty text returned after this means the file was written and the request made; whether
    // a project is open shows in the host's project folder.
    host.load_project(file.string());
    return {};
}

} // namespace marvik
