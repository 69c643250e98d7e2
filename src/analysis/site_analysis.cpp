#include "analysis/site_analysis.h"

#include "analysis/json_writer.h"
#include "analysis/keyword_analyzer.h"
#include "analysis/page_analyzer.h"
#include "analysis/site_scanner.h"
#include "core/file_bytes.h"
#include "core/logger.h"
#include "core/text_checks.h"
#include "core/thread_start.h"
#include "storage/analysis_repositories.h"
#include "storage/repositories.h"
#include "storage/short_transactions.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <SQLiteCpp/Statement.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

namespace seo_analyzer {
namespace {

using db::Connection;
using keyword_analyzer::KeywordStat;
using Outcome = std::expected<std::string, std::string>;

std::unexpected<std::string> failure(std::string_view step, std::string_view detail) {
    return std::unexpected(fmt::format("{}: {}", step, detail));
}

// The whole file as UTF-8 text, or why it could not be read.
std::expected<std::string, std::string> read_page_text(const site_scanner::HtmlFileInfo& page) {
    auto text = file_bytes::read(page.path);
    if (!text) {
        return std::unexpected(fmt::format("{}: {}", page.relative_path, text.error().message()));
    }
    if (!text_checks::is_valid_utf8(*text)) {
        return std::unexpected(
            fmt::format("{}: 文件内容不是有效的 UTF-8 文本", page.relative_path));
    }
    return std::move(*text);
}

std::int64_t as_integer(std::uint64_t count) {
    return static_cast<std::int64_t>(count);
}

// Prepares `sql`, noting first which step of the run a failure belongs to.
SQLite::Statement prepared(Connection& connection, const char* sql, const char*& step,
                           const char* this_step) {
    step = this_step;
    return SQLite::Statement(connection, sql);
}

// The three insert statements of a run, prepared once per transaction.
struct RowInserts {
    RowInserts(Connection& connection, const char*& step)
        : page(prepared(
              connection,
              "INSERT INTO page_analysis (task_id, page_path, page_title, score, title_length, "
              "title_quality, meta_desc, meta_desc_length, meta_desc_quality, h1_count, "
              "h2_count, img_total, img_no_alt, has_viewport, has_structured_data, word_count, "
              "internal_links, external_links, issues_json, suggestions_json) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
              "?17, ?18, ?19, ?20)",
              step, "保存页面分析失败")),
          keyword(prepared(connection,
                           "INSERT INTO keyword_analysis (task_id, page_path, keyword, frequency, "
                           "density, in_title, in_h1, in_meta_desc) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                           step, "保存关键词失败")),
          suggestion(prepared(connection,
                              "INSERT INTO optimization_suggestions (task_id, priority, "
                              "category, suggestion, page_path, status) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                              step, "保存建议失败")) {}

    SQLite::Statement page;
    SQLite::Statement keyword;
    SQLite::Statement suggestion;
};

void insert_page(SQLite::Statement& insert, std::int64_t task_id, const PageAnalysis& page) {
    const PageMeasurements& measured = page.measurements;
    const std::string issues = issues_json(page.issues);
    insert.bind(1, task_id);
    insert.bindNoCopy(2, page.page_path);
    insert.bindNoCopy(3, measured.title);
    insert.bind(4, page.score);
    insert.bind(5, as_integer(measured.title_length));
    insert.bindNoCopy(6, page.title_quality);
    if (measured.meta_description) {
        insert.bindNoCopy(7, *measured.meta_description);
    } else {
        insert.bind(7);
    }
    insert.bind(8, as_integer(measured.meta_desc_length));
    insert.bindNoCopy(9, page.meta_desc_quality);
    insert.bind(10, as_integer(measured.h1_texts.size()));
    insert.bind(11, as_integer(measured.h2_count));
    insert.bind(12, as_integer(measured.img_total));
    insert.bind(13, as_integer(measured.img_no_alt));
    insert.bind(14, measured.has_viewport ? 1 : 0);
    insert.bind(15, measured.has_structured_data ? 1 : 0);
    insert.bind(16, as_integer(measured.word_count));
    insert.bind(17, as_integer(measured.internal_links));
    insert.bind(18, as_integer(measured.external_links));
    insert.bindNoCopy(19, issues);
    insert.bind(20);
    insert.exec();
    insert.reset();
}

void insert_keyword(SQLite::Statement& insert, std::int64_t task_id, const KeywordStat& keyword) {
    insert.bind(1, task_id);
    insert.bindNoCopy(2, keyword.page_path);
    insert.bindNoCopy(3, keyword.keyword);
    insert.bind(4, as_integer(keyword.frequency));
    insert.bind(5, keyword.density);
    insert.bind(6, keyword.in_title ? 1 : 0);
    insert.bind(7, keyword.in_h1 ? 1 : 0);
    insert.bind(8, keyword.in_meta_description ? 1 : 0);
    insert.exec();
    insert.reset();
}

// Inserts the suggestion; returns the id its row received.
std::int64_t insert_suggestion(SQLite::Statement& insert, Connection& connection,
                               std::int64_t task_id, const Suggestion& suggestion) {
    insert.bind(1, task_id);
    insert.bindNoCopy(2, suggestion.priority);
    insert.bindNoCopy(3, suggestion.category);
    insert.bindNoCopy(4, suggestion.suggestion);
    insert.bindNoCopy(5, suggestion.page_path);
    insert.bindNoCopy(6, suggestion.status);
    insert.exec();
    insert.reset();
    return connection.getLastInsertRowid();
}

// One suggestion per finding, in page and finding order.
std::vector<Suggestion> all_suggestions(const std::vector<PageAnalysis>& pages) {
    std::vector<Suggestion> suggestions;
    for (const PageAnalysis& page : pages) {
        for (const SeoIssue& issue : page.issues) {
            suggestions.push_back(suggestion_for(issue));
        }
    }
    return suggestions;
}

std::string local_time_text(std::chrono::system_clock::time_point when) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S}",
                       fmt::localtime(std::chrono::system_clock::to_time_t(when)));
}

// The report, written key by key in ascending order (thousands of keywords make building a
// JSON tree first the slowest step of the run).
std::string build_report(std::int64_t task_id, double total_score,
                         const std::vector<PageAnalysis>& pages,
                         const std::vector<Suggestion>& suggestions,
                         const std::vector<std::int64_t>& suggestion_ids,
                         std::chrono::system_clock::time_point analyzed_at) {
    JsonWriter writer;
    writer.begin_object();
    writer.field("analyzed_at", local_time_text(analyzed_at));
    writer.key("keywords");
    writer.begin_array();
    for (const PageAnalysis& page : pages) {
        for (const KeywordStat& keyword : page.keywords) {
            keyword_analyzer::write_keyword(writer, keyword);
        }
    }
    writer.end_array();
    writer.field("page_count", std::uint64_t{pages.size()});
    writer.key("page_reports");
    writer.begin_array();
    for (const PageAnalysis& page : pages) {
        write_page_report(writer, page);
    }
    writer.end_array();
    writer.key("score_breakdown");
    writer.begin_object();
    writer.end_object();
    writer.key("suggestions");
    writer.begin_array();
    for (std::size_t index = 0; index < suggestions.size(); ++index) {
        const Suggestion& suggestion = suggestions[index];
        writer.begin_object();
        writer.field("category", suggestion.category);
        writer.field("id", suggestion_ids[index]);
        writer.field("page_path", suggestion.page_path);
        writer.field("priority", suggestion.priority);
        writer.field("status", suggestion.status);
        writer.field("suggestion", suggestion.suggestion);
        writer.end_object();
    }
    writer.end_array();
    writer.field("task_id", task_id);
    writer.field("total_score", total_score);
    writer.end_object();
    return writer.take();
}

// How many threads analyse the pages of one run.
unsigned worker_count(unsigned requested, std::size_t pages) {
    constexpr unsigned most_workers = 16;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = requested == 0 ? std::min(cores, most_workers) : requested;
    return static_cast<unsigned>(std::clamp<std::size_t>(pages, 1, wanted));
}

// Reads and analyses the pages on worker threads; the list keeps page order. Pages are handed
// out in order, so when a page cannot be read every page before it has been analysed and the
// run fails with that first page's error, as a sequential run would.
std::expected<std::vector<PageAnalysis>, std::string>
analyse_pages(const std::vector<site_scanner::HtmlFileInfo>& files,
              const keyword_analyzer::KeywordAnalyzer& analyzer, unsigned worker_threads) {
    std::vector<std::optional<std::expected<PageAnalysis, std::string>>> outcomes(files.size());
    std::atomic<std::size_t> next_page{0};
    std::atomic<std::size_t> first_failure{files.size()};
    const auto work = [&] {
        for (std::size_t index = next_page++; index < files.size(); index = next_page++) {
            if (index > first_failure.load()) {
                return; // an earlier page failed: the run ends there
            }
            auto text = read_page_text(files[index]);
            if (!text) {
                outcomes[index] = std::unexpected(std::move(text.error()));
                std::size_t failed = first_failure.load();
                while (index < failed && !first_failure.compare_exchange_weak(failed, index)) {
                }
                continue;
            }
            outcomes[index] = analyze_page(*text, files[index].relative_path, analyzer);
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (unsigned helper = 1; helper < worker_count(worker_threads, files.size()); ++helper) {
            helpers.push_back(thread_start::start_joined(work));
        }
        work();
    }
    std::vector<PageAnalysis> pages;
    pages.reserve(files.size());
    for (auto& outcome : outcomes) {
        // Every page up to the first failure has its outcome.
        if (!outcome.value()) {
            return std::unexpected(std::move(outcome->error()));
        }
        pages.push_back(std::move(**outcome));
    }
    return pages;
}

// The pages of the folder, read and analysed; the failure is the run's message.
std::expected<std::vector<PageAnalysis>, std::string>
analyse_folder(const std::string& input_dir, const AnalysisSettings& settings) {
    const auto scan = site_scanner::scan_site(input_dir, site_scanner::Titles::skip);
    if (!scan) {
        return failure("扫描失败", scan.error().to_string());
    }
    const keyword_analyzer::KeywordAnalyzer analyzer;
    auto analysed = analyse_pages(scan->html_files, analyzer, settings.worker_threads);
    if (!analysed) {
        return failure("读取文件失败", analysed.error());
    }
    return std::move(*analysed);
}

// Writes a run's task and rows a few pages per transaction, so that nobody waits long for the
// database. The task is hidden until the last transaction completes it; a run that fails
// removes what it wrote, so no half task is ever seen.
class RunWriter {
public:
    RunWriter(const std::string& input_dir, const std::string& site_url,
              const std::vector<PageAnalysis>& pages, const std::vector<Suggestion>& suggestions)
        : input_dir_(input_dir), site_url_(site_url), pages_(pages), suggestions_(suggestions) {
        suggestion_ids_.reserve(suggestions.size());
        for (const PageAnalysis& page : pages) {
            score_sum_ += page.score;
        }
    }

    // The pages that fit before the deadline (at least one), the task first and its
    // completion last.
    Result<db::Progress> write(Connection& connection, db::Deadline deadline) {
        return db::catch_db_errors([&]() -> Result<db::Progress> {
            if (!task_id_) {
                step_ = "创建任务失败";
                auto created = db::repositories::create_hidden_analysis_task(connection, input_dir_,
                                                                             site_url_);
                if (!created) {
                    return fail(created.error());
                }
                task_id_ = *created;
            }
            RowInserts inserts(connection, step_);
            do {
                if (next_page_ == pages_.size()) {
                    return complete(connection);
                }
                write_page(inserts, connection, pages_[next_page_++]);
            } while (std::chrono::steady_clock::now() < deadline);
            return db::Progress::more;
        });
    }

    // What the step under way was, as the run's failure message begins.
    const char* step() const { return step_; }
    std::optional<std::int64_t> task_id() const { return task_id_; }
    double total_score() const { return total_score_; }
    const std::vector<std::int64_t>& suggestion_ids() const { return suggestion_ids_; }

private:
    void write_page(RowInserts& inserts, Connection& connection, const PageAnalysis& page) {
        step_ = "保存页面分析失败";
        insert_page(inserts.page, *task_id_, page);
        step_ = "保存关键词失败";
        for (const KeywordStat& keyword : page.keywords) {
            insert_keyword(inserts.keyword, *task_id_, keyword);
        }
        step_ = "保存建议失败";
        for (std::size_t issue = 0; issue < page.issues.size(); ++issue) {
            const Suggestion& suggestion = suggestions_[suggestion_ids_.size()];
            suggestion_ids_.push_back(
                insert_suggestion(inserts.suggestion, connection, *task_id_, suggestion));
        }
    }

    Result<db::Progress> complete(Connection& connection) {
        step_ = "更新任务状态失败";
        total_score_ =
            pages_.empty() ? 0.0 : round_to_tenth(score_sum_ / static_cast<double>(pages_.size()));
        if (auto completed = db::repositories::complete_analysis_task(
                connection, *task_id_, total_score_, as_integer(pages_.size()));
            !completed) {
            return fail(completed.error());
        }
        return db::Progress::done;
    }

    const std::string& input_dir_;
    const std::string& site_url_;
    const std::vector<PageAnalysis>& pages_;
    const std::vector<Suggestion>& suggestions_;
    double score_sum_ = 0;
    double total_score_ = 0;
    std::optional<std::int64_t> task_id_;
    std::size_t next_page_ = 0;
    std::vector<std::int64_t> suggestion_ids_;
    const char* step_ = "创建任务失败";
};

} // namespace

Outcome start_analysis(db::DbManager& database, const std::string& input_dir,
                       const std::string& site_url, const AnalysisSettings& settings) {
    // Reading and analysing the pages takes the longest and needs no database: everyone else
    // keeps the database meanwhile.
    const auto pages = analyse_folder(input_dir, settings);
    if (!pages) {
        return std::unexpected(pages.error());
    }
    const std::vector<Suggestion> suggestions = all_suggestions(*pages);
    RunWriter writer(input_dir, site_url, *pages, suggestions);
    const auto written = db::in_short_transactions(
        database,
        [&writer](Connection& connection, db::Deadline deadline) {
            return writer.write(connection, deadline);
        },
        settings.write_budget);
    if (!written) {
        if (const auto task_id = writer.task_id()) {
            if (auto removed = db::remove_analysis_task(database, *task_id, settings.write_budget);
                !removed) {
                // The task stays hidden; it is removed when the database is next opened.
                logger::get("corvane::webview")
                    ->error("删除未完成的分析任务失败: {}", removed.error().to_string());
            }
        }
        return failure(writer.step(), written.error().to_string());
    }
    // The report is built after the lock is released: for a large site it takes a while.
    return build_report(*writer.task_id(), writer.total_score(), *pages, suggestions,
                        writer.suggestion_ids(), settings.clock());
}

} // namespace seo_analyzer
