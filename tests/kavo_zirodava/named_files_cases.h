#pragma once
// The cases of the named-file program tests: the hostile files a run puts
// where a setting, a model or a recording names one (a device, a named pipe
// nobody writes, a sparse file of 20 GB), the headless program run that
// places them, the table of every setting that names a file (kSettings) and
// the table of the other places that open one (kOpenings); with the tests'
// fixture.

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "config/raw_recorder_settings.h"
#include "entity/gltf_model_loading.h"
#include "graphics/mesh/mesh_factory.h"
#include "renderer/lut.h"
#include "kavo_zirodava/project_files.h"
#include "kavo_zirodava/program_process.h"
#include "services/configurator/test_certificates.h"
#include "utils/file.h"
#include "utils/named_file.h"
#include "utils/temp_folder.h"

namespace Kavo::test::named_files {

using Config::FileRole;

enum class Hostile { missing, zero, fifo, sparse };
constexpr u64 kSparseBytes = u64{20} << 30;
// How far the program's peak may rise above that of the run whose files are
// all missing.
constexpr long long kPeakBound = 100ll << 20;

inline const char* hostile_name(Hostile h) {
    switch (h) {
    case Hostile::missing: return "missing";
    case Hostile::zero: return "zero";
    case Hostile::fifo: return "fifo";
    case Hostile::sparse: return "sparse";
    }
    return "";
}

inline void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// One start of the program: a project, a kavo.conf and the files they name,
// all in a folder of its own, every hostile file of one kind.
class ProgramRun {
public:
    ProgramRun(const std::string& folder, Hostile hostile) : folder_(folder), hostile_(hostile) {
        std::filesystem::create_directories(folder_ + "/project/models");
        std::filesystem::create_directories(home() + "/.local/share/fonts");
        // A small output: the encoder of a large one holds hundreds of
        // megabytes, taken over the first seconds, which would blur the peak.
        realtime().encoder_settings.width = 320;
        realtime().encoder_settings.height = 180;
    }

    Hostile hostile() const { return hostile_; }
    const std::string& folder() const { return folder_; }
    // The data folder the program of this run gets.
    std::string& dataDir() { return dataDir_; }
    std::vector<std::string>& env() { return env_; }
    std::string home() const { return folder_ + "/home"; }
    std::string models() const { return folder_ + "/project/models"; }

