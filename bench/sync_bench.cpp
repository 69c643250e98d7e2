// Times the site sync against OpenSSH's own tools on the loopback test bed:
// (a) the upload of 2,000 files (verification and the safe replace on) against `sftp -b` with
//     `put -r`, and (b) the compare of 10,000 files (scans, server-side hashes, deletion on)
//     against `rsync -n -r -c -i --delete`. Prints both ratios. Run through bench/run-sync-bench.

#include "server/ssh_manager.h"
#include "sync/site_compare.h"
#include "sync/site_upload.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds two repeatable file trees, times the program's own sync code and the command-line tools
// on them in turn, and keeps the best time of each. Settings come from the env file into a Bed,
// which gives both sides the same host, port, user and key. File sets are built before any clock
// starts, and the set of planted differences later serves as the expected answer for both
// compares. A failed command or upload ends the process, so no ratio is printed from a partial
// run.
constexpr int rounds = 3;
constexpr unsigned upload_sessions = sftp_uploader::default_upload_sessions; // as the program

// Splits each line at its first '=', so a value may itself contain '='. Lines without one are
// skipped, and a repeated key keeps its last value. A file that can't be opened gives an empty
// map, which shows up later as an exception from env.at.
std::map<std::string, std::string> read_env(const char* file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (const size_t equals = line.find('='); equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        fmt::print(stderr, "failed: {}\n", command);
        std::exit(1);
    }
}

// Collects only standard output; the command's error output still goes to the terminal. The pipe
// is read to its end before pclose, which waits for the command and yields its exit status.
std::string capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    if (pclose(pipe) != 0) {
        fmt::print(stderr, "failed: {}\n", command);
        std::exit(1);
    }
    return output;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes one generator value for every 8 bytes begun, so the bytes depend only on the seed and the
// draws made before. The last copy is cut to fit: for 1027 bytes, the step at 1024 copies 3.
void write_random(const fs::path& path, size_t size, std::mt19937_64& random) {
    fs::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, std::min<size_t>(8, size - i));
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Bed {
    std::map<std::string, std::string> env;
    SshConfig config;
    std::string user() const { return env.at("SSH_USER"); }
    // The cipher text is joined directly to the last option, so it must be empty or start with a
    // space. The host key is neither checked against nor kept in the user's own known hosts file.
    std::string ssh_options(const std::string& cipher) const {
        return fmt::format("-i {} -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                           "-o LogLevel=ERROR{}",
                           env.at("SSH_KEY"), cipher);
    }
    // A fresh folder in the work folder, owned by the test user.
    fs::path fresh(const std::string& name) const {
        const fs::path folder = fs::path(env.at("WORK_DIR")) / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The folder is made by this process, but the login over SSH writes into it, so it must
        // belong to the test user. The group is taken to have the same name as the user.
        run(fmt::format("chown -R {0}:{0} '{1}'", user(), folder.string()));
        return folder;
    }
};

// (a) ---------------------------------------------------------------------------------------

struct UploadSet {
    fs::path root;
    std::vector<DiffEntry> entries;
    std::uint64_t bytes = 0;
};

UploadSet upload_set(const fs::path& work) {
    UploadSet set{work / "upload-site", {}, 0};
    std::mt19937_64 random(20261217);
    // All sizes are drawn before any content. Writing is skipped when the files exist, so mixing
    // the two kinds of draw would give other sizes on a second run than those on disk.
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 0; i < 2000; ++i) {
        // Mostly small pages and images, a few large files: 1 KB to 5 MB, about 200 MB.
        const double exponent = std::uniform_real_distribution<double>(0, 1)(random);
        // Spreads sizes evenly on a logarithmic scale: exponent 0 gives 1 KiB, 0.5 gives 16 KiB,
        // and values near 1 approach 256 KiB.
        size_t size = static_cast<size_t>(1024 * std::pow(256.0, exponent));
        if (i % 100 == 0) {
            size = 5 << 20;
        }
        files.emplace_back(fmt::format("d{:02}/f{:04}.bin", i % 50, i), size);
    }
    // Files found from an earlier run are kept as they are, so after a change to the seed, sizes
    // or names the old folder must be deleted by hand. The entries and byte total are filled in
    // either way.
    const bool present = fs::exists(set.root / "d49");
    for (const auto& [path, size] : files) {
        if (!present) {
            write_random(set.root / path, size, random);
        }
        set.entries.push_back({path, size, 0, DiffKind::Added});
        set.bytes += size;
    }
    return set;
}

