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

// Reaches a picture in three ways: a plain tag, a stylesheet background and a picture element with
// a typed source. The ids plain, banner and pictured are the ones the measuring script looks up,
// so both must change together. No tag states a size, so each image is drawn at its natural one.
constexpr std::string_view page = R"(<!DOCTYPE html>
<html><head><title>Render</title><link rel="stylesheet" href="css/site.css"></head>
<body style="margin:0">
<img id="plain" src="img/photo.jpg">
<div id="banner"></div>
<picture><source srcset="img/shot.png" type="image/png"><img id="pictured" src="img/shot.png"></picture>
</body></html>
)";

// Loads a page in a frame and posts the mean colour (R, G, B) of the middle of each square
// patch (as high as the picture) of its image "print" as the browser draws it, and the file
// that image took.
constexpr std::string_view colour_harness = R"(<!DOCTYPE html>
<html><body><iframe id="frame"></iframe><script>
const frame = document.getElementById('frame');
frame.onload = async () => {
  const image = frame.contentDocument.getElementById('print');
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  const patches = [];
  const side = canvas.height;
  for (let left = 0; left < canvas.width; left += side) {
    const pixels = context.getImageData(left + side / 4, side / 4, side / 2, side / 2).data;
    const sums = [0, 0, 0];
    for (let i = 0; i < pixels.length; i += 4) {
      for (let c = 0; c < 3; ++c) sums[c] += pixels[i + c];
    }
    patches.push(sums.map(sum => sum / (pixels.length / 4)));
  }
  const request = new XMLHttpRequest();
  request.open('POST', '/result');
  request.send(JSON.stringify({file: image.currentSrc.split('/').pop(), patches}));
};
frame.src = location.hash.slice(1);
</script></body></html>
)";

// Serves `dir` on a loopback port, opens `harness` on `page` (a path under `dir`) in chromium
// and gives what the harness posted back, or null when nothing came in time.
nlohmann::json measure(const TempDir& dir, const std::string& page,
                       std::string_view harness_text = harness) {
    // The harness page lies in the served folder beside the site, so both share one origin;
    // otherwise the script could not read the frame's document. Each call overwrites the file.
    write_file(dir / "harness.html", std::string(harness_text));
    // The server runs the handler on another thread, so the result is touched only under this
    // mutex. These three are declared before the server and therefore destroyed after it, as the
    // handler holds references to them.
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
    // A profile folder inside the test's own keeps chromium from handing the address over to an
    // instance already running on the user's profile.
    const std::string profile = (dir / "profile").string();
    const std::string profile_flag = "--user-data-dir=" + profile;
    // The page's path travels behind the hash, which the harness script strips of its first
    // character: "/harness.html#/site/index.html" makes the frame load "/site/index.html".
    const std::string address = server.url("/harness.html#/" + page);
    // The fixed scale factor keeps the measurement independent of the machine's display, since the
    // pixel density can decide which file a srcset yields.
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
    // These pointers borrow the strings' own buffers, so the arguments must not be changed or
    // destroyed before the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    // The spawn call finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the browser the leader of a new process group whose id equals its own pid,
    // which the later kill relies on. The empty signal mask replaces the one inherited from this
    // thread, because blocked signals would stay blocked in the new program.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Both redirections happen in the child alone; the test's own output is untouched.
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t browser = -1;
    // Looks chromium up in PATH and returns an error number directly, with 0 for success.
    const int spawned =
        posix_spawnp(&browser, "chromium", &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    // Without a child there is no pid to kill or wait for, so this leaves before those steps; the
    // empty braces give a null value.
    if (spawned != 0) {
        ADD_FAILURE() << "chromium could not be started";
        return {};
    }
    {
        std::unique_lock lock(mutex);
        // The predicate covers a result posted before the wait begins as well as spurious
        // wake-ups. After 90 seconds the wait ends without one.
        posted.wait_for(lock, std::chrono::seconds(90), [&] { return result.has_value(); });
    }
    // The negative pid addresses the whole group, so the browser's helper processes in it end too.
    // This happens with or without a result; the wait then reaps the leader so that no zombie
    // stays behind.
    kill(-browser, SIGKILL);
    waitpid(browser, nullptr, 0);
    // The server is still running here, so the handler could be writing at this moment. A post
    // that came after the time limit but before this lock still counts.
    std::lock_guard lock(mutex);
    if (!result) {
        ADD_FAILURE() << "chromium posted no measurement for " << page;
        return {};
    }
    // Throws when the posted text is not valid JSON.
    return nlohmann::json::parse(*result);
}

} // namespace

