#pragma once

#include "support/temp_dir.h"
#include "support/testbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

// The worker processes of the test bed's web server. A reload replaces them, and until the
// old ones are gone a request may still meet the old configuration.
inline std::set<int> nginx_workers(const Testbed& bed) {
    const int master = std::atoi(read_file(bed["NGINX_PREFIX"] + "/logs/nginx.pid").c_str());
    std::set<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 4 < stat.size() &&
            std::atoi(stat.c_str() + close + 4) == master) { // ") S <ppid>"
            found.insert(std::stoi(name));
        }
    }
    return found;
}

// Waits until none of `old_workers` serves any more and the new ones have all started: the
// same new set for a quarter of a second.
inline void wait_for_new_nginx_workers(const Testbed& bed, const std::set<int>& old_workers) {
    std::set<int> last;
    int steady = 0;
    for (int round = 0; round < 400 && steady < 5; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::set<int> now = nginx_workers(bed);
        const bool all_new = !now.empty() && std::none_of(now.begin(), now.end(), [&](int pid) {
            return old_workers.count(pid) > 0;
        });
        steady = all_new && now == last ? steady + 1 : 0;
        last = now;
    }
    if (steady < 5) {
        ADD_FAILURE() << "the web server's workers did not settle after the reload";
    }
}