double time_upload(const Bed& bed, SshManager& manager, const UploadSet& set) {
    const fs::path target = bed.fresh("bench-upload-ours") / "site";
    // The clock starts after the target folder is cleared but before the first session opens,
    // because the sftp time also includes connecting and logging in.
    const auto start = Clock::now();
    auto session = manager.open_session();
    if (!session) {
        fmt::print(stderr, "{}\n", session.error().to_string());
        std::exit(1);
    }
    sftp_uploader::UploadOptions options;
    options.sessions = upload_sessions;
    const auto outcome =
        sftp_uploader::upload_entries(*session, [&] { return manager.open_session(); }, set.root,
                                      target.string(), set.entries, options, {});
    const double elapsed = seconds_since(start);
    // Checks the count as well as the failure list, so files that were neither uploaded nor
    // reported as failed also stop the benchmark.
    if (!outcome.failures.empty() || outcome.succeeded != set.entries.size()) {
        fmt::print(stderr, "upload failed: {}\n",
                   outcome.failures.empty()
                       ? fmt::format("{} of {} uploaded", outcome.succeeded, set.entries.size())
                       : outcome.failures.front().text());
        std::exit(1);
    }
    return elapsed;
}

double time_sftp(const Bed& bed, const UploadSet& set, const std::string& cipher) {
    const fs::path target = bed.fresh("bench-upload-sftp") / "site";
    const fs::path batch = fs::path(bed.env.at("TESTBED_DIR")) / "bench-sftp-batch";
    // The temporary stream closes at the end of this statement, so the batch is fully on disk
    // before sftp reads it.
    std::ofstream(batch) << fmt::format("put -r {} {}\n", set.root.string(), target.string());
    const auto start = Clock::now();
    run(fmt::format("sftp -q -b '{}' -P {} {} {}@127.0.0.1 >/dev/null", batch.string(),
                    bed.env.at("SSH_PORT"), bed.ssh_options(cipher), bed.user()));
    return seconds_since(start);
}

// (b) ---------------------------------------------------------------------------------------

struct CompareSet {
    fs::path local;
    fs::path remote;
    std::set<std::string> changed;
};

// Builds the local tree once and the remote copy afresh on each run, then plants 50 differences of
// each of four kinds and records their paths.
CompareSet compare_set(const Bed& bed, const fs::path& work) {
    CompareSet set{work / "compare-site", fs::path(bed.env.at("WORK_DIR")) / "bench-compare", {}};
    std::mt19937_64 random(42);
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 0; i < 10000; ++i) {
        files.emplace_back(fmt::format("f{:03}/p{:05}.html", i % 100, i),
                           1024 + random() % (31 * 1024));
    }
    if (!fs::exists(set.local / "f099")) {
        for (const auto& [path, size] : files) {
            write_random(set.local / path, size, random);
        }
    }
    // The old copy must go first: cp would otherwise place the tree inside the existing folder.
    // The -a option keeps modification times, which lets rsync's quick check pass over untouched
    // files.
    fs::remove_all(set.remote);
    run(fmt::format("cp -a '{}' '{}'", set.local.string(), set.remote.string()));
    for (int i = 0; i < 50; ++i) {
        // Steps of 199 keep the three picks of each turn apart from all others and move through
        // the folders: i = 1 takes files 199, 200 and 201, in f099, f000 and f001. The highest
        // index is 49 * 199 + 2 = 9753, below 10000.
        const auto& same = files[static_cast<size_t>(i * 199)];
        // Opening for both reading and writing keeps the content; writing alone would truncate it.
        // One byte is replaced at offset 100, inside even the smallest file of 1024 bytes, so the
        // length stays the same.
        std::fstream edit(set.remote / same.first, std::ios::in | std::ios::out | std::ios::binary);
        edit.seekp(100);
        edit.put('#');
        set.changed.insert(same.first);
        const auto& grown = files[static_cast<size_t>(i * 199 + 1)];
        std::ofstream(set.remote / grown.first, std::ios::app) << "grown";
        set.changed.insert(grown.first);
        const auto& local_only = files[static_cast<size_t>(i * 199 + 2)];
        fs::remove(set.remote / local_only.first);
        set.changed.insert(local_only.first);
        const std::string remote_only = fmt::format("f{:03}/extra{}.html", i, i);
        write_random(set.remote / remote_only, 2000, random);
        set.changed.insert(remote_only);
    }
    // Runs after the edits so that the files just created also belong to the test user.
    run(fmt::format("chown -R {0}:{0} '{1}'", bed.user(), set.remote.string()));
    return set;
}

std::set<std::string> paths_of(const DiffResult& result) {
    std::set<std::string> paths;
    for (const auto& entry : result.entries) {
        paths.insert(entry.path);
    }
    return paths;
}

// rsync's itemised lines: "<f.st...... path" for changed files, "*deleting   path".
std::set<std::string> rsync_paths(const std::string& output) {
    std::set<std::string> paths;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("*deleting")) {
            // Skips the 9 characters of "*deleting" and then the padding, however wide it is.
            paths.insert(line.substr(line.find_first_not_of(' ', 9)));
        } else if (line.size() > 12 && line[1] == 'f') {
            // The itemised field is 11 characters plus a space, so the path starts at 12. The
            // second character is the file type; testing it for 'f' drops the lines for folders,
            // which are not in the expected set.
            paths.insert(line.substr(12));
        }
    }
    return paths;
}

