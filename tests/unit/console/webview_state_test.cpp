/*
 * Checks how the console's web view is created, switched between its SEO and ops pages, hidden and
 * restored, and how the HTML of those pages is put together with its content security policy. In
 * the fixture tests, opening a page makes the state call a factory that hands out a recording
 * fake; the tests then compare its loads, scripts and visibility changes, along with the captured
 * log. Each test gets its own state, but the database is shared by the suite. The page tests need
 * no fixture and look at the asset tables and the finished HTML.
 */
#include "console/page_assets.h"
#include "console/webview_state.h"
#include "fake_console_view.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <map>
#include <sstream>

using webview::ConsolePage;

namespace {

// The typeof test lets the script run before the page has defined App, where a bare reference
// would throw. Pushed scripts are compared with these strings character for character.
const std::string token_false = "if(typeof App!=='undefined')App.onTokenCheck(false);";
const std::string token_true = "if(typeof App!=='undefined')App.onTokenCheck(true);";

// The state as start-up leaves it, with a view factory that makes fake views (or fails).
class WebviewStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Opened once and handed to each test's state, so anything a test writes to the database
        // is still there for the next one.
        shared_db_ = std::move(*db::DbManager::open(suite_dir_->path() / "state.db"));
    }
    // Released here rather than at program exit, while suite_dir_ still keeps the directory in
    // place.
    static void TearDownTestSuite() { shared_db_.reset(); }

    WebviewStateTest() {
        state_.base_dir = temp_.path();
        state_.db = shared_db_;
        state_.config_manager = std::make_shared<ConfigManager>(temp_.path(), state_.db);
        // The counter and the context are recorded before the failure check, so a refused attempt
        // counts as well. view_ shares ownership of the fake, which lets a test read its records
        // after the state has taken it.
        state_.make_view = [this](const webview::IpcContext& context)
            -> std::expected<std::shared_ptr<webview::ConsoleView>, std::string> {
            ++creations_;
            contexts_.push_back(context);
            if (factory_error_) {
                return std::unexpected(*factory_error_);
            }
            view_ = std::make_shared<FakeConsoleView>();
            view_->load_page(ConsolePage::Seo); // the first content
            return view_;
        };
    }

    static inline std::unique_ptr<TempDir> suite_dir_ = std::make_unique<TempDir>();
    static inline std::shared_ptr<db::DbManager> shared_db_;
    // Declared before state_ and therefore destroyed after it: the directory outlives the
    // configuration manager working in it.
    TempDir temp_;
    WebviewState state_;
    std::shared_ptr<FakeConsoleView> view_;
    // While set, the factory returns this text as its error instead of a view.
    std::optional<std::string> factory_error_;
    int creations_ = 0;
    std::vector<webview::IpcContext> contexts_;
    LogCapture log_;
};

} // namespace

TEST_F(WebviewStateTest, OpeningTheSeoTabTwiceLoadsOnceAndPushesTheTokenTwice) {
    webview::open_seo_web_page(state_);
    webview::open_seo_web_page(state_);
    EXPECT_EQ(creations_, 1);
    // The single entry is the one the factory recorded; neither opening loads the page again, yet
    // each pushes the token state.
    EXPECT_EQ(view_->loads, std::vector<ConsolePage>{ConsolePage::Seo});
    EXPECT_EQ(view_->scripts(), (std::vector<std::string>{token_false, token_false}));
    EXPECT_TRUE(state_.visible);
    EXPECT_FALSE(state_.seo_html.empty());
    EXPECT_EQ(state_.profile_dir, temp_.path() / "config" / "webview_data");
    EXPECT_TRUE(log_.contains("Webview 已创建"));
}

TEST_F(WebviewStateTest, OpsFirstLoadsBothPagesAndSwitchingBackAndForthKeepsBoth) {
    state_.token_present = true;
    webview::open_ops_page(state_);
    // The SEO entry comes from creation, the ops entry from the opening itself.
    EXPECT_EQ(view_->loads, (std::vector<ConsolePage>{ConsolePage::Seo, ConsolePage::Ops}));
    EXPECT_TRUE(state_.ops_page);
    EXPECT_FALSE(state_.ops_html.empty());
    EXPECT_TRUE(log_.contains("Webview 已创建（运维页面首次触发）"));

    webview::open_seo_web_page(state_);
    webview::open_ops_page(state_);
    webview::open_seo_web_page(state_);
    EXPECT_TRUE(log_.contains("切回 SEO 页（运维页保持原状）"));
    EXPECT_FALSE(log_.contains("重新加载 SEO HTML"));
    EXPECT_EQ(view_->loads.size(), 2u);
    EXPECT_FALSE(state_.ops_page);
    // Four openings leave two pushes, as many as there were SEO openings: going to the ops page
    // pushes nothing.
    EXPECT_EQ(view_->scripts(), (std::vector<std::string>{token_true, token_true}));
}

