#pragma once

#include <cstdint>
#include <string>

// What a connect found out about the server: OS family, the OpenResty binary and the web
// server's paths. Copied whole in and out of the shared cells.
struct ServerInfo {
    std::string os_type;     // "ubuntu", "redhat" or "unknown"
    std::string os_release;  // up to five lines of /etc/os-release, trimmed
    std::string engine;      // "openresty" or "unknown"
    std::string engine_bin;  // the OpenResty binary found; empty when none
    std::string reload_cmd;  // "{engine_bin} -s reload"; empty without a binary
    std::string config_path; // main configuration file
    std::string conf_d;      // configuration folder followed by "/conf.d/"
    std::string access_log;  // access log path
    std::uint32_t pid = 0;   // master process id; 0 when unknown

    friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};
