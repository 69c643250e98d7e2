// Times the site analysis run on a generated 1,000-page site against a baseline that only
// reads and parses the same pages with gumbo, and prints the ratio.

#include "analysis/site_analysis.h"
#include "analysis/site_scanner.h"
#include "core/file_bytes.h"
#include "storage/db_manager.h"
#include "storage/repositories.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gumbo.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Also the upper bound of the page numbers that the navigation links draw.
constexpr int page_count = 1000;
constexpr int rounds = 3;

// PageWriter indexes this list with a literal 26 and 25 in several places, so a change in its
// length has to be made there too.
constexpr const char* chinese_words[] = {
    "网站",     "优化",     "搜索引擎", "静态页面", "图片压缩",   "加载速度", "用户体验",
    "关键词",   "内容质量", "移动端",   "服务器",   "结构化数据", "外部链接", "页面标题",
    "描述信息", "访问量",   "排名",     "索引",     "缓存",       "响应时间", "设计",
    "产品",     "服务",     "客户",     "案例",     "新闻"};
constexpr const char* english_words[] = {
    "static", "site",  "search",  "engine", "image",   "speed",   "content",  "mobile", "server",
    "cache",  "index", "ranking", "design", "product", "service", "customer", "news",   "guide"};
constexpr const char* punctuation[] = {"，", "。", "、", "；", "！"};

// Writes pages from one random stream. A page depends on its number and on everything drawn before
// it, so the same site comes out only when the pages are asked for in the same order from the same
// seed.
class PageWriter {
public:
    explicit PageWriter(unsigned seed) : random_(seed) {}

    // Joins 6 to 16 words without blanks, as Chinese is written, so word borders are not visible
    // in the text. One full-width punctuation mark ends the sentence.
    std::string chinese_sentence() {
        std::string sentence;
        const int words = pick(6, 16);
        for (int index = 0; index < words; ++index) {
            sentence += chinese_words[pick(0, std::size(chinese_words) - 1)];
        }
        return sentence + punctuation[pick(0, std::size(punctuation) - 1)];
    }

    std::string english_sentence() {
        std::string sentence;
        const int words = pick(5, 12);
        for (int index = 0; index < words; ++index) {
            sentence += english_words[pick(0, std::size(english_words) - 1)];
            // The last word gets a full stop, the others a blank. The blank after the stop
            // separates this sentence from whatever is appended next.
            sentence += index + 1 == words ? ". " : " ";
        }
        return sentence;
    }

    std::string page(int number) {
        std::string html =
            "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n";
        html += fmt::format("<title>{}{} - Page {}</title>\n", chinese_words[number % 26],
                            chinese_words[(number * 7) % 26], number);
        // The remainders of the page number decide which parts a page lacks, so the site holds a
        // fixed mix: 200 of the 1000 pages have no description, 334 have no viewport and 250 carry
        // structured data.
        if (number % 5 != 0) {
            html += "<meta name=\"description\" content=\"" + chinese_sentence() +
                    english_sentence() + "\">\n";
        }
        if (number % 3 != 0) {
            html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
        }
        html += "<style>body{font-family:sans-serif;margin:0}.nav a{color:#333}</style>\n";
        if (number % 4 == 0) {
            html += "<script type=\"application/ld+json\">{\"@type\":\"Article\"}</script>\n";
        }
        html += "</head>\n<body>\n<nav class=\"nav\">";
        // Section and page number are chosen separately, while a page is stored in the section of
        // its last digit. Link 3 with page 47 gives /section3/page47.html, but that page lies in
        // section7, so only some of the links lead to a file.
        for (int link = 0; link < 12; ++link) {
            html += fmt::format("<a href=\"/section{}/page{}.html\">{}</a>", link % 10,
                                pick(0, page_count - 1), chinese_words[link]);
        }
        html += "</nav>\n<h1>" + chinese_sentence() + "</h1>\n";
        const int sections = pick(3, 6);
        for (int section = 0; section < sections; ++section) {
            html += fmt::format("<h2>{}</h2>\n<p>", chinese_words[pick(0, 25)]);
            const int sentences = pick(6, 14);
            for (int sentence = 0; sentence < sentences; ++sentence) {
                html += pick(0, 3) == 0 ? english_sentence() : chinese_sentence();
            }
            html += "</p>\n";
            // One number settles all traits of the image. 7 gives photo-7.jpg with an alt text and
            // no size; 30 gives large-30.jpg with a size and no alt text. No file is generated
            // under the large- names.
            const int image = pick(0, 99);
            html += fmt::format(
                "<img src=\"/images/{}{}.jpg\"{}{}>\n", image % 10 == 0 ? "large-" : "photo-",
                image,
                image % 3 == 0 ? "" : " alt=\"" + std::string(chinese_words[image % 26]) + "\"",
                image % 2 == 0 ? " width=\"640\" height=\"480\"" : "");
            // About one section in three gets a link to another host, which adds external links to
            // the internal ones above.
            if (pick(0, 2) == 0) {
                html += fmt::format("<p><a href=\"https://example{}.com/\">{}</a></p>\n",
                                    pick(0, 50), english_sentence());
            }
        }
        html += "<footer><a href=\"mailto:info@example.com\">mail</a>"
                "<a href=\"#top\">top</a></footer>\n"
                "<script>document.querySelectorAll('a').forEach(a=>a.rel='noopener');</script>\n"
                "</body>\n</html>\n";
        return html;
    }

private:
    // Both bounds are included, which is why callers pass the size of a list less one. The second
    // overload accepts that std::size_t without a cast at each call.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    int pick(int low, std::size_t high) { return pick(low, static_cast<int>(high)); }

