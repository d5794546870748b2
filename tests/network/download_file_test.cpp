/*
 * Runs DownloadFile in both its forms against a local server. One takes a URL, a destination, a
 * SHA-1 and a file mode and returns a plain status; the other takes options and returns a result
 * with the failed step, digest and byte counts. Most tests put an earlier file at the destination
 * and check afterwards whether it survived and whether a temporary file stayed behind. Failed
 * requests and transfers keep the earlier file, whereas a wrong checksum replaces it unless
 * rejectMismatch is set.
 */
#include "internal/network/download_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/digest.h"
#include "base/text.h"
#include "tests/support/http_fixture.h"
#include "tests/support/temp_dir.h"

namespace velmor::network {
namespace {

namespace fs = std::filesystem;
using testing::HttpFixture;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// Files in a folder, temporary ones included (a failed transfer must leave none).
std::vector<std::string> listFiles(const fs::path& dir) {
  std::vector<std::string> names;
  // The error code overloads turn a missing folder into an empty list instead of an exception.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Paths are relative to the folder, so expectations need not know the temp folder's name and
    // files in subfolders show up with their path.
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), dir).string());
  }
  // Directory order is unspecified, and callers compare the list with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type. The
// struct starts zeroed, so a failed stat reads as mode 0.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The body is 11 bytes long, and the length test below expects exactly that number in its
    // message.
    server_.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello world", "application/octet-stream");
    });
    server_.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/octet-stream");
    });
    server_.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(bigBody(), "application/octet-stream");
    });
    server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server_.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("<html><body>Internal error</body></html>", "text/html");
    });
    // Ends in a 404 at another path, which lets a test check that the error names the final URL
    // and not the requested one.
    server_.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/missing");
    });
    // Declares 1 MiB, sends 64 KiB, then drops the connection.
    server_.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // The first call has offset 0 and sends 65536 bytes. The second has offset 65536 and returns
      // false, which makes the server give up with most of the declared 1048576 bytes unsent.
      res.set_content_provider(1024 * 1024, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= 64 * 1024) return false;
                                 std::string part(64 * 1024, 'x');
                                 sink.write(part.data(), part.size());
                                 return true;
                               });
    });
    // Sends the request's User-Agent back as the body, so the downloaded file shows which header
    // went out.
    server_.server().Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("User-Agent"), "text/plain");
    });
    // A success status other than 200, for the caller's own choice of accepted statuses.
    server_.server().Get("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content("made", "text/plain");
    });
    base_ = server_.start();
  }

  // Built once on first use. Initialising a function-local static is thread-safe, which matters
  // because both the server's handler and the test body call this.
  static const std::string& bigBody() {
    static const std::string body = [] {
      // The odd 17 bytes make 3145745 in all, so the size is not a multiple of any usual buffer
      // size and the last piece is a short one.
      std::string s(3 * 1024 * 1024 + 17, '\0');
      // Keeps the low byte of the shifted product: i = 1 gives 324027 after the shift and so byte
      // 187. The bytes vary along the body, so lost or misplaced blocks change the digest.
      for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
      return s;
    }();
    return body;
  }

  HttpFixture server_;
  std::string base_;
  TempDir dir_;
};

TEST_F(DownloadFileTest, WritesContentAndCreatesFolders) {
  struct Case {
    std::string path;
    std::string sha1;
    std::string body;
  };
  // Covers a checked body, the same body with no SHA-1 to check, an empty one and one of several
  // megabytes.
  const std::vector<Case> cases = {
      {"/file", base::sha1Hex("hello world"), "hello world"},
      {"/file", "", "hello world"},
      {"/empty", base::sha1Hex(""), ""},
      {"/big", base::sha1Hex(bigBody()), bigBody()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " sha1=" + c.sha1);
    // The counter gives each case a folder of its own, a/b0, a/b1 and so on, that does not exist
    // before the download.
    fs::path dest = dir_ / ("a/b" + std::to_string(n++)) / "out.bin";
    base::Status st = DownloadFile({base_ + c.path, dest, c.sha1, 0});
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(readText(dest), c.body);
    // Finding only out.bin shows that the temporary file is gone after a success too.
    EXPECT_EQ(listFiles(dest.parent_path()), std::vector<std::string>{"out.bin"});
  }
}

