#pragma once

#include "support/loopback_http_server.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The text service stand-in: answers every POST with the scripted status and body after the
// scripted delay (a 3xx with a Location header when `location` is set), and records what it
// received. Scripted values may change between requests, not during one.
struct FakeTextService {
    int status = 200;
    std::string body = R"({"success":true,"content":{}})";
    std::chrono::milliseconds delay{0};
    std::string location;

    std::string url(const std::string& path = "/zqssh/api/common_msg") const {
        return server.url(path);
    }

    std::size_t requests() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }
    std::string last_body() {
        std::lock_guard lock(mutex);
        return bodies.empty() ? std::string() : bodies.back();
    }

    std::mutex mutex;
    std::vector<std::string> bodies;
    std::vector<httplib::Headers> headers;

    LoopbackHttpServer server{[this](httplib::Server& routes) {
        routes.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                bodies.push_back(request.body);
                headers.push_back(request.headers);
            }
            std::this_thread::sleep_for(delay);
            response.status = status;
            if (!location.empty()) {
                response.set_header("Location", location);
            }
            response.set_content(body, "application/json");
        });
    }};
};
