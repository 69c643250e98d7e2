/*
 * Exercises a lane that runs jobs one at a time: a job begins on the UI thread, works on another
 * thread, and ends back on the UI thread through a poster. The fixture's poster only queues
 * messages, so nothing comes back until the test calls run_posts, which makes the order of the
 * notes predictable.
 */
#include "console/work_lane.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using webview::WorkLane;

namespace {

// The test itself is the UI thread: posts queue up until it runs them.
class WorkLaneTest : public ::testing::Test {
protected:
    app::Poster poster() {
        return [this](std::function<void()> message) {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(message));
            arrived_.notify_all();
        };
    }

    // Waits for the next post (at most a minute) and runs everything posted so far.
    bool run_posts() {
        std::vector<std::function<void()>> messages;
        {
            std::unique_lock lock(mutex_);
            // The predicate is checked before sleeping, so a post that arrived earlier is not
            // missed.
            if (!arrived_.wait_for(lock, std::chrono::minutes(1),
                                   [&] { return !posted_.empty(); })) {
                return false;
            }
            messages = std::move(posted_);
            // A moved-from vector is valid but its content is unspecified; clearing it makes sure
            // no message runs twice.
            posted_.clear();
        }
        // Runs with the mutex released, since a message may start the next job, whose worker posts
        // through the same mutex.
        for (auto& message : messages) {
            message();
        }
        return true;
    }

    // A job that notes its beginning, its work (held until `release` is set) and its end.
    WorkLane::Begin job(const std::string& name, std::shared_future<void> release = {}) {
        return [this, name, release] {
            notes_.push_back("begin " + name);
            return WorkLane::Job{
                .work =
                    [this, name, release] {
                        // A default-constructed future is not valid, so jobs given no release do
                        // not wait.
                        if (release.valid()) {
                            release.wait();
                        }
                        // Needs no lock: jobs do not overlap, and the post that follows the work
                        // passes through mutex_ before the test reads this.
                        worker_threads_.push_back(std::this_thread::get_id());
                        return CommandResult::success("\"" + name + "\"");
                    },
                .end =
                    [this, name](CommandResult outcome) {
                        notes_.push_back("end " + name + " " + outcome.json_text());
                        // Once false it stays false, so one end on a wrong thread is enough to
                        // fail.
                        ui_thread_ends_ &= std::this_thread::get_id() == ui_thread_;
                    },
            };
        };
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::function<void()>> posted_;
    std::vector<std::string> notes_; // UI thread only
    std::vector<std::thread::id> worker_threads_;
    std::thread::id ui_thread_ = std::this_thread::get_id();
    bool ui_thread_ends_ = true;
};

} // namespace

TEST_F(WorkLaneTest, JobsAddedAtOnceRunOneAfterTheOtherOnWorkersAndEndOnTheUiThread) {
    std::promise<void> release;
    const auto lane = WorkLane::create();
    lane->add(poster(), job("a", release.get_future().share()));
    lane->add(poster(), job("b"));
    lane->add(poster(), job("c"));
    // Only the first has begun while it works; the others wait their turn.
    EXPECT_EQ(notes_, std::vector<std::string>{"begin a"});
    EXPECT_TRUE(lane->busy());
    // The running job is not counted; only "b" and "c" are waiting.
    EXPECT_EQ(lane->waiting(), 2u);

    release.set_value();
    // Three jobs leave six notes, a begin and an end each. A timeout in run_posts also ends the
    // loop, so a stuck lane fails instead of hanging.
    while (notes_.size() < 6 && run_posts()) {
    }
    EXPECT_EQ(notes_, (std::vector<std::string>{"begin a", "end a \"a\"", "begin b", "end b \"b\"",
                                                "begin c", "end c \"c\""}));
    EXPECT_TRUE(ui_thread_ends_);
    for (const auto& worker : worker_threads_) {
        EXPECT_NE(worker, ui_thread_);
    }
    EXPECT_FALSE(lane->busy());
}

TEST_F(WorkLaneTest, AnOutcomeArrivingAfterTheLaneIsGoneIsDropped) {
    std::promise<void> release;
    auto lane = WorkLane::create();
    lane->add(poster(), job("a", release.get_future().share()));
    lane->add(poster(), job("b"));
    // Must return without waiting for "a", which is released only on the next line.
    lane.reset(); // the program closes while "a" works
    release.set_value();
    // The post still arrives, but running it neither ends "a" nor begins "b".
    ASSERT_TRUE(run_posts());
    EXPECT_EQ(notes_, std::vector<std::string>{"begin a"});
}

TEST_F(WorkLaneTest, WithoutAWayBackTheJobEndsAtOnceWithAFailure) {
    const auto lane = WorkLane::create();
    // With no poster the work is skipped: begin and end both run inside add.
    lane->add(nullptr, job("a"));
    EXPECT_EQ(notes_, (std::vector<std::string>{"begin a", "end a 后台任务无法回到界面线程"}));
    EXPECT_TRUE(worker_threads_.empty());
}