TEST_F(WebviewStateTest, HidingAndRestoringBringsBackTheSeoPageWhenAnOutsideDocumentReplacedIt) {
    webview::open_seo_web_page(state_);
    state_.hide_webview();
    state_.hide_webview();
    // The second hide finds the view already hidden and records no further change.
    EXPECT_EQ(view_->visibility, std::vector<bool>{false});
    EXPECT_FALSE(state_.visible);

    view_->ours = false; // the document left our origin (possible only with the guard off)
    state_.restore_seo_page();
    EXPECT_EQ(view_->visibility, (std::vector<bool>{false, true}));
    EXPECT_TRUE(log_.contains("从外部页面恢复 SEO HTML"));
    // The first entry dates from creation, the second from the restore, which reloads because the
    // document was no longer ours.
    EXPECT_EQ(view_->loads, (std::vector<ConsolePage>{ConsolePage::Seo, ConsolePage::Seo}));
    EXPECT_FALSE(state_.external_page);

    // Our own page in place: restoring only shows it.
    state_.hide_webview();
    state_.restore_seo_page();
    EXPECT_EQ(view_->loads.size(), 2u);
}

TEST_F(WebviewStateTest, AFailedCreationIsReportedAndTheNextOpeningTriesAgain) {
    factory_error_ = "no platform window";
    webview::open_seo_web_page(state_);
    EXPECT_FALSE(webview::webview_exists(state_.webview));
    // The factory's own reason is logged first-hand, and the failed opening is logged separately
    // with a general message.
    EXPECT_TRUE(log_.contains("创建 webview 失败: no platform window"));
    EXPECT_TRUE(log_.contains("创建 Webview 失败: 无法创建 webview：获取窗口句柄失败"));
    state_.hide_webview(); // no view: nothing to hide, nothing breaks

    factory_error_.reset();
    webview::open_ops_page(state_);
    // One refused attempt plus one successful one: a failure is not remembered, so the next
    // opening calls the factory again.
    EXPECT_EQ(creations_, 2);
    ASSERT_TRUE(webview::webview_exists(state_.webview));
    EXPECT_TRUE(state_.ops_page);
}

// The order of the checks matters here. By the second call both parts are missing and the database
// is the one reported, so it is tested before the configuration; both calls return before reaching
// the factory.
TEST_F(WebviewStateTest, CreationNeedsTheDatabaseAndTheConfiguration) {
    state_.config_manager.reset();
    EXPECT_EQ(webview::create_webview(state_).error(), "配置管理器未初始化");
    state_.db.reset();
    EXPECT_EQ(webview::create_webview(state_).error(), "数据库未初始化");
    EXPECT_EQ(creations_, 0);
}

TEST_F(WebviewStateTest, TheMessageHandlerHoldsTheStatesOwnCells) {
    ASSERT_TRUE(webview::create_webview(state_));
    ASSERT_EQ(contexts_.size(), 1u);
    const webview::IpcContext& context = contexts_[0];
    EXPECT_EQ(context.webview, state_.webview);
    EXPECT_EQ(context.api_token, state_.token);
    // Shared pointers compare by address, so this proves the handler works on the very same
    // database object, not an equal one.
    EXPECT_EQ(context.database, state_.db);
    EXPECT_EQ(context.chrome_port, state_.chrome_port);
    ASSERT_NE(context.routes, nullptr);
    EXPECT_TRUE(context.routes->commands.contains("scan_site"));
}

TEST(PageAssets, EveryAssetHasItsPlaceInItsTemplate) {
    // A braced list in a range-for needs one element type, so both asset tables must have the same
    // type although their lengths differ (20 and 14).
    for (const auto& [page_template, assets] :
         {std::pair{webview::SEO_PAGE_TEMPLATE, webview::SEO_PAGE_ASSETS},
          std::pair{webview::OPS_PAGE_TEMPLATE, webview::OPS_PAGE_ASSETS}}) {
        for (const webview::PageAsset& asset : assets) {
            const std::string placeholder = "{{" + std::string(asset.name) + "}}";
            EXPECT_NE(page_template.find(placeholder), std::string_view::npos) << asset.name;
        }
    }
    EXPECT_EQ(webview::SEO_PAGE_ASSETS.size(), 20u);
    // The sanitiser follows main.js, ahead of every module that uses it.
    EXPECT_EQ(webview::SEO_PAGE_ASSETS[4].name, "sanitize.js");
    EXPECT_EQ(webview::OPS_PAGE_ASSETS.size(), 14u);
    // The shared scripts come first in both pages, the same text in each.
    for (const size_t shared : {1u, 2u}) {
        EXPECT_EQ(webview::SEO_PAGE_ASSETS[shared].name, webview::OPS_PAGE_ASSETS[shared].name);
        EXPECT_EQ(webview::SEO_PAGE_ASSETS[shared].text, webview::OPS_PAGE_ASSETS[shared].text);
    }
    EXPECT_EQ(webview::SEO_PAGE_ASSETS[1].name, "bridge.js");
    EXPECT_EQ(webview::SEO_PAGE_ASSETS[2].name, "text.js");
}

