// An optimised page must draw like its original: the same pictures at the same sizes, with
// every reference still reaching a file. Both versions are drawn in Debian's chromium.
#include "optimizer/optimizer.h"

#include "support/image_fixtures.h"
#include "support/loopback_http_server.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Loads a page in a frame and, once everything is in, posts what it measured as JSON: each
// element's drawn size, the file each image took, and the natural size of the banner's background
// picture (0 × 0 when it did not load).
constexpr std::string_view harness = R"(<!DOCTYPE html>
<html><body style="margin:0"><iframe id="frame" style="width:1400px;height:2000px;border:0">
</iframe><script>
const frame = document.getElementById('frame');
frame.onload = async () => {
  const doc = frame.contentDocument;
  // Lazy images load as they come into view; the measurement wants them all in now.
  for (const image of doc.images) image.loading = 'eager';
  await Promise.all([...doc.images].map(i => i.decode().catch(() => null)));
  const size = id => {
    const box = doc.getElementById(id).getBoundingClientRect();
    return [box.width, box.height];
  };
  const taken = id => doc.getElementById(id).currentSrc.split('/').pop();
  const background = doc.defaultView.getComputedStyle(doc.getElementById('banner'))
                         .backgroundImage.slice(5, -2);
  const picture = new Image();
  const loaded = await new Promise(done => {
    picture.onload = () => done([picture.naturalWidth, picture.naturalHeight]);
    picture.onerror = () => done([0, 0]);
    picture.src = background;
  });
  const measured = JSON.stringify({
    plain: size('plain'), plain_file: taken('plain'), banner: size('banner'),
    banner_picture: loaded, pictured: size('pictured'), pictured_file: taken('pictured')});
  const request = new XMLHttpRequest();
  request.open('POST', '/result');
  request.send(measured);
};
frame.src = location.hash.slice(1);
</script></body></html>
)";

constexpr std::string_view page = R"(<!DOCTYPE html>
<html><head><title>Render</title><link rel="stylesheet" href="css/site.css"></head>
<body style="margin:0">
<img id="plain" src="img/photo.jpg">
<div id="banner"></div>
<picture><source srcset="img/shot.png" type="image/png"><img id="pictured" src="img/shot.png"></picture>
</body></html>
)";

// Serves `dir` on a loopback port, opens the harness on `page` (a path under `dir`) in
// chromium and gives what the harness posted back, or null when nothing came in time.
nlohmann::json measure(const TempDir& dir, const std::string& page) {
    write_file(dir / "harness.html", std::string(harness));
    std::mutex mutex;
    std::condition_variable posted;
    std::optional<std::string> result;
    LoopbackHttpServer server([&](httplib::Server& routes) {
        routes.set_mount_point("/", dir.path().string());
        routes.Post("/result", [&](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex);
            result = request.body;
            posted.notify_all();
        });
    });
    const std::string profile = (dir / "profile").string();
    const std::string profile_flag = "--user-data-dir=" + profile;
    const std::string address = server.url("/harness.html#/" + page);
    std::vector<std::string> arguments{"chromium",
                                       "--headless=new",
                                       "--no-sandbox",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--force-device-scale-factor=1",
                                       "--window-size=1400,2000",
                                       profile_flag,
                                       address};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t browser = -1;
    const int spawned =
        posix_spawnp(&browser, "chromium", &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        ADD_FAILURE() << "chromium could not be started";
        return {};
    }
    {
        std::unique_lock lock(mutex);
        posted.wait_for(lock, std::chrono::seconds(90), [&] { return result.has_value(); });
    }
    kill(-browser, SIGKILL);
    waitpid(browser, nullptr, 0);
    std::lock_guard lock(mutex);
    if (!result) {
        ADD_FAILURE() << "chromium posted no measurement for " << page;
        return {};
    }
    return nlohmann::json::parse(*result);
}

} // namespace

TEST(OptimizedRendering, PicturesDrawAtTheSizesOfTheOriginalPage) {
    TempDir dir;
    const fs::path site = dir / "site";
    write_file(site / "index.html", std::string(page));
    write_file(site / "css" / "site.css", ".banner, #banner { width: 300px; height: 120px; "
                                          "background: url(../img/banner.jpg) no-repeat; }\n");
    write_test_image(site / "img" / "photo.jpg", 640, 400);
    write_test_image(site / "img" / "shot.png", 200, 150);
    write_test_image(site / "img" / "banner.jpg", 300, 120);

    app::OptimizeJob job;
    job.input_dir = site;
    job.output_dir = dir / "out";
    RecordingSink sink;
    app::run_optimize(job, sink);
    ASSERT_TRUE(sink.final_result->outcome);

    const nlohmann::json before = measure(dir, "site/index.html");
    const nlohmann::json after = measure(dir, "out/index.html");
    ASSERT_FALSE(before.is_null());
    EXPECT_EQ(before["plain"], nlohmann::json::array({640, 400}));
    EXPECT_EQ(before["banner_picture"], nlohmann::json::array({300, 120}));
    for (const char* measured : {"plain", "banner", "banner_picture", "pictured"}) {
        EXPECT_EQ(after[measured], before[measured]) << measured;
    }
    // The page really draws the converted file where the tag allows it.
    EXPECT_EQ(after["plain_file"], "photo.webp");
    EXPECT_EQ(after["pictured_file"], "shot.png");
}