    // A file of this run's kind at name (below the run's folder): a link to
    // /dev/zero, a named pipe, 20 GB of holes, or nothing at all.
    std::string file(const std::string& name) { return fileAt(folder_ + "/" + name); }
    // The same at an absolute path.
    std::string fileAt(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        switch (hostile_) {
        case Hostile::missing: break;
        case Hostile::zero: std::filesystem::create_symlink("/dev/zero", path); break;
        case Hostile::fifo: EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
        case Hostile::sparse:
            std::ofstream(path, std::ios::binary).put('\0');
            EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(kSparseBytes)), 0) << path;
            break;
        }
        return path;
    }
    // A sparse file of zeros of the given size (a reader's bound less one).
    std::string zeros(const std::string& name, u64 bytes) {
        const std::string path = folder_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary).put('\0');
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes)), 0) << path;
        return path;
    }
    // An ordinary file.
    std::string plain(const std::string& name, const std::string& text) {
        const std::string path = folder_ + "/" + name;
        write_text(path, text);
        return path;
    }

    // The line the opener of named files logs for this run's kind.
    std::string refused(const std::string& by, const std::string& path) const {
        switch (hostile_) {
        case Hostile::missing: return "";
        case Hostile::zero:
        case Hostile::fifo: return "File named by " + by + " not read: " + path + " is not a regular file";
        case Hostile::sparse:
            return "File named by " + by + " not read: " + path + " holds " + std::to_string(kSparseBytes) + " bytes";
        }
        return "";
    }
    // The line a settings document refuses the file with.
    std::string refusedDocument(const std::string& path) const {
        switch (hostile_) {
        case Hostile::missing: return "";
        case Hostile::zero:
        case Hostile::fifo: return path + ": not a regular file (a named pipe, device or socket)";
        case Hostile::sparse: return path + ": a document of more than 67108864 bytes is refused";
        }
        return "";
    }
    // A recording of zeros is refused by what it holds.
    std::string refusedRecording(const std::string& by, const std::string& path) const {
        return hostile_ == Hostile::sparse ? "File is not a trelma raw recording: " + path : refused(by, path);
    }

    Config::EntitySettings& entity(Config::EntityType type) {
        Config::EntitySettings& e = entities_.emplace_back();
        e.type = type;
        e.id = std::string(hostile_name(hostile_)) + "_" + std::to_string(entities_.size());
        return e;
    }
    // A flat video whose streams each get their own capture (a video of
    // several streams has no renderer).
    Config::PanoramaVideoStreamCaptureVideo& stream(Config::PanoramaVideoStreamCaptureVideoType kind) {
        if (captures_ == nullptr) {
            captures_ = &entity(Config::EntityType::panorama_video);
            captures_->typeData.panorama_video.pv.type = Config::PanoramaVideoType::flat_video_config;
        }
        return add_stream(captures_->typeData.panorama_video.pv, kind);
    }
    // A flat video of one stream, drawn by its renderer (colour table, matte).
    Config::PanoramaVideoSettings& video() {
        if (video_ == nullptr) {
            video_ = &entity(Config::EntityType::panorama_video);
            video_->typeData.panorama_video.pv.type = Config::PanoramaVideoType::flat_video_config;
            add_stream(video_->typeData.panorama_video.pv, Config::PanoramaVideoStreamCaptureVideoType::unspecified);
        }
        return video_->typeData.panorama_video.pv;
    }
    // A stitched video of one stream on model geometry.
    Config::PanoramaVideoPanoramaVideoConfig& stitched() {
        if (stitched_ == nullptr) {
            stitched_ = &entity(Config::EntityType::panorama_video);
            Config::PanoramaVideoSettings& pv = stitched_->typeData.panorama_video.pv;
            pv.type = Config::PanoramaVideoType::panorama_video_config;
            pv.typeData.panorama_video_config.geometry = Kavo::GeometryType::model;
            add_stream(pv, Config::PanoramaVideoStreamCaptureVideoType::unspecified);
        }
        return stitched_->typeData.panorama_video.pv.typeData.panorama_video_config;
    }
    Config::RemoteZirodavaSettings& remote() {
        if (remote_ == nullptr) {
            remote_ = &entity(Config::EntityType::remote_zirodava);
        }
        return remote_->typeData.remote_zirodava;
    }
    Config::RealtimeZirodavaSettings& realtime() { return project_.stream_settings.typeData.realtime_nvenc_gstreamer; }
    Config::ProjectSettings& project() { return project_; }
    Config::KavoSettings& conf() { return conf_; }
    std::vector<std::string>& args() { return args_; }

    // The certificate authority and the server's files, for the settings of
    // the configurator that this run leaves ordinary.
    const configurator::TlsFiles& tls() {
        if (!authority_) {
            authority_ = std::make_unique<TestAuthority>(folder_, "named");
            tls_ = authority_->issue("server", CertificateSpec{"kavo-configurator", "kavo-configurator"});
        }
        return tls_;
    }

    // Writes the project and kavo.conf (in the data folder the next program
    // under home gets) and gives the project's path.
    std::string write(const std::string& dataDir) {
        Config::SceneSettings scene;
        scene.scene_id = 0;
        scene.root_entity.children.assign(entities_.begin(), entities_.end());
        project_.startup_scene = scene.uuid;
        project_.scene_manager.scenes.push_back(scene);
        project_.scene_manager.next_scene_id = 1;
        const std::string path = folder_ + "/project/named.qproj";
        EXPECT_TRUE(project_.save(path.c_str(), true)) << path;
        std::filesystem::create_directories(dataDir + "/kavo");
        EXPECT_TRUE(conf_.save((dataDir + "/kavo/kavo.conf").c_str(), true));
        return path;
    }

private:
    std::string folder_;
    Hostile hostile_;
    std::deque<Config::EntitySettings> entities_;
    static Config::PanoramaVideoStreamCaptureVideo& add_stream(Config::PanoramaVideoSettings& pv,
                                                               Config::PanoramaVideoStreamCaptureVideoType kind) {
        Config::PanoramaVideoStream& s = pv.streams.emplace_back();
        s.id = static_cast<i32>(pv.streams.size());
        s.typeData.video.capture.impl = kind;
        return s.typeData.video.capture;
    }
    Config::EntitySettings* captures_ = nullptr;
    Config::EntitySettings* video_ = nullptr;
    Config::EntitySettings* stitched_ = nullptr;
    Config::EntitySettings* remote_ = nullptr;
    Config::ProjectSettings project_;
    Config::KavoSettings conf_;
    std::vector<std::string> args_{"--headless", "--multiple-streamers"};
    std::string dataDir_;
    std::vector<std::string> env_;
    std::unique_ptr<TestAuthority> authority_;
    configurator::TlsFiles tls_;
};

