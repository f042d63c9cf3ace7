#pragma once
// libconfig's own work on the text the settings layer reads and writes: the
// baselines of the settings benchmarks. The settings layer parses with
// libconfig and then fills its records (and renders text itself when saving),
// so libconfig's bare parse of the same text, and its write of the parsed
// tree, are the floor any layer on top of it can reach.
#include <libconfig.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Kavo::bench {

// Parses `text`; true when libconfig accepted it.
inline bool libconfig_parse(const std::string& text) {
    config_t config;
    config_init(&config);
    const bool ok = config_read_string(&config, text.c_str()) == CONFIG_TRUE;
    config_destroy(&config);
    return ok;
}

// A parsed tree, written back to memory on demand.
class LibconfigTree {
public:
    explicit LibconfigTree(const std::string& text) {
        config_init(&config_);
        ok_ = config_read_string(&config_, text.c_str()) == CONFIG_TRUE;
        config_set_tab_width(&config_, 4);
    }
    ~LibconfigTree() { config_destroy(&config_); }
    LibconfigTree(const LibconfigTree&) = delete;
    LibconfigTree& operator=(const LibconfigTree&) = delete;

    bool ok() const { return ok_; }
    // Writes the tree to memory; the byte count, 0 on failure.
    std::size_t write() {
        char* buffer = nullptr;
        std::size_t size = 0;
        FILE* stream = open_memstream(&buffer, &size);
        if (stream == nullptr) {
            return 0;
        }
        config_write(&config_, stream);
        std::fclose(stream);
        std::free(buffer);
        return size;
    }

private:
    config_t config_;
    bool ok_ = false;
};

} // namespace Kavo::bench
