/*
 * Checks two facts the server page shows about a host. The first part feeds listener listings to
 * parse_listening_ports and compares the ports found. The second runs ops_public_ip against a
 * local HTTP server whose routes answer well, wrongly or too late; ask() puts their URLs in order
 * into a new OpsFixture and returns the reply.
 */
#include "support/loopback_http_server.h"
#include "support/loopback_port.h"
#include "support/ops_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ops_commands::ListeningPort;
using ops_commands::parse_listening_ports;

// The port is what follows the last colon of the fourth field, which holds the local address in
// both listing formats used here. So ":::80" gives 80, and a field without a colon is read as a
// whole. Lines that yield no port from 1 to 65535 are skipped without an error, and the same port
// on two lines is kept twice.
TEST(ListeningPorts, EachListenerLineGivesItsPort) {
    struct Case {
        const char* listing;
        std::vector<std::uint16_t> ports;
    };
    const Case cases[] = {
        {"tcp 0 0 0.0.0.0:80 0.0.0.0:* LISTEN 12/nginx: master", {80}},
        {"tcp6 0 0 :::80 :::* LISTEN 12/nginx: master", {80}},
        {"tcp 0 0 0.0.0.0:80 0.0.0.0:* LISTEN 1/nginx\ntcp6 0 0 :::80 :::* LISTEN 1/nginx\n",
         {80, 80}},
        {"LISTEN 0 511 127.0.0.1:8443 0.0.0.0:* users:((\"nginx\",pid=7,fd=6))\r\n", {8443}},
        {"tcp 0 0 *:* x", {}},           // no number after the colon
        {"tcp 0 0.0.0.0:80", {}},        // fewer than four fields
        {"tcp 0 0 0.0.0.0:70000 x", {}}, // above 65535
        {"tcp 0 0 0.0.0.0:+80 x", {80}}, // a sign is allowed
        {"tcp 0 0 0.0.0.0:-80 x", {}},
        {"tcp 0 0 443 x", {443}}, // no colon: the field itself
        {"tcp 0 0 0.0.0.0: x", {}},
        {"\n\n", {}},
        {"", {}},
    };
    for (const Case& test_case : cases) {
        std::vector<ListeningPort> expected;
        for (std::uint16_t port : test_case.ports) {
            // The text half is the number written out again, so "+80" is expected as "80" and not
            // as it stood in the listing.
            expected.push_back({std::to_string(port), port});
        }
        EXPECT_EQ(parse_listening_ports(test_case.listing), expected) << test_case.listing;
    }
}

// Three echo services; each test names what each one answers.
class PublicIp : public ::testing::Test {
protected:
    // The stalled service answers once the test is over, so it holds no thread past it.
    ~PublicIp() override { released = true; }

    // Declared before the server so that it outlives it: members are destroyed in reverse order,
    // and the /stall handler still reads this flag while the server shuts down. It is atomic
    // because the handler runs on another thread.
    std::atomic<bool> released = false;
    LoopbackHttpServer server{[this](httplib::Server& routes) {
        routes.Get("/address", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(" 203.0.113.7\n", "text/plain");
        });
        // Gives the address just to a client that calls itself curl/7.0, so a change of that
        // header makes the test fail.
        routes.Get("/v6", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("User-Agent") == "curl/7.0"
                                     ? "2001:db8::1"
                                     : "wrong agent",
                                 "text/plain");
        });
        // The body is a valid address, so the status alone has to rule this answer out.
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("198.51.100.1", "text/plain");
        });
        // Succeeds with a page instead of an address, the way a login portal does. The body must
        // be checked before it is passed on.
        routes.Get("/portal", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><script>alert(1)</script></html>", "text/html");
        });
        // Trimmed, this would be a valid address. The test below expects it to be skipped because
        // the reply is too long.
        routes.Get("/long", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(300, ' ') + "203.0.113.9", "text/plain");
        });
        routes.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/address");
        });
        // Waits up to 6000 times 10 ms, a minute, unless the test ends first. That is far beyond
        // the limit of 2 s set in ask().
        routes.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            for (int waited = 0; waited < 6000 && !released; ++waited) {
                std::this_thread::sleep_for(10ms);
            }
            response.set_content("203.0.113.8", "text/plain");
        });
    }};

    // Builds a new fixture for each call, so no earlier answer can leak into the next one. The
    // order of the paths is the order in which the services are tried.
    std::string ask(std::vector<std::string> paths) {
        OpsFixture ops;
        for (const auto& path : paths) {
            ops.handles.public_ip.services.push_back(server.url(path));
        }
        // Far beyond what an answering service takes on a busy machine; the stalled one takes
        // longer still.
        ops.handles.public_ip.limit = 2s;
        return ops.text("ops_public_ip");
    }
};

// The same two services in both orders, so the result has to follow the position in the list and
// not some liking for IPv4 or IPv6.
TEST_F(PublicIp, TheFirstServiceThatAnswersAnAddressWins) {
    EXPECT_EQ(ask({"/address", "/v6"}), R"({"ip":"203.0.113.7"})");
    EXPECT_EQ(ask({"/v6", "/address"}), R"({"ip":"2001:db8::1"})");
}

TEST_F(PublicIp, ServicesThatGiveNoAddressAreSkipped) {
    EXPECT_EQ(ask({"/missing", "/portal", "/long", "/moved", "/address"}),
              R"({"ip":"203.0.113.7"})");
}

// Waited for, the stalled service would answer an address of its own.
TEST_F(PublicIp, AStalledServiceIsGivenUp) {
    EXPECT_EQ(ask({"/stall", "/address"}), R"({"ip":"203.0.113.7"})");
}

// Three kinds of failure in one list: a refused connection, an error status and a body that is no
// address. The operation still succeeds, with "unknown" in the place of the address.
TEST_F(PublicIp, AllFailingGivesTheUnknownAddress) {
    LoopbackPort closed;
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
    OpsFixture ops;
    ops.handles.public_ip.services = {refused, server.url("/missing"), server.url("/portal")};
    EXPECT_EQ(ops.text("ops_public_ip"), R"({"ip":"unknown"})");
}

} // namespace