TEST_F(DownloadFileTest, WrongChecksumFailsAndKeepsTheContent) {
  fs::path dest = dir_ / "out.bin";
  writeText(dest, "old");
  std::string url = base_ + "/file";
  std::string upper = base::sha1Hex("hello world");
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // An upper-case expectation never matches the lower-case digest.
  for (const std::string& wrong : {std::string(40, '0'), upper}) {
    SCOPED_TRACE(wrong);
    base::Status st = DownloadFile({url, dest, wrong, 0});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "invalid checksum from " + base::quote(url));
    // The new body is in place although the call failed, so callers of this form must go by the
    // status and not by the file's presence.
    EXPECT_EQ(readText(dest), "hello world");
  }
}

TEST_F(DownloadFileTest, BadStatusTouchesNoFile) {
  struct Case {
    std::string path;
    int status;
    std::string finalPath;
  };
  for (const Case& c : {Case{"/missing", 404, "/missing"}, Case{"/broken", 500, "/broken"},
                        Case{"/moved", 404, "/missing"}}) {
    SCOPED_TRACE(c.path);
    // A fresh folder for each case keeps the file list at the end free of what earlier cases
    // wrote.
    TempDir dir;
    fs::path fresh = dir / "sub" / "fresh.bin";
    base::Status st = DownloadFile({base_ + c.path, fresh, "", 0});
    ASSERT_FALSE(st.ok());
    const base::Error* status = findHTTPStatusError(st.error());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->code(), c.status);
    EXPECT_EQ(st.error().message(),
              "GET " + base_ + c.finalPath + " (" + std::to_string(c.status) + ")");
    // Not even the parent folder may appear, so the status has to be judged before anything is
    // created on disk.
    EXPECT_FALSE(fs::exists(dir / "sub"));

    fs::path existing = dir / "existing.bin";
    writeText(existing, "keep me");
    ASSERT_FALSE(DownloadFile({base_ + c.path, existing, "", 0}).ok());
    EXPECT_EQ(readText(existing), "keep me");
    EXPECT_EQ(listFiles(dir.path()), std::vector<std::string>{"existing.bin"});
  }
}

TEST_F(DownloadFileTest, StatusErrorIsFoundThroughWraps) {
  base::Status st = DownloadFile({base_ + "/missing", dir_ / "x", "", 0});
  ASSERT_FALSE(st.ok());
  // Two layers of context stand between the caller and the status error. The search has to walk
  // the chain, while the message joins the layers from the outside in.
  base::Error wrapped = base::wrap("outer", base::wrap("inner", st.error()));
  ASSERT_NE(findHTTPStatusError(wrapped), nullptr);
  EXPECT_EQ(wrapped.find(kErrHttpStatus)->code(), 404);
  EXPECT_EQ(wrapped.message(), "outer: inner: GET " + base_ + "/missing (404)");
}

TEST_F(DownloadFileTest, BrokenTransferLeavesNoPartialFile) {
  fs::path fresh = dir_ / "fresh.bin";
  base::Status st = DownloadFile({base_ + "/cut", fresh, "", 0});
  ASSERT_FALSE(st.ok());
  // The reply began with a success status and broke off in the body, so the error must not look
  // like an HTTP status failure.
  EXPECT_EQ(findHTTPStatusError(st.error()), nullptr);
  EXPECT_FALSE(fs::exists(fresh));

  fs::path existing = dir_ / "existing.bin";
  writeText(existing, "previous content");
  ASSERT_FALSE(DownloadFile({base_ + "/cut", existing, "", 0}).ok());
  EXPECT_EQ(readText(existing), "previous content");
  // One listing covers both attempts: neither the fresh download nor the one over an existing file
  // may leave anything behind.
  EXPECT_EQ(listFiles(dir_.path()), std::vector<std::string>{"existing.bin"});
}

TEST_F(DownloadFileTest, TransportErrorIsReturnedAsIs) {
  // Nothing listens on port 1.
  base::Status st = DownloadFile({"http://127.0.0.1:1/file", dir_ / "x.bin", "", 0});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(findHTTPStatusError(st.error()), nullptr);
  // With no reply to describe, the message has to say which address could not be reached.
  EXPECT_NE(st.error().message().find("127.0.0.1:1"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "x.bin"));
}