TEST(PageAssets, PlaceholdersAreFilledInTheTemplateOnlyAndEveryInlineScriptIsHashed) {
    // The first asset's text contains the second's placeholder on purpose. If inserted text were
    // scanned again, the script would become var x = '1;' instead of keeping {{b.js}}.
    const webview::PageAsset assets[] = {{"a.js", "var x = '{{b.js}}';"}, {"b.js", "1;"}};
    const std::string html = webview::build_page_html(
        "<meta content=\"{{csp}}\"><script>{{a.js}}</script><script>{{b.js}}</script>"
        "<script>2;</script>{{missing}}",
        assets);
    EXPECT_NE(html.find("<script>var x = '{{b.js}}';</script><script>1;</script>"),
              std::string::npos)
        << html;
    // A placeholder without a matching asset stays in the page as written.
    EXPECT_NE(html.find("{{missing}}"), std::string::npos);
    // SHA-256 of "1;" and "2;" (the first script's hash comes before them).
    EXPECT_NE(html.find("'sha256-CImjRDTlhukYQ2AnxOi0wzgPhGQ3Mb3rVwJK24dFz1M=' "
                        "'sha256-6ebDVMEX0Q2RjAHSOjG9gqwf5tL025wC5//fwos0ewY='"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("unsafe-inline' 'sha"), std::string::npos);
    // A hash must be the first source of script-src. The script "2;" stands in the template and is
    // no asset, so its expected hash shows that hashing covers the page's inline scripts, not just
    // the asset list.
    EXPECT_NE(html.find("script-src 'sha256-"), std::string::npos);
    EXPECT_NE(html.find("connect-src 'none'"), std::string::npos);
}

// Both pages carry the whole policy: inline scripts by their hashes only, pictures from the
// web, and nothing else at all (no connections, frames, workers, plug-ins, forms or base).
TEST(PageAssets, BothPagesForbidEverythingButTheirOwnScriptsStylesAndPictures) {
    // Compared as a whole map, so an added directive fails the test just as a missing or changed
    // one does. script-src is kept out because its hashes change with the scripts.
    const std::map<std::string, std::string> expected = {
        {"default-src", "'none'"},
        {"style-src", "'unsafe-inline'"},
        {"img-src", "data: http: https: velmora:"},
        {"connect-src", "'none'"},
        {"frame-src", "'none'"},
        {"child-src", "'none'"},
        {"worker-src", "'none'"},
        {"object-src", "'none'"},
        {"form-action", "'none'"},
        {"base-uri", "'none'"},
    };
    for (const std::string& html :
         {webview::build_seo_page_html(), webview::build_ops_page_html()}) {
        constexpr std::string_view meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
        const std::size_t start = html.find(meta);
        ASSERT_NE(start, std::string::npos);
        const std::size_t from = start + meta.size();
        // The policy runs up to the next double quote; its own keywords use single quotes and so
        // do not end it early.
        std::stringstream policy(html.substr(from, html.find('"', from) - from));
        std::map<std::string, std::string> directives;
        std::vector<std::string> script_sources;
        for (std::string directive; std::getline(policy, directive, ';');) {
            // Reading by words drops the blanks around each directive: " img-src  data: http:"
            // gives the name img-src and the value "data: http:".
            std::stringstream words(directive);
            std::string name;
            words >> name;
            std::vector<std::string> sources;
            for (std::string source; words >> source;) {
                sources.push_back(source);
            }
            if (name == "script-src") {
                script_sources = sources;
            } else {
                directives[name] = fmt::format("{}", fmt::join(sources, " "));
            }
        }
        EXPECT_EQ(directives, expected);
        ASSERT_FALSE(script_sources.empty());
        for (const std::string& source : script_sources) {
            // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters ending in
            // exactly one "=". Any keyword, scheme or host among the sources fails this check.
            EXPECT_TRUE(source.starts_with("'sha256-") && source.ends_with("='")) << source;
        }
    }
}