// The three files of the configurator are read one after the other, the
// next only when the one before is good: each run makes one of them hostile
// (a table of their own covers every kind for each, in the configurator's
// tests).
inline bool configurator_target(const ProgramRun& run, const char* which) {
    const char* target = run.hostile() == Hostile::zero   ? "ca"
                         : run.hostile() == Hostile::fifo ? "certificate"
                                                          : "key";
    return run.hostile() != Hostile::missing && std::string(which) == target;
}

inline std::string configurator_file(ProgramRun& run, const char* which,
                                     std::string* setting, const std::string& good) {
    run.args().push_back("--configurator");
    run.conf().configurator_port = 0;
    if (run.hostile() == Hostile::missing || !configurator_target(run, which)) {
        *setting = run.hostile() == Hostile::missing ? run.file(std::string("configurator_") + which + ".pem") : good;
        return "";
    }
    *setting = run.file(std::string("configurator_") + which + ".pem");
    const std::string step = std::string(which) == "ca" ? "Failed to add ca cert" : "invalid key or certificate";
    const std::string setting_name = std::string("configurator_") + (std::string(which) == "ca" ? "ca_path"
                                                                     : std::string(which) == "key"
                                                                         ? "key_path"
                                                                         : "certificate_path");
    const std::string refusal = run.refused(setting_name, *setting);
    return "Configurator not listening: " + step + ": " + setting_name + ": " +
           refusal.substr(refusal.find(" not read: ") + 11);
}