TEST(OptimizedRendering, PicturesDrawAtTheSizesOfTheOriginalPage) {
    TempDir dir;
    const fs::path site = dir / "site";
    write_file(site / "index.html", std::string(page));
    // The address is relative to the stylesheet, not the page: from css/ it leads to
    // img/banner.jpg.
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
    // Stops here when the run failed, before a browser is started on its output.
    ASSERT_TRUE(sink.final_result->outcome);

    // Both folders lie under the same served root, so one harness measures either by path.
    const nlohmann::json before = measure(dir, "site/index.html");
    const nlohmann::json after = measure(dir, "out/index.html");
    ASSERT_FALSE(before.is_null());
    // Absolute sizes pin down the original first; otherwise two pages with equally broken pictures
    // would compare as equal.
    EXPECT_EQ(before["plain"], nlohmann::json::array({640, 400}));
    EXPECT_EQ(before["banner_picture"], nlohmann::json::array({300, 120}));
    // The banner's box is 300 × 120 by its stylesheet even when its picture is missing, so the
    // picture's natural size is compared separately.
    for (const char* measured : {"plain", "banner", "banner_picture", "pictured"}) {
        EXPECT_EQ(after[measured], before[measured]) << measured;
    }
    // The page really draws the converted file where the tag allows it.
    EXPECT_EQ(after["plain_file"], "photo.webp");
    // The source in this picture element declares image/png, and the file taken must still be the
    // PNG.
    EXPECT_EQ(after["pictured_file"], "shot.png");
}

// Browsers draw a CMYK JPEG without a colour profile by the plain formula, not through a
// generic print profile: the WebP must show the colours the original page showed.
TEST(OptimizedRendering, CmykPhotoWithoutProfileKeepsTheColoursTheBrowserDrew) {
    TempDir dir;
    const fs::path site = dir / "site";
    // Each row is one patch: the amounts of cyan, magenta, yellow and black, from 0 to 255.
    const std::vector<std::vector<double>> inks{
        {20, 60, 0, 30}, {200, 30, 10, 40}, {120, 90, 20, 110}, {10, 40, 180, 20}};
    vips::VImage print; // large enough not to be inlined
    for (const auto& ink : inks) {
        // Adding four numbers to a one-band black image gives a four-band patch of uniform colour.
        vips::VImage patch = vips::VImage::black(200, 200) + ink;
        // The patches form a strip of 800 × 200. The colour harness cuts it into squares as wide
        // as the strip is high, starting at 0, 200, 400 and 600, and averages the inner 100 × 100
        // pixels of each, away from the blurred seams.
        print = print.is_null() ? patch : print.join(patch, VIPS_DIRECTION_HORIZONTAL);
    }
    fs::create_directories(site);
    // The sums are floating point, so they are cast back to bytes. The copy only relabels the
    // bands as CMYK without converting any value.
    print.cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
        .jpegsave((site / "print.jpg").c_str(), vips::VImage::option()->set("Q", 95));
    // Reads the file back to prove the test's premise: it is still CMYK, and a type of 0 means
    // that no profile field exists.
    const vips::VImage saved = vips::VImage::new_from_file((site / "print.jpg").c_str());
    ASSERT_EQ(saved.interpretation(), VIPS_INTERPRETATION_CMYK);
    ASSERT_EQ(saved.get_typeof(VIPS_META_ICC_NAME), 0u);
    write_file(site / "index.html", "<!DOCTYPE html><html><head><title>Print</title></head>"
                                    "<body><img id=\"print\" src=\"print.jpg\"></body></html>");

    app::OptimizeJob job;
    job.input_dir = site;
    job.output_dir = dir / "out";
    job.generate_responsive = false;
    RecordingSink sink;
    app::run_optimize(job, sink);
    ASSERT_TRUE(sink.final_result->outcome);

    const nlohmann::json before = measure(dir, "site/index.html", colour_harness);
    const nlohmann::json after = measure(dir, "out/index.html", colour_harness);
    ASSERT_FALSE(before.is_null());
    ASSERT_FALSE(after.is_null());
    // The file names prove that the comparison is between the JPEG and its conversion, not the
    // same file twice.
    EXPECT_EQ(before["file"], "print.jpg");
    EXPECT_EQ(after["file"], "print.webp");
    // Guards the indexing below. The count is width divided by height, rounded up, so it also
    // shows that the strip kept its 4 to 1 shape.
    ASSERT_EQ(after["patches"].size(), inks.size());
    for (size_t patch = 0; patch < inks.size(); ++patch) {
        for (size_t channel = 0; channel < 3; ++channel) {
            // Both files are lossy, so channel means may differ by up to 3 of 255: 120 against
            // 122.5 passes, 120 against 124 fails.
            EXPECT_NEAR(after["patches"][patch][channel].get<double>(),
                        before["patches"][patch][channel].get<double>(), 3.0)
                << "patch " << patch << " channel " << channel << ": drawn "
                << before["patches"][patch] << ", converted " << after["patches"][patch];
        }
    }
}
