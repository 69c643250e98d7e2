#pragma once

#include "core/command_result.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace webview {

// The two pages of the web console.
enum class ConsolePage { Seo, Ops };

// A script evaluation's outcome: nothing on success, the page's error text on failure.
using EvalOutcome = std::expected<void, std::string>;

// The outcome of an evaluation dropped because its document was replaced meanwhile.
inline constexpr std::string_view reloaded_outcome = "页面已重新加载";

// The web console's view as the host side sees it. The desktop layer implements it over the
// embedded browser; tests use a scripted stand-in. UI thread only.
class ConsoleView {
public:
    virtual ~ConsoleView() = default;

    // Brings one of our pages to the front with a fresh document (the one built into the
    // state), whatever the page held before.
    virtual void load_page(ConsolePage page) = 0;
    // Brings one of our pages to the front as the user left it; its document is loaded only
    // when the view holds none of ours for it.
    virtual void show_page(ConsolePage page) = 0;
    virtual void set_visible(bool visible) = 0;

    // Evaluates a script. With a generation, it runs only in that document, whichever page
    // holds it (a reload in between drops it with `reloaded_outcome`); without, in whatever
    // document of ours the page in front holds. While our document loads, it runs once the
    // load ends.
    virtual void evaluate(std::string script, std::optional<std::uint64_t> generation,
                          std::function<void(EvalOutcome)> done) = 0;

    // Answers request `id` of document `generation` (or of the page in front): settles the
    // request's promise through the page's __hostResponse with `arguments` (reply_arguments),
    // under the same document rule as `evaluate`. By default it evaluates the reply script; a
    // view with a quicker way into its document may send them that way instead.
    virtual void reply(std::uint64_t id, std::string arguments,
                       std::optional<std::uint64_t> generation,
                       std::function<void(EvalOutcome)> done);

    // Whether the page in front holds a document of our own scheme (or is loading one).
    virtual bool shows_our_document() const = 0;
    // The number of the document of ours in front: every new one gets the next number.
    virtual std::uint64_t document_generation() const = 0;
};

// The main web view slot: empty until the view is created, then kept for the whole run.
using ViewSlot = std::shared_ptr<std::shared_ptr<ConsoleView>>;

// True when the slot holds a view.
inline bool webview_exists(const ViewSlot& slot) {
    return slot && *slot;
}

} // namespace webview