// The day's name of a log file the logger writes for the base name path.
inline std::string dated_log(const std::string& base, std::time_t when) {
    std::tm day {};
    localtime_r(&when, &day);
    char date[32];
    std::snprintf(date, sizeof date, "_%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    return base.substr(0, base.rfind('.')) + date + base.substr(base.rfind('.'));
}

// A setting that names a file: where the schema declares it, and how a run
// puts its file where the program reads it. `place` gives the line the
// program says refusing it with ("" where the program reads the file only
// when the user acts, or writes or lists it).
struct FileSetting {
    const char* record;
    const char* field;
    Config::FieldTable (*table)();
    FileRole role;
    std::string (*place)(ProgramRun& run);
};

const FileSetting kSettings[] = {
    {"ImageSettings", "texture", &Config::ImageSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("image_texture.png");
         r.entity(Config::EntityType::image).typeData.image.texture = p;
         return r.refused("texture", p);
     }},
    {"EquirectangularImageSettings", "texture", &Config::EquirectangularImageSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("equirectangular_texture.png");
         r.entity(Config::EntityType::equirectangular_image).typeData.equirectangular_image.texture = p;
         return r.refused("texture", p);
     }},
    {"ObjModelSettings", "mesh", &Config::ObjModelSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("mesh.obj");
         r.entity(Config::EntityType::model).typeData.model.mesh = p;
         return r.refused("mesh", p);
     }},
    {"ObjModelSettings", "texture", &Config::ObjModelSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("obj_texture.png");
         Config::ObjModelSettings& obj = r.entity(Config::EntityType::model).typeData.model;
         obj.mesh = r.plain("triangle.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
         obj.texture = p;
         return r.refused("texture", p);
     }},
    {"GltfModelSettings", "file", &Config::GltfModelSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("project/models/model.gltf");
         r.entity(Config::EntityType::gltf_model).typeData.gltf_model.file = p;
         return r.refused("file", p);
     }},
    {"TextSettings", "font_name", &Config::TextSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         // Fonts are found by name in the font folders, the user's among them.
         const std::string p = r.file("home/.local/share/fonts/Hostile.ttf");
         r.entity(Config::EntityType::text).typeData.text.font_name = "Hostile";
         return r.refused("font_name", p);
     }},
    {"PluginEntitySettings", "recording_path", &Config::PluginEntitySettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         // Played back when the user asks for it.
         r.entity(Config::EntityType::plugin_entity).typeData.plugin_entity.recording_path = r.file("plugin.qraw");
         return std::string();
     }},
    {"RemoteZirodavaSettings", "recording_path", &Config::RemoteZirodavaSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("remote_video.qraw");
         r.remote().recording_path = p;
         return r.refusedRecording("recording_path", p);
     }},
    {"RemoteZirodavaSettings", "audio_recording_path", &Config::RemoteZirodavaSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("remote_audio.qraw");
         r.remote().audio_recording_path = p;
         return r.refusedRecording("audio_recording_path", p);
     }},
    {"RemoteZirodavaSettings", "extended_stats_recording_path", &Config::RemoteZirodavaSettings::fieldTable,
     FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("remote_extended.qraw");
         r.remote().extended_stats_recording_path = p;
         return r.refusedRecording("extended_stats_recording_path", p);
     }},
    {"ExternalSceneSettings", "scene_path", &Config::ExternalSceneSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("external.qscene");
         r.entity(Config::EntityType::external_scene).typeData.external_scene.scene_path = p;
         return r.refusedDocument(p);
     }},
    {"PanoramaVideoSettings", "lut", &Config::PanoramaVideoSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("table.cube");
         r.video().use_lut = true;
         r.video().lut = p;
         return r.refused("lut", p);
     }},
    {"MatteKeySettings", "matte_image_path", &Config::MatteKeySettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("matte.png");
         r.video().matte_key.matte_type = Config::MatteKeyType::image;
         r.video().matte_key.matte_image_path = p;
         return r.refused("matte_image_path", p);
     }},
    {"ModelGeometryModelSettings", "model_path", &Config::ModelGeometryModelSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("geometry.obj");
         Config::ModelGeometryModelSettings& m = r.stitched().model_geometry_settings.models.emplace_back();
         m.type = Config::ModelGeometryType::model;
         m.model_path = p;
         return r.refused("model_path", p);
     }},
    {"PanoramaVideoStreamCaptureVideoImage", "image_path",
     &Config::PanoramaVideoStreamCaptureVideoImage::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("capture.png");
         r.stream(Config::PanoramaVideoStreamCaptureVideoType::image).implData.image.image_path = p;
         return r.refused("image_path", p);
     }},
    {"PanoramaVideoStreamCaptureVideoRawRecording", "recoring_path",
     &Config::PanoramaVideoStreamCaptureVideoRawRecording::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("camera.qraw");
         r.stream(Config::PanoramaVideoStreamCaptureVideoType::raw_recording).implData.raw_recording.recoring_path = p;
         return r.refusedRecording("recoring_path", p);
     }},
    {"PanoramaVideoStreamCaptureVideoFfmpeg", "file", &Config::PanoramaVideoStreamCaptureVideoFfmpeg::fieldTable,
     FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("movie.mp4");
         r.stream(Config::PanoramaVideoStreamCaptureVideoType::ffmpeg).implData.ffmpeg.file = p;
         // Zeros are no movie: FFmpeg itself says so after a bounded probe.
         return r.hostile() == Hostile::sparse ? "Failed to open ffmpeg input: " + p : r.refused("file", p);
     }},
    {"PanoramaVideoStreamCaptureVideoDshow", "device_path", &Config::PanoramaVideoStreamCaptureVideoDshow::fieldTable,
     FileRole::device,
     [](ProgramRun& r) {
         // Only a device the device list holds is opened.
         r.stream(Config::PanoramaVideoStreamCaptureVideoType::dshow).implData.dshow.device_path = r.file("dshow");
         return std::string();
     }},
    {"PanoramaVideoStreamCaptureVideoV4l2", "device", &Config::PanoramaVideoStreamCaptureVideoV4l2::fieldTable,
     FileRole::device,
     [](ProgramRun& r) {
         r.stream(Config::PanoramaVideoStreamCaptureVideoType::v4l2).implData.v4l2.device = r.file("v4l2");
         return std::string();
     }},
    {"PanoramaVideoStreamCaptureVideoV4l2", "custom_device_path",
     &Config::PanoramaVideoStreamCaptureVideoV4l2::fieldTable, FileRole::device,
     [](ProgramRun& r) {
         Config::PanoramaVideoStreamCaptureVideoV4l2& v4l2 =
             r.stream(Config::PanoramaVideoStreamCaptureVideoType::v4l2).implData.v4l2;
         v4l2.use_custom_device_path = true;
         v4l2.custom_device_path = r.file("v4l2_custom");
         return std::string();
     }},
    {"LinkEncryptionSettings", "private_key_path", &Config::LinkEncryptionSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("link.key");
         Config::LinkSettings& link = r.realtime().net_settings.links.at(0);
         link.encryption_settings.enable = true;
         link.encryption_settings.private_key_path = p;
         return r.refused("private_key_path", p);
     }},
    {"NeuralNetworkSettings", "network_path", &Config::NeuralNetworkSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("network.onnx");
         r.project().inference_settings.neural_network_settings.emplace_back().network_path = p;
         return r.refused("network_path", p);
     }},
    {"ProjectSettings", "plugin_dll_paths", &Config::ProjectSettings::fieldTable, FileRole::folder,
     [](ProgramRun& r) {
         // Every library in a plug-in folder is loaded.
         const std::string p = r.file("plugins/hostile.so");
         r.project().plugin_dll_paths.push_back(r.folder() + "/plugins");
         return r.refused("a plug-in folder", p);
     }},
    {"ProjectSettings", "plugin_dll_path", &Config::ProjectSettings::fieldTable, FileRole::folder,
     [](ProgramRun& r) {
         const std::string p = r.file("old_plugins/hostile.so");
         r.project().plugin_dll_path = r.folder() + "/old_plugins";
         return r.refused("a plug-in folder", p);
     }},
    {"ProjectSettings", "default_recording_path", &Config::ProjectSettings::fieldTable, FileRole::folder,
     [](ProgramRun& r) {
         // Recordings go there when the user records.
         r.project().default_recording_path = r.file("recordings");
         return std::string();
     }},
    {"RawRecExtractionSettings", "extraction_path", &Config::RawRecExtractionSettings::fieldTable, FileRole::folder,
     [](ProgramRun& r) {
         r.project().raw_rec_extraction_settings.extraction_path = r.file("extraction");
         return std::string();
     }},
    {"RawRecorderSettings", "rec_path", &Config::RawRecorderSettings::fieldTable, FileRole::folder,
     [](ProgramRun& r) {
         r.video().raw_recorder_settings.rec_path = r.file("video_recordings");
         return std::string();
     }},
    {"RealtimeZirodavaSettings", "coded_output_file_name", &Config::RealtimeZirodavaSettings::fieldTable,
     FileRole::write,
     [](ProgramRun& r) {
         // Written while the output is encoded; a sparse file is a regular
         // one, emptied and written.
         const std::string p = r.file("coded.h264");
         r.realtime().coded_output_enable = true;
         r.realtime().coded_output_file_name = p;
         r.realtime().coded_output_overwrite_existing = true;
         return r.hostile() == Hostile::zero || r.hostile() == Hostile::fifo
                    ? "Failed to open file for writing: " + p + " (coded_output_file_name: not a regular file)"
                    : std::string();
     }},
    // kavo.conf
    {"KavoSettings", "auto_apply_template_path", &Config::KavoSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         const std::string p = r.file("template.qtemplate");
         r.conf().auto_apply_template_path = p;
         return r.refusedDocument(p);
     }},
    {"KavoSettings", "configurator_ca_path", &Config::KavoSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) { return configurator_file(r, "ca", &r.conf().configurator_ca_path, r.tls().caPath); }},
    {"KavoSettings", "configurator_certificate_path", &Config::KavoSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         return configurator_file(r, "certificate", &r.conf().configurator_certificate_path, r.tls().certificatePath);
     }},
    {"KavoSettings", "configurator_key_path", &Config::KavoSettings::fieldTable, FileRole::read,
     [](ProgramRun& r) { return configurator_file(r, "key", &r.conf().configurator_key_path, r.tls().keyPath); }},
    {"KavoSettingsLog", "filename", &Config::KavoSettingsLog::fieldTable, FileRole::write,
     [](ProgramRun& r) {
         // The logger writes "<stem>_<day><extension>": today's (and, for a
         // run across midnight, tomorrow's) name is the hostile file.
         const std::string base = r.folder() + "/log/program.txt";
         const std::time_t now = std::time(nullptr);
         const std::string today = dated_log(base, now);
         r.file(today.substr(r.folder().size() + 1));
         r.file(dated_log(base, now + 86400).substr(r.folder().size() + 1));
         r.conf().log.filename = base;
         // A sparse file is a regular one: the log is appended to it.
         if (r.hostile() == Hostile::missing || r.hostile() == Hostile::sparse) {
             return std::string();
         }
         return "Cannot open log file " + base + " (" + today + " is not a regular file";
     }},
    {"RecentlyOpenedProject", "project_path", &Config::RecentlyOpenedProject::fieldTable, FileRole::read,
     [](ProgramRun& r) {
         // Listed; opened when the user picks it.
         r.conf().recently_opened_projects.push_back({r.file("recent.qproj"), "2026-01-01T00:00:00"});
         return std::string();
     }},
    {"KavoSettings", "last_file_path", &Config::KavoSettings::fieldTable, FileRole::folder,
     [](ProgramRun& r) {
         r.conf().last_file_path = r.file("last_folder");
         return std::string();
     }},
    {"KavoSettings", "additional_plugin_path", &Config::KavoSettings::fieldTable, FileRole::folder,
     [](ProgramRun& r) {
         const std::string p = r.file("more_plugins/hostile.so");
         r.conf().additional_plugin_path = r.folder() + "/more_plugins";
         return r.refused("a plug-in folder", p);
     }},
    {"KavoSettings", "camera_calibration_path", &Config::KavoSettings::fieldTable, FileRole::folder,
     [](ProgramRun& r) {
         r.conf().camera_calibration_path = r.file("calibrations");
         return std::string();
     }},
    // Messages between stations, never read from a setting of this station.
    {"RawRecorderRemoteSettings", "default_recording_path", &Config::RawRecorderRemoteSettings::fieldTable,
     FileRole::folder, [](ProgramRun&) { return std::string(); }},
    {"RawRecorderDeleteRecording", "recording_path", &Config::RawRecorderDeleteRecording::fieldTable,
     FileRole::folder, [](ProgramRun&) { return std::string(); }},
    {"RawRecorderZirodavaRecordingData", "zirodavaRecordings", &Config::RawRecorderZirodavaRecordingData::fieldTable,
     FileRole::folder, [](ProgramRun&) { return std::string(); }},
};