// The slash after each path makes rsync compare the contents of the two folders rather than the
// folders themselves. Without the checksum flag it goes by size and modification time.
std::string rsync_command(const Bed& bed, const CompareSet& set, bool checksum) {
    return fmt::format("rsync -n -r {}-i --delete -e 'ssh -p {} {}' '{}/' {}@127.0.0.1:'{}/'",
                       checksum ? "-c " : "", bed.env.at("SSH_PORT"), bed.ssh_options(""),
                       set.local.string(), bed.user(), set.remote.string());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fmt::print(stderr, "usage: sync_bench <test bed env file> <work folder>\n");
        return 2;
    }
    Bed bed{read_env(argv[1]), {}};
    bed.config.host = "127.0.0.1";
    bed.config.port = static_cast<std::uint16_t>(std::stoi(bed.env.at("SSH_PORT")));
    bed.config.username = bed.user();
    bed.config.auth = SshAuthType::KeyFile;
    bed.config.key_path = bed.env.at("SSH_KEY");
    const fs::path work = argv[2];
    const fs::path hosts = work / "known-hosts"; // the test bed's host key is new every start
    fs::remove_all(hosts);
    fs::create_directories(hosts);
    SshManager manager(bed.config, hosts);

    // (a)
    const UploadSet uploads = upload_set(work);
    const std::string same_cipher = " -o Ciphers=aes128-ctr -o MACs=hmac-sha2-256";
    // Starts above any real time so that the first round replaces it. The minimum is kept because
    // other load on the machine can only add time, and the contenders alternate within a round so
    // that slow spells are shared.
    double ours = 1e9, theirs = 1e9, theirs_default = 1e9;
    for (int round = 0; round < rounds; ++round) {
        ours = std::min(ours, time_upload(bed, manager, uploads));
        theirs = std::min(theirs, time_sftp(bed, uploads, same_cipher));
        theirs_default = std::min(theirs_default, time_sftp(bed, uploads, ""));
    }
    const double megabytes = static_cast<double>(uploads.bytes) / (1 << 20);
    fmt::print("upload: {} files, {:.0f} MiB, {} sessions, verification and safe replace on\n",
               uploads.entries.size(), megabytes, upload_sessions);
    fmt::print("  ours                          {:7.2f} s  {:6.1f} MiB/s\n", ours,
               megabytes / ours);
    fmt::print("  sftp put -r (aes128-ctr, hmac-sha2-256) {:7.2f} s  {:6.1f} MiB/s\n", theirs,
               megabytes / theirs);
    fmt::print("  sftp put -r (default cipher) {:7.2f} s  {:6.1f} MiB/s (information)\n",
               theirs_default, megabytes / theirs_default);
    // Their time over ours, so higher is better: 12 s against 5 s gives 2.40. The compare ratio
    // below is the other way round, ours over theirs, where 3 s against 5 s gives 0.60 and lower
    // is better.
    fmt::print("  throughput ratio ours/sftp: {:.2f} (goal: at least 2)\n", theirs / ours);

    // (b)
    const CompareSet compares = compare_set(bed, work);
    const auto opener = [&] { return manager.open_session(); };
    double compare_ours = 1e9, compare_rsync = 1e9, quick = 1e9;
    std::set<std::string> ours_paths, rsync_found;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto result =
            sftp_uploader::compare_folders(opener, compares.local, compares.remote.string(), true);
        compare_ours = std::min(compare_ours, seconds_since(start));
        if (!result) {
            fmt::print(stderr, "compare failed: {}\n", result.error().error.to_string());
            return 1;
        }
        // The path sets are replaced each round, so the final check sees those of the last round,
        // while the times are the best of all rounds.
        ours_paths = paths_of(result->diff);
        start = Clock::now();
        const std::string output = capture(rsync_command(bed, compares, true));
        compare_rsync = std::min(compare_rsync, seconds_since(start));
        rsync_found = rsync_paths(output);
        start = Clock::now();
        (void)capture(rsync_command(bed, compares, false));
        quick = std::min(quick, seconds_since(start));
    }
    fmt::print("compare: 10000 files, 200 differences, deletion on\n");
    fmt::print("  ours                          {:7.2f} s ({} paths)\n", compare_ours,
               ours_paths.size());
    fmt::print("  rsync -n -r -c -i --delete    {:7.2f} s ({} paths)\n", compare_rsync,
               rsync_found.size());
    fmt::print("  rsync quick check (no -c)     {:7.2f} s (information)\n", quick);
    fmt::print("  time ratio ours/rsync: {:.2f} (target: at most 0.7, goal: 0.6)\n",
               compare_ours / compare_rsync);
    // Each result is held against the planted differences, not just against the other, so an
    // omission shared by both still counts as a mismatch. Only this check decides the final exit
    // status; missing a speed goal does not.
    const bool same = ours_paths == compares.changed && rsync_found == compares.changed;
    fmt::print("  both report the same 200 paths: {}\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