TEST_F(DownloadFileTest, FileModeIsAppliedEvenToAnExistingFile) {
  fs::path dest = dir_ / "bin" / "java";
  writeText(dest, "old");
  ::chmod(dest.c_str(), 0644);
  // The mode applies to the finished file even though one with 0644 was already there.
  ASSERT_TRUE(DownloadFile({base_ + "/file", dest, "", 0755}).ok());
  EXPECT_EQ(modeOf(dest), 0755u);
  EXPECT_EQ(readText(dest), "hello world");

  // Mode 0 keeps what an existing file had.
  ::chmod(dest.c_str(), 0700);
  // The content arrives in a temporary file that is then renamed over the old one, so keeping 0700
  // means carrying the old mode over to the new file.
  ASSERT_TRUE(DownloadFile({base_ + "/file", dest, "", 0}).ok());
  EXPECT_EQ(modeOf(dest), 0700u);
}

TEST_F(DownloadFileTest, UnwritableFolderFailsWithTheQuotedPath) {
  // A plain file where a folder is needed makes the creation fail for every user, root included,
  // which removing write permission would not.
  fs::path blocker = dir_ / "blocker";
  writeText(blocker, "a file where a folder should be");
  fs::path dest = blocker / "sub" / "out.bin";
  base::Status st = DownloadFile({base_ + "/file", dest, "", 0});
  ASSERT_FALSE(st.ok());
  // Only the start of the message is compared, because the rest comes from the system and may
  // differ between machines.
  EXPECT_EQ(st.error().message().rfind(
                "create directory for file " + base::quote(dest.string()) + ": ", 0),
            0u)
      << st.error().message();
}

TEST_F(DownloadFileTest, OptionsChooseDigestStatusesAndHeaders) {
  fs::path dest = dir_ / "x" / "file.bin";
  DownloadOptions sha256;
  sha256.digest = base::HashAlgorithm::kSha256;
  sha256.expectedDigest = base::sha256Hex(bigBody());
  std::vector<std::pair<int64_t, int64_t>> progress;
  sha256.onProgress = [&](int64_t received, int64_t total) {
    progress.emplace_back(received, total);
  };
  DownloadResult got = DownloadFile(base_ + "/big", dest, sha256);
  ASSERT_TRUE(got.ok()) << got.status.error().message();
  EXPECT_EQ(got.digest, base::sha256Hex(bigBody()));
  EXPECT_EQ(got.received, static_cast<int64_t>(bigBody().size()));
  EXPECT_EQ(readText(dest), bigBody());
  ASSERT_FALSE(progress.empty());
  // Each report must show more bytes than the one before, so repeated or backward counts fail.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LT(progress[i - 1].first, progress[i].first);
  // The last report has to state the full size as both received and total, or a progress display
  // would stop short of the end.
  EXPECT_EQ(progress.back(), std::make_pair(got.received, got.received));

  // No digest asked for: none computed, none compared.
  got = DownloadFile(base_ + "/file", dest, {});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.digest, "");

  DownloadOptions headers;
  headers.request.headers = {{"User-Agent", "VelmorLauncher/1.0 (+https://web.example)"}};
  ASSERT_TRUE(DownloadFile(base_ + "/agent", dest, headers).ok());
  EXPECT_EQ(readText(dest), "VelmorLauncher/1.0 (+https://web.example)");

  // Which statuses give a file is the caller's choice; a refused one touches nothing.
  DownloadOptions only200;
  // A caller's filter replaces the default rule entirely: here 201 is refused, and below even 500
  // is accepted.
  only200.acceptStatus = [](int status) { return status == 200; };
  got = DownloadFile(base_ + "/created", dest, only200);
  EXPECT_EQ(got.failedStep, DownloadStep::kStatus);
  EXPECT_EQ(got.httpStatus, 201);
  // The file still holds the User-Agent text of the previous download, which proves that the
  // refused reply did not touch it.
  EXPECT_EQ(readText(dest), "VelmorLauncher/1.0 (+https://web.example)");
  DownloadOptions any;
  any.acceptStatus = [](int) { return true; };
  got = DownloadFile(base_ + "/broken", dest, any);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.httpStatus, 500);
  // With every status accepted, the error page is saved like any other body, and the caller has to
  // look at httpStatus.
  EXPECT_EQ(readText(dest), "<html><body>Internal error</body></html>");
}