// A model's references: the buffers and pictures a glTF names beside it.
// Each gives the line that names its refusal.
inline std::vector<std::string> place_model_references(ProgramRun& r) {
    std::vector<std::string> lines;
    const std::string models = r.models();
    const std::string kind = hostile_name(r.hostile());
    r.plain("project/models/triangle.bin", triangle_bytes());
    // A buffer of this run's kind.
    const std::string buffer = r.file("project/models/" + kind + "_buffer.bin");
    const std::string bufferModel =
        r.plain("project/models/" + kind + "_buffer.gltf", triangle_gltf(kind + "_buffer.bin", ""));
    r.entity(Config::EntityType::gltf_model).typeData.gltf_model.file = bufferModel;
    // A picture of this run's kind.
    const std::string picture = r.file("project/models/" + kind + "_picture.png");
    const std::string pictureModel =
        r.plain("project/models/" + kind + "_picture.gltf", triangle_gltf("triangle.bin", kind + "_picture.png"));
    r.entity(Config::EntityType::gltf_model).typeData.gltf_model.file = pictureModel;
    switch (r.hostile()) {
    case Hostile::missing: break;
    case Hostile::zero:
    case Hostile::fifo:
        lines.push_back("buffer 0: " + buffer + " is not a regular file");
        lines.push_back("GLTF image 0 in " + models + "/ not loaded: " + picture + " is not a regular file");
        break;
    case Hostile::sparse: {
        const std::string bound = std::to_string(kSparseBytes) + " bytes, more than the " +
                                  std::to_string(kMaxGltfBufferBytes) + " it may";
        lines.push_back("buffer 0: " + buffer + " holds " + bound);
        lines.push_back("GLTF image 0 in " + models + "/ not loaded: " + picture + " holds " +
                        std::to_string(kSparseBytes) + " bytes");
        // A buffer that declares the length the huge file has.
        const std::string declared = r.file("project/models/declared_buffer.bin");
        r.entity(Config::EntityType::gltf_model).typeData.gltf_model.file =
            r.plain("project/models/declared_buffer.gltf", triangle_gltf("declared_buffer.bin", "", kSparseBytes));
        lines.push_back("buffer 0: " + declared + " holds " + bound);
        break;
    }
    }
    if (r.hostile() != Hostile::zero) {
        return lines;
    }
    // Out of the model's folder: a buffer through a link, and a picture whose
    // uri holds "%25" before "..": a folder named "a%25" stands beside the
    // model, so only the undecoded uri leads out of the folder (to a picture
    // that is there); the decoded one, which is checked, names a folder "a%"
    // that does not exist. The path read must be the one checked.
    r.plain("outside/secret.bin", triangle_bytes());
    std::filesystem::create_symlink(r.folder() + "/outside/secret.bin", models + "/secret_link.bin");
    const std::string linkModel = r.plain("project/models/link_buffer.gltf", triangle_gltf("secret_link.bin", ""));
    r.entity(Config::EntityType::gltf_model).typeData.gltf_model.file = linkModel;
    lines.push_back("buffer 0: " + models + "/secret_link.bin lies outside the folder " + models);
    std::filesystem::create_directories(models + "/a%25");
    const std::vector<u8> outsidePicture = zero_png(2, 2, 8, 2);
    r.plain("outside_pic.png", std::string(outsidePicture.begin(), outsidePicture.end()));
    const std::string escapeModel =
        r.plain("project/models/escape.gltf", triangle_gltf("triangle.bin", "a%25/../../../outside_pic.png"));
    r.entity(Config::EntityType::gltf_model).typeData.gltf_model.file = escapeModel;
    lines.push_back("Failed to load image: " + models + "/a%/../../../outside_pic.png");
    return lines;
}

