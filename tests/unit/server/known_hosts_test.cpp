/*
 * Checks the record of SSH host key fingerprints kept in a folder on disk. The first check for a
 * host and port stores the fingerprint, and later checks compare against it without replacing it.
 * The tests follow that sequence within one object and across a new one, then make the record
 * unreadable or its folder impossible to create. Both failures must come back as errors, since a
 * verdict would let the connection continue unchecked.
 */
#include "server/known_hosts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Verdict = KnownHosts::Verdict;

TEST(KnownHosts, FirstContactRemembersAndLaterContactsCompare) {
    TempDir dir;
    // The folder does not exist yet; the first check has to create it.
    KnownHosts hosts(dir / "config");
    EXPECT_EQ(hosts.check("127.0.0.1", 22, "SHA256:aaa"), Verdict::Remembered);
    EXPECT_EQ(hosts.check("127.0.0.1", 22, "SHA256:aaa"), Verdict::Matches);
    EXPECT_EQ(hosts.check("127.0.0.1", 22, "SHA256:bbb"), Verdict::Differs);
    // A refused key is not taken over: the first one stays on record.
    EXPECT_EQ(hosts.check("127.0.0.1", 22, "SHA256:aaa"), Verdict::Matches);
}

TEST(KnownHosts, KeysAreKeptPerHostAndPort) {
    TempDir dir;
    KnownHosts hosts(dir.path());
    EXPECT_EQ(hosts.check("127.0.0.1", 22, "SHA256:aaa"), Verdict::Remembered);
    // The same host on another port is a first contact of its own, so a different key there is no
    // conflict.
    EXPECT_EQ(hosts.check("127.0.0.1", 2222, "SHA256:bbb"), Verdict::Remembered);
    EXPECT_EQ(hosts.check("127.0.0.2", 22, "SHA256:ccc"), Verdict::Remembered);
    EXPECT_EQ(hosts.check("127.0.0.1", 2222, "SHA256:bbb"), Verdict::Matches);
    // This key is on record for the other host, which must not help: the lookup goes by host and
    // port, not by key.
    EXPECT_EQ(hosts.check("127.0.0.2", 22, "SHA256:aaa"), Verdict::Differs);
}

TEST(KnownHosts, RememberedKeysSurviveARestart) {
    TempDir dir;
    // The temporary object is gone at the end of the statement, so what the next one knows can
    // come only from disk. The colons of the IPv6 address must also survive being written and read
    // back.
    KnownHosts(dir.path()).check("::1", 22, "SHA256:aaa");
    KnownHosts restarted(dir.path());
    // Asked first on purpose: had the record been lost, this key would be Remembered instead of
    // Differs.
    EXPECT_EQ(restarted.check("::1", 22, "SHA256:zzz"), Verdict::Differs);
    EXPECT_EQ(restarted.check("::1", 22, "SHA256:aaa"), Verdict::Matches);
    // Written whole: no temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(KnownHosts, AnUnreadableListIsAnErrorNotAPass) {
    TempDir dir;
    // A folder where the file should be: it can be neither read nor replaced.
    std::filesystem::create_directories(dir / KnownHosts::file_name / "x");
    KnownHosts hosts(dir.path());
    auto verdict = hosts.check("127.0.0.1", 22, "SHA256:aaa");
    // Treating an unreadable list as an empty one would turn any key into a first contact and
    // accept it.
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error().kind(), AppError::Kind::Ssh);
}

TEST(KnownHosts, AnUnwritableFolderIsAnError) {
    TempDir dir;
    write_file(dir / "blocker", "a file, not a folder");
    // The parent is a regular file, so the folder cannot be created and the new key cannot be
    // stored.
    KnownHosts hosts(dir / "blocker" / "config");
    auto verdict = hosts.check("127.0.0.1", 22, "SHA256:aaa");
    ASSERT_FALSE(verdict.has_value());
    EXPECT_NE(verdict.error().message().find("保存已知主机密钥失败"), std::string::npos);
}

} // namespace
