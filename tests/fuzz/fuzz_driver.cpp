// Runs a libFuzzer-style target without libFuzzer (the compiler here has none): every file of
// the corpus folders given, then `-runs=N` inputs made from them by small random edits (byte
// changes, insertions, deletions, repeats and splices). Built with AddressSanitizer and
// UndefinedBehaviorSanitizer, a crash, leak or broken property ends the run non-zero.
// Usage: <target> [-runs=N] [-seed=S] <corpus folder or file>...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A file that cannot be opened reads as an empty string, so it still becomes a seed. Binary mode
// keeps every byte as stored.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run_one(const std::string& input) {
    // A copy of exactly the input's size, so that reading past it is caught.
    std::vector<std::uint8_t> bytes(input.begin(), input.end());
    // The return value is not looked at, because a broken property aborts the process inside the
    // target.
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

// Works on its own copy of the input, so the corpus stays unchanged. seeds must not be empty,
// since the splice indexes into it; main makes sure of that.
std::string mutate(std::string input, const std::vector<std::string>& seeds, std::mt19937& random) {
    // Gives a number from 0 to bound - 1. A bound of 0 gives 0, as bound - 1 would otherwise wrap
    // round to the largest size.
    const auto pick = [&](std::size_t bound) {
        return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    // The "\0" entry becomes an empty view, because the length is taken up to the first NUL; the
    // insertion below turns it back into one NUL byte.
    static constexpr std::string_view tokens[] = {"<",
                                                  ">",
                                                  "\"",
                                                  "'",
                                                  "&",
                                                  "\\",
                                                  "/",
                                                  "..",
                                                  "\n",
                                                  "\0",
                                                  "{",
                                                  "}",
                                                  "[",
                                                  "]",
                                                  ":",
                                                  "<div>",
                                                  "</",
                                                  "<img src=",
                                                  "%",
                                                  "#",
                                                  "?",
                                                  "\xff",
                                                  "\xe4\xb8\xad",
                                                  "=",
                                                  " "};
    const int edits = 1 + static_cast<int>(pick(8));
    for (int edit = 0; edit < edits; ++edit) {
        // The position may equal the size, so insertions can also append; the cases that need a
        // byte at that position check for it.
        const std::size_t at = pick(input.size() + 1);
        switch (pick(6)) {
        case 0: // change a byte
            if (!input.empty()) {
                input[pick(input.size())] = static_cast<char>(pick(256));
            }
            break;
        case 1: { // insert a token
            const std::string_view token = tokens[pick(std::size(tokens))];
            input.insert(at, token.empty() ? std::string(1, '\0') : std::string(token));
            break;
        }
        case 2: // delete a run
            if (at < input.size()) {
                // Removes 1 to 16 bytes but never past the end: with 10 bytes and at = 7, three
                // remain, so pick(3) gives 0 to 2 and one to three bytes go.
                input.erase(at, 1 + pick(std::min<std::size_t>(16, input.size() - at)));
            }
            break;
        case 3: // repeat a run
            // The size limit of 1 MiB is tested before the repeat, which can then add up to 64
            // runs of 32 bytes, or 2048 bytes.
            if (at < input.size() && input.size() < 1 << 20) {
                const std::string run = input.substr(at, 1 + pick(32));
                for (std::size_t times = 1 + pick(64); times > 0; --times) {
                    input.insert(at, run);
                }
            }
            break;
        case 4: { // splice in a piece of another seed
            const std::string& other = seeds[pick(seeds.size())];
            const std::size_t from = pick(other.size() + 1);
            // The + 1 lets the piece reach the seed's end or be empty: with from at the end,
            // pick(1) gives 0 and nothing is inserted.
            input.insert(at, other.substr(from, pick(other.size() - from + 1)));
            break;
        }
        default: // cut the end
            // Keeps the first at bytes, so the result can be empty or, when at equals the size,
            // unchanged.
            input.resize(at);
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    long runs = 0;
    unsigned seed = 1;
    std::vector<std::string> corpus;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument.starts_with("-runs=")) {
            // Both option prefixes are six characters long, hence the + 6. Text that is no number
            // gives 0, which here means no edited inputs.
            runs = std::strtol(argv[index] + 6, nullptr, 10);
        } else if (argument.starts_with("-seed=")) {
            seed = static_cast<unsigned>(std::strtoul(argv[index] + 6, nullptr, 10));
        } else if (std::filesystem::is_directory(argument)) {
            // Reads the entries of this folder only, without descending into subfolders.
            for (const auto& entry : std::filesystem::directory_iterator(argument)) {
                corpus.push_back(read_all(entry.path()));
            }
        } else {
            corpus.push_back(read_all(argument));
        }
    }
    // One empty input stands in for a missing corpus. Without it the remainder below would divide
    // by zero and mutate would have no seed to splice from.
    if (corpus.empty()) {
        corpus.emplace_back();
    }
    // The seeds run unedited first, so a failure on a known input shows before any random edits.
    for (const std::string& input : corpus) {
        run_one(input);
    }
    // One generator serves all runs, so an edited input depends on the seed, the order of the
    // corpus and the runs before it.
    std::mt19937 random(seed);
    for (long run = 0; run < runs; ++run) {
        // Takes the seeds in turn: with three of them, run 4 edits corpus[1]. Each run starts from
        // the original seed, so edits do not build up from run to run.
        const std::string& base = corpus[run % static_cast<long>(corpus.size())];
        run_one(mutate(base, corpus, random));
    }
    // Reached only when no input ended the process, so this line and the zero exit code mean that
    // every input passed.
    std::printf("%zu seeds and %ld edited inputs passed\n", corpus.size(), runs);
    return 0;
}