TEST_F(DownloadFileTest, LengthsAndStepsOfFailures) {
  fs::path dest = dir_ / "cut.bin";
  writeText(dest, "earlier");
  DownloadOptions declared;
  // The same cut connection is reported in two ways: as a length failure with both byte counts
  // when the declared length is required, and as a transfer failure otherwise.
  declared.requireDeclaredLength = true;
  DownloadResult got = DownloadFile(base_ + "/cut", dest, declared);
  EXPECT_EQ(got.failedStep, DownloadStep::kLength);
  EXPECT_EQ(got.status.error().message(),
            "incomplete download: expected 1048576 bytes, got 65536 bytes");
  EXPECT_EQ(got.declaredLength, 1024 * 1024);
  EXPECT_EQ(readText(dest), "earlier");

  got = DownloadFile(base_ + "/cut", dest, {});
  EXPECT_EQ(got.failedStep, DownloadStep::kTransfer);

  DownloadOptions expected;
  // A length expected by the caller is checked as well: 5 against the 11 bytes received, with the
  // earlier file kept.
  expected.expectedLength = 5;
  got = DownloadFile(base_ + "/file", dest, expected);
  EXPECT_EQ(got.failedStep, DownloadStep::kLength);
  EXPECT_EQ(got.status.error().message(), "incomplete download: expected 5 bytes, got 11 bytes");
  EXPECT_EQ(readText(dest), "earlier");

  got = DownloadFile("http://127.0.0.1:1/file", dest, {});
  EXPECT_EQ(got.failedStep, DownloadStep::kRequest);
  // Status 0 stands for no reply at all.
  EXPECT_EQ(got.httpStatus, 0);

  DownloadOptions sha1;
  sha1.digest = base::HashAlgorithm::kSha1;
  sha1.expectedDigest = std::string(40, '0');
  got = DownloadFile(base_ + "/file", dest, sha1);
  EXPECT_EQ(got.failedStep, DownloadStep::kChecksum);
  // On a mismatch the result still carries the digest that was computed, not the expected one.
  EXPECT_EQ(got.digest, base::sha1Hex("hello world"));
  EXPECT_EQ(readText(dest), "hello world");
  EXPECT_EQ(listFiles(dir_.path()), std::vector<std::string>{"cut.bin"});

  // Rejected before the rename: the earlier file stays and no temporary one is left.
  writeText(dest, "earlier");
  // Moves the decision ahead of the rename, so the mismatch that replaced the file just above now
  // leaves it alone.
  sha1.rejectMismatch = true;
  got = DownloadFile(base_ + "/file", dest, sha1);
  EXPECT_EQ(got.failedStep, DownloadStep::kChecksum);
  EXPECT_EQ(got.status.error().message(), "invalid checksum from " + base::quote(base_ + "/file"));
  EXPECT_EQ(readText(dest), "earlier");
  EXPECT_EQ(listFiles(dir_.path()), std::vector<std::string>{"cut.bin"});
}

TEST_F(DownloadFileTest, StopEndsTheTransferAndKeepsTheEarlierFile) {
  fs::path dest = dir_ / "big.bin";
  writeText(dest, "earlier");
  // The options hold only a pointer to the flag, so it has to live until the call returns.
  std::atomic<bool> stop{false};
  DownloadOptions options;
  options.stop = &stop;
  // The first progress report raises the flag, so the stop comes while the body is still arriving.
  // This needs a body too large to be covered by one report.
  options.onProgress = [&](int64_t, int64_t) { stop = true; };
  DownloadResult got = DownloadFile(base_ + "/big", dest, options);
  EXPECT_EQ(got.failedStep, DownloadStep::kTransfer);
  EXPECT_LT(got.received, static_cast<int64_t>(bigBody().size()));
  EXPECT_EQ(readText(dest), "earlier");
  EXPECT_EQ(listFiles(dir_.path()), std::vector<std::string>{"big.bin"});
}

}  // namespace
}  // namespace velmor::network