    std::mt19937 random_;
};

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The fixed seed makes every run of the benchmark work on the same site, so times can be compared
// between runs built with the same standard library.
void generate_site(const fs::path& root) {
    PageWriter writer(20261217);
    std::size_t bytes = 0;
    for (int number = 0; number < page_count; ++number) {
        // Page 0 becomes the start page in the root; the others are spread over ten folders by
        // last digit, so page 237 is section7/page237.html.
        const fs::path page = number == 0 ? root / "index.html"
                                          : root / fmt::format("section{}", number % 10) /
                                                fmt::format("page{}.html", number);
        const std::string html = writer.page(number);
        bytes += html.size();
        write(page, html);
    }
    // These files have a name and a size of 2 KiB but no picture data, enough for references to
    // resolve as long as nothing decodes them.
    for (int image = 0; image < 100; ++image) {
        write(root / "images" / fmt::format("photo-{}.jpg", image), std::string(2048, 'x'));
    }
    write(root / "css" / "site.css", "body{margin:0}");
    write(root / "js" / "site.js", "console.log(1);");
    fmt::print("site: {} pages, {:.1f} MiB of HTML\n", page_count,
               static_cast<double>(bytes) / (1024 * 1024));
}

// Seconds of the fastest of `rounds` calls of `work`.
template <typename Work> double best_of(Work work) {
    // Starts above any real duration, so the first round replaces it. The minimum is kept because
    // interference from other programs only lengthens a round.
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// The longest time a one-setting write, as the window makes on its own thread, took from
// asking for the database to done, made every 5 ms beside `work`.
template <typename Work> double longest_write_beside(db::DbManager& database, Work work) {
    // The flag is shared while both threads run and must be atomic. The plain double is written by
    // the writer alone and read after the join, which orders the two accesses.
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread writer([&] {
        while (!done) {
            const auto began = Clock::now();
            {
                // The clock already runs here, so waiting for the lock counts, and that wait is
                // what a long transaction of the run would cause. The block releases the lock
                // before the time is taken and before the pause, so the probe does not hold up the
                // work while it sleeps.
                auto guard = database.lock();
                (void)db::repositories::set_config(guard.connection(), "bench.probe", "1");
            }
            longest =
                std::max(longest, std::chrono::duration<double>(Clock::now() - began).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    work();
    // The flag has to be set before the join, or the writer would loop on and the join would not
    // return.
    done = true;
    writer.join();
    return longest;
}

} // namespace

int main() {
    // The random suffix gives each process its own folder, so two benchmarks at once do not share
    // a site or a database.
    const fs::path folder =
        fs::temp_directory_path() / fmt::format("velmora-bench-{}", std::random_device()());
    const fs::path site = folder / "site";
    generate_site(site);
    auto database = db::DbManager::open(folder / "seo_analysis.db");
    if (!database) {
        fmt::print(stderr, "{}\n", database.error().to_string());
        return 1;
    }
    std::vector<fs::path> pages;
    // The pages are listed once, outside the timed part, so the baseline pays for reading and
    // parsing but not for finding the files.
    const auto scan = site_scanner::scan_site(site);
    for (const auto& page : scan->html_files) {
        pages.push_back(page.path);
    }

    std::size_t nodes = 0;
    const auto parse_only = [&] {
        for (const fs::path& page : pages) {
            // An unreadable page counts as empty text. The string has to outlive the parse output,
            // because gumbo's nodes point into the text instead of copying it.
            const std::string text = file_bytes::read(page).value_or(std::string());
            GumboOutput* output =
                gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
            nodes += output->root->v.element.children.length;
            gumbo_destroy_output(&kGumboDefaultOptions, output);
        }
    };
    bool failed = false;
    // Builds the work for a given thread count. The count is captured by value because the
    // parameter is gone once this call returns, while the database, the site and the flag are
    // locals of main and outlive the work.
    const auto analysis = [&](unsigned worker_threads) {
        return [&, worker_threads] {
            const auto report =
                seo_analyzer::start_analysis(**database, site.string(), "https://bench.example",
                                             {.worker_threads = worker_threads});
            // Once set, the flag stays set, so a failure in any round is still known when it is
            // checked after all measurements.
            failed = failed || !report.has_value();
        };
    };

    parse_only(); // warm the file cache
    const double baseline = best_of(parse_only);
    // Every run goes into the same database, so the later rounds meet the results of the earlier
    // ones.
    const double analysed = best_of(analysis(0));
    const double single_thread = best_of(analysis(1));
    const double write_beside_run = longest_write_beside(**database, analysis(0));
    // The control for the line before: the same writes with nobody else at the database for one
    // second, which shows what a write costs without any waiting.
    const double write_beside_nothing = longest_write_beside(
        **database, [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
    if (failed) {
        fmt::print(stderr, "the analysis run failed\n");
        return 1;
    }
    fmt::print("baseline (read + gumbo parse, one thread): {:8.1f} ms\n", baseline * 1000);
    fmt::print("analysis run (one worker per core):        {:8.1f} ms\n", analysed * 1000);
    fmt::print("analysis run (one thread, for reference):  {:8.1f} ms ({:.2f}x)\n",
               single_thread * 1000, single_thread / baseline);
    // Compares the run on all cores with a baseline on one thread: 300 ms against 200 ms prints
    // 1.50x. The single-thread line above gives the comparison at equal thread count.
    fmt::print("ratio: {:.2f}x (target <= 2x)\n", analysed / baseline);
    fmt::print("a one-setting write every 5 ms beside a run took at most {:.1f} ms; beside an "
               "idle database {:.1f} ms\n",
               write_beside_run * 1000, write_beside_nothing * 1000);
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // turn a finished measurement into a failure.
    fs::remove_all(folder, ignored);
    return 0;
}