// --- Locations handed to a library, and other places that open a file ---

// A place that opens a file that no settings field marks: how a run puts
// its file there, and the line the program refuses it with ("" for none).
struct FileOpening {
    const char* name;
    std::string (*place)(ProgramRun& run);
};

// The pipeline's element names its location: the refusal names the element.
inline std::string pipeline_capture(ProgramRun& r, const std::string& pipeline) {
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst =
        r.stream(Config::PanoramaVideoStreamCaptureVideoType::gstreamer).implData.gstreamer;
    gst.pipeline = pipeline;
    return "";
}

inline std::string ffmpeg_capture(ProgramRun& r, const std::string& url, const std::string& format) {
    Config::PanoramaVideoStreamCaptureVideoFfmpeg& ffmpeg =
        r.stream(Config::PanoramaVideoStreamCaptureVideoType::ffmpeg).implData.ffmpeg;
    ffmpeg.file = url;
    ffmpeg.input_format = format;
    return "";
}

const FileOpening kOpenings[] = {
    {"ffmpeg cache: URL",
     [](ProgramRun& r) {
         const std::string p = r.file("cached.mp4");
         ffmpeg_capture(r, "cache:" + p, "");
         return r.hostile() == Hostile::sparse ? "Failed to open ffmpeg input: cache:" + p : r.refused("file", p);
     }},
    {"ffmpeg concat: URL",
     [](ProgramRun& r) {
         // A plain part first: every part is judged, not the first alone.
         const std::string plain = r.plain("concat_first.ts", std::string(188, '\0'));
         const std::string p = r.file("concat_second.ts");
         ffmpeg_capture(r, "concat:" + plain + "|" + p, "");
         return r.hostile() == Hostile::sparse ? "Failed to open ffmpeg input: concat:" + plain + "|" + p
                                               : r.refused("file", p);
     }},
    {"ffmpeg input_format",
     [](ProgramRun& r) {
         const std::string p = r.file("raw.h264");
         ffmpeg_capture(r, p, "h264");
         // Zeros hold no packet: the demuxer's parser would keep them all.
         return r.hostile() == Hostile::sparse ? "FFmpeg input " + p + ": more than 33554432 bytes read without a packet"
                                               : r.refused("file", p);
     }},
    {"ffmpeg pipe: URL",
     [](ProgramRun& r) {
         // Standard input names no file the program can judge.
         ffmpeg_capture(r, "pipe:0", "");
         return r.hostile() == Hostile::missing ? std::string()
                                                : std::string("pipe:0: the scheme \"pipe\" names no file");
     }},
    {"fleet client credentials",
     [](ProgramRun& r) {
         // The vehicle's fleet client (marvik, beside the program) reads its
         // TLS files once an ID token is there; each run makes one of them
         // hostile (the ones before it in the order they are read good).
         const std::string folder = r.dataDir() + "/kavo/fleet";
         std::filesystem::create_directories(folder);
         const char* target = r.hostile() == Hostile::zero   ? "ca.der"
                              : r.hostile() == Hostile::fifo ? "client.der"
                                                             : "client.key.der";
         std::string hostile;
         for (const char* name : {"ca.der", "client.der", "client.key.der"}) {
             if (r.hostile() != Hostile::missing && std::string(name) == target) {
                 hostile = r.fileAt(folder + "/" + name);
             } else {
                 std::filesystem::copy_file(std::string(FLEET_TEST_CREDENTIALS) + "/kavo/fleet/" + name,
                                            folder + "/" + name);
                 ::chmod((folder + "/" + name).c_str(), 0600);
             }
         }
         write_text(folder + "/id_token", "vehicle-token\n");
         ::chmod((folder + "/id_token").c_str(), 0600);
         r.env().push_back("FLEET_SERVER_ADDRESS_OVERRIDE=127.0.0.1:1");
         if (r.hostile() == Hostile::missing) {
             return std::string("Fleet Client was created with fleet address 127.0.0.1:1");
         }
         const std::string refusal = r.refused("x", hostile);
         return "Invalid Fleet Client certificates: cannot read " + hostile + ": " +
                refusal.substr(refusal.find(" not read: ") + 11);
     }},
    // Files just under their reader's bound: their opening says what they
    // are not before the rest is read.
    {"obj just under its bound",
     [](ProgramRun& r) {
         if (r.hostile() != Hostile::sparse) {
             return std::string();
         }
         const std::string p = r.zeros("under_bound.obj", kMaxObjFileBytes - 1);
         r.entity(Config::EntityType::model).typeData.model.mesh = p;
         return "File named by mesh not read: " + p + " is no OBJ text";
     }},
    {"gltf just under its bound",
     [](ProgramRun& r) {
         if (r.hostile() != Hostile::sparse) {
             return std::string();
         }
         const std::string p = r.zeros("project/models/under_bound.gltf", kMaxGltfFileBytes - 1);
         r.entity(Config::EntityType::gltf_model).typeData.gltf_model.file = p;
         return "Failed to parse GLTF file \"" + p + "\": neither a GLB header nor a JSON object opens it";
     }},
    {"lut just under its bound",
     [](ProgramRun& r) {
         if (r.hostile() != Hostile::sparse) {
             return std::string();
         }
         // The renderer of a second flat video holds this table.
         const std::string p = r.zeros("under_bound.cube", kMaxLutFileBytes - 1);
         Config::EntitySettings& e = r.entity(Config::EntityType::panorama_video);
         Config::PanoramaVideoSettings& pv = e.typeData.panorama_video.pv;
         pv.type = Config::PanoramaVideoType::flat_video_config;
         Config::PanoramaVideoStream& stream = pv.streams.emplace_back();
         stream.id = 1;
         pv.use_lut = true;
         pv.lut = p;
         return "File named by lut not read: " + p + " is no .cube text";
     }},
    {"onnx just under its bound",
     [](ProgramRun& r) {
         if (r.hostile() != Hostile::sparse) {
             return std::string();
         }
         const std::string p = r.zeros("under_bound.onnx", kWholeFileMaxBytes - 1);
         r.project().inference_settings.neural_network_settings.emplace_back().network_path = p;
         return "File named by network_path not read: " + p + " is no ONNX model";
     }},
    {"gstreamer filesrc",
     [](ProgramRun& r) {
         const std::string p = r.file("pipeline.ts");
         pipeline_capture(r, "filesrc name=hostile_file location=" + p + " ! decodebin ! videoconvert");
         return r.hostile() == Hostile::sparse ? std::string() : r.refused("hostile_file location", p);
     }},
    {"gstreamer multifilesrc",
     [](ProgramRun& r) {
         // Each picture is read whole: a huge one is refused by the bound.
         const std::string p = r.file("pictures/picture0.png");
         pipeline_capture(r, "multifilesrc name=hostile_pictures location=" + r.folder() +
                                 "/pictures/picture%d.png ! pngdec ! videoconvert");
         return r.refused("hostile_pictures location", p);
     }},
};

class NamedFilesProgramTest : public TempFolderTest {};

} // namespace Kavo::test::named_files
