// Skin and cape upload: checks on the chosen file and the multipart form that reaches a
// recording service on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>

#include "backend/accounts/accounts.h"
#include "backend/accounts/auth.h"
#include "backend/accounts/png_header.h"
#include "backend/mods/user_mods.h"
#include "base/log.h"
#include "tests/support/fifo_releaser.h"
#include "tests/support/http_fixture.h"
#include "tests/support/png_file.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::pngBytes;
using testing::writeText;

// The largest file either upload accepts, 20,971,520 bytes. The limit is inclusive, so tests send
// exactly this many bytes and expect success, then one byte more and expect a refusal.
constexpr size_t kLimit = 20 * 1024 * 1024;

// One part of a received form. The name, file name and content type come from the part's own
// headers, while content grows as the body is read.
struct FormPart {
  std::string name;
  std::string fileName;
  std::string contentType;
  std::string content;
};

// One finished request. Its contentType belongs to the whole request and carries the boundary,
// unlike the one in each part. Parts keep their arrival order, so tests can check the order by
// index.
struct Upload {
  std::string path;
  std::string contentType;
  std::vector<FormPart> parts;
};

// Records each upload's parts in the order they arrive and answers with a set reply.
class UploadService {
 public:
  // Both upload routes share this handler, and the recorded path tells them apart. The handler
  // captures this and runs on the server's side while the test thread waits for its reply, which
  // is why the shared members need the mutex.
  UploadService() {
    for (const char* path : {"/skins/upload", "/cosmetics/upload"}) {
      http_.server().Post(path, [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
        Upload upload{req.path, req.get_header_value("Content-Type"), {}};
        // The reader calls the first callback when a part begins and the second for that part's
        // bytes, so back() is the part being filled. Returning true keeps the reading going.
        reader(
            [&](const httplib::MultipartFormData& part) {
              upload.parts.push_back({part.name, part.filename, part.content_type, ""});
              return true;
            },
            [&](const char* data, size_t n) {
              // Appends, because a large part can arrive in several chunks.
              upload.parts.back().content.append(data, n);
              return true;
            });
        // The lock is taken after the body has been read, so a slow upload does not block
        // uploads() or setReply(). The record is stored before the reply goes out, so a test sees
        // it as soon as its upload call returns.
        std::lock_guard lock(mutex_);
        uploads_.push_back(std::move(upload));
        res.status = status_;
        res.set_content(reply_, "application/json");
      });
    }
    // Started after both routes are registered. The returned address becomes the ServerApiBaseUrl
    // of the code under test.
    base_ = http_.start();
  }

  // Holds for both routes until the next call. Status and body change under one lock, so a request
  // cannot get the status of one reply with the body of another.
  void setReply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    reply_ = std::move(body);
  }
  // Returns a copy made under the lock, so the test can inspect it without holding the mutex.
  std::vector<Upload> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  const std::string& base() const { return base_; }

 private:
  testing::HttpFixture http_;
  std::string base_;
  // Guards status_, reply_ and uploads_. It is mutable so that the const uploads() can lock it.
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string reply_ = R"({"success":true,"message":"Yüklendi"})";
  std::vector<Upload> uploads_;
};

// Joins a signed-in Auth and an Accounts to the recording service and a temporary folder. Accounts
// works with the shell and the Auth owned here, so it is declared last and destroyed first.
struct CosmeticsFixture {
  testing::TempDir dir;
  UploadService service;
  testing::FakeShellPort shell;
  base::Deployment deployment;
  std::unique_ptr<Auth> auth;
  std::unique_ptr<Accounts> accounts;

  // `dialog` answers the file dialog instead of `shell`.
  explicit CosmeticsFixture(std::string base = "", ShellPort* dialog = nullptr) {
    // An empty base selects the recording service. A test that needs an unreachable server passes
    // its own address instead.
    deployment.ServerApiBaseUrl = base.empty() ? service.base() : base;
    auth = std::make_unique<Auth>(deployment);
    // Tests start signed in; those about a missing sign-in replace the token with an empty one.
    auth->setSessionToken("session-token");
    accounts = std::make_unique<Accounts>(deployment, env::foldersUnder(dir.path()),
                                          dialog != nullptr ? *dialog : shell);
    // Accounts gets a plain pointer while the fixture keeps ownership. A later setSessionToken on
    // auth therefore changes what the next upload sees.
    accounts->setAuth(auth.get());
  }

  // Writes the file and queues it as the dialog's answer.
  fs::path choose(const std::string& name, const std::string& data) {
    fs::path path = dir / "picked" / name;
    writeText(path, data);
    shell.answerDialog(path.string());
    return path;
  }
};

// Holds exactly two keys. Comparing a whole answer with it also fails when the answer carries an
// extra key.
Json failure(const std::string& message) {
  return Json{{"success", false}, {"message", message}};
}

// A JPEG's first bytes: what a photo renamed to ".png" starts with.
const std::string kJpeg =
    std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00", 14) + std::string(200, '\x11');

TEST(PngHeader, SizesAndFaults) {
  // Width and height differ, so swapping them would be noticed.
  auto ok = readPngSize(pngBytes(128, 64));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->width, 128u);
  EXPECT_EQ(ok->height, 64u);

  const std::string png = pngBytes(64, 64);
  struct Case {
    std::string data;
    const char* error;
  };
  // Seven bytes are one short of the 8-byte PNG signature, so the format is not recognised. Twenty
  // bytes hold the signature, the chunk length, the chunk type and the width, then stop inside the
  // header, which gives the end-of-file error instead.
  const std::vector<Case> cases = {
      {kJpeg, "image: unknown format"},
      {"", "image: unknown format"},
      {png.substr(0, 7), "image: unknown format"},
      {png.substr(0, 20), "unexpected EOF"},  // signature and part of the header
  };
  for (const Case& c : cases) {
    auto result = readPngSize(c.data);
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error().message(), c.error);
  }
  std::string badCrc = png;
  // The signature takes 8 bytes, the chunk length 4, the type 4 and the header data 13, so the CRC
  // starts at index 29. XOR with a nonzero value is certain to change the byte.
  badCrc[29] ^= 0x55;  // inside the header's CRC
  auto crc = readPngSize(badCrc);
  ASSERT_FALSE(crc.ok());
  // A result of 0 from rfind with start 0 means the text begins with the prefix; the rest of the
  // message is left open.
  EXPECT_EQ(crc.error().message().rfind("png: ", 0), 0u) << crc.error().message();
}

TEST(SkinUpload, AcceptedSkinSendsTheFormPartsInOrder) {
  CosmeticsFixture f;
  // A 2:1 image gives the width and height fields different values, so a mix-up would show.
  const std::string png = pngBytes(64, 32);
  f.choose("my skin.png", png);
  EXPECT_EQ(f.accounts->UploadSkin(), (Json{{"success", true}, {"message", "Yüklendi"}}));
  auto options = f.shell.lastOptions();
  EXPECT_EQ(options.title, "Skin Seç (PNG)");
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].displayName, "PNG Görselleri");
  EXPECT_EQ(options.filters[0].pattern, "*.png");

  auto uploads = f.service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, "/skins/upload");
  // The boundary after this prefix may differ between requests, so it is not compared.
  EXPECT_EQ(uploads[0].contentType.rfind("multipart/form-data; boundary=", 0), 0u);
  const auto& parts = uploads[0].parts;
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "skin");
  // The form carries just the last path component, with its space kept, and not the folder it was
  // picked from.
  EXPECT_EQ(parts[0].fileName, "my skin.png");
  EXPECT_EQ(parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(parts[0].content, png);
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"token", "session-token"}, {"width", "64"}, {"height", "32"}};
  // Part 0 is the file, so field i is found at part i + 1. The empty file name marks these as
  // plain form fields.
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(parts[i + 1].name, fields[i].first);
    EXPECT_EQ(parts[i + 1].content, fields[i].second);
    EXPECT_EQ(parts[i + 1].fileName, "");
  }
}

TEST(SkinUpload, EveryAcceptedSizePassesAndOthersAreRefused) {
  CosmeticsFixture f;
  // Sides run 64, 128, 256, 512, 1024 and 2048. Each is tried as a square and at 2:1, for example
  // 64x64 and 64x32.
  for (int side = 64; side <= 2048; side *= 2) {
    for (int height : {side, side / 2}) {
      f.choose("s.png", pngBytes(side, height));
      EXPECT_EQ(f.accounts->UploadSkin()["success"], true) << side << "x" << height;
    }
  }
  // Each pair breaks the rule differently: 96 is not one of the doubled sides, 32 is too small,
  // 64x128 is taller than wide, 4096 is too wide, and 64x48 is neither square nor 2:1. They all
  // get the same message with their own size in it.
  for (auto [w, h] :
       std::vector<std::pair<int, int>>{{96, 96}, {32, 32}, {64, 128}, {4096, 2048}, {64, 48}}) {
    f.choose("s.png", pngBytes(w, h));
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    EXPECT_EQ(f.accounts->UploadSkin(),
              failure("Geçersiz skin boyutu: " + size + ". Kare veya 2:1 oran desteklenir."));
  }
  // Six sides with two heights make 12 uploads, so the five refused images sent nothing.
  EXPECT_EQ(f.service.uploads().size(), 12u);
}

TEST(SkinUpload, LocalRefusalsComeBeforeAnythingIsSent) {
  // The signedIn flag picks the session token for the case, and message is the complete text
  // expected back.
  struct Case {
    const char* name;
    std::string data;
    bool signedIn;
    std::string message;
  };
  const std::string png = pngBytes(64, 64);
  // The order of the checks matters here. A bad image without a sign-in reports the image, so the
  // image is checked first. The header cut at 24 bytes already contains width and height but still
  // fails, because the rest of the header is missing. The oversized file begins with a valid image
  // and has a sign-in, leaving its size as the reason for refusal.
  const std::vector<Case> cases = {
      {"JPEG named .png", kJpeg, true, "Geçersiz PNG dosyası: image: unknown format"},
      {"empty file", "", true, "Geçersiz PNG dosyası: image: unknown format"},
      {"header cut short", png.substr(0, 24), true, "Geçersiz PNG dosyası: unexpected EOF"},
      {"image checked before the sign-in", kJpeg, false,
       "Geçersiz PNG dosyası: image: unknown format"},
      {"valid skin without a sign-in", png, false, "Oturum açmadınız!"},
      {"one byte over the limit", png + std::string(kLimit + 1 - png.size(), '\0'), true,
       "Dosya çok büyük (Max 20MB)"},
  };
  CosmeticsFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by the cases, so the token is set each time and a signed-out case does
    // not affect the next one.
    f.auth->setSessionToken(c.signedIn ? "session-token" : "");
    f.choose("skin.png", c.data);
    EXPECT_EQ(f.accounts->UploadSkin(), failure(c.message));
  }
  // Checked once after the loop, which covers all the cases, since the service keeps its records
  // for the whole test.
  EXPECT_TRUE(f.service.uploads().empty());
}

TEST(SkinUpload, ExactlyTwentyMebibytesIsSent) {
  CosmeticsFixture f;
  std::string data = pngBytes(64, 64);
  // The PNG header stays intact, so the dimensions still read as 64x64 while the file grows to the
  // limit.
  data.resize(kLimit, '\0');  // trailing bytes after the image end
  f.choose("big.png", data);
  EXPECT_EQ(f.accounts->UploadSkin()["success"], true);
  auto uploads = f.service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The padding must arrive too: the file is sent whole, not cut at the end of the image.
  EXPECT_EQ(uploads[0].parts.at(0).content.size(), kLimit);
}

TEST(CapeUpload, SendsAnyFileUnchangedWithOnlyTheToken) {
  CosmeticsFixture f;
  // The same bytes that a skin upload refuses. Capes get no image check, so the form has no width
  // or height either.
  f.choose("photo.png", kJpeg);
  EXPECT_EQ(f.accounts->UploadCape(), (Json{{"success", true}, {"message", "Yüklendi"}}));
  EXPECT_EQ(f.shell.lastOptions().title, "Pelerin Seç (PNG)");
  auto uploads = f.service.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, "/cosmetics/upload");
  const auto& parts = uploads[0].parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "cape");
  EXPECT_EQ(parts[0].fileName, "photo.png");
  EXPECT_EQ(parts[0].contentType, "application/octet-stream");
  EXPECT_EQ(parts[0].content, kJpeg);
  EXPECT_EQ(parts[1].name, "token");
  EXPECT_EQ(parts[1].content, "session-token");
}

TEST(CapeUpload, SizeLimitIsInclusive) {
  CosmeticsFixture f;
  // The content is no image at all, which leaves the size as the one thing that can decide between
  // the two calls.
  f.choose("cape.png", std::string(kLimit, 'c'));
  EXPECT_EQ(f.accounts->UploadCape()["success"], true);
  f.choose("cape.png", std::string(kLimit + 1, 'c'));
  EXPECT_EQ(f.accounts->UploadCape(), failure("Dosya çok büyük (Max 20MB)"));
  auto uploads = f.service.uploads();
  // One record for two calls: the larger file was refused before a request was made.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].parts.at(0).content.size(), kLimit);
}

// Answers with an error, which the uploads must report differently from a cancelled dialog.
class FailingDialog : public ShellPort {
 public:
  base::Result<std::string> openFileDialog(const OpenFileOptions&) override {
    return base::Error("portal not available");
  }
  void quit() override {}
};

TEST(Uploads, DialogAndFileFailures) {
  using Op = Json (Accounts::*)();
  // Both uploads must give the same texts for these failures, so the body runs once for each
  // through a member pointer.
  for (Op op : {&Accounts::UploadSkin, &Accounts::UploadCape}) {
    {
      CosmeticsFixture f;  // nothing queued: the player cancelled
      // The pointer is dereferenced first because unique_ptr has no ->* operator, and the outer
      // parentheses are needed because a call binds tighter than .* does.
      EXPECT_EQ(((*f.accounts).*op)(), failure("Dosya seçilmedi"));
    }
    {
      // Declared before the fixture so that it outlives the Accounts that refers to it.
      FailingDialog dialog;
      CosmeticsFixture f("", &dialog);
      EXPECT_EQ(((*f.accounts).*op)(), failure("Dosya seçimi hatası: portal not available"));
    }
    {
      CosmeticsFixture f;
      // The path is never created, so the dialog succeeds and opening the file is what fails.
      const fs::path missing = f.dir / "gone.png";
      f.shell.answerDialog(missing.string());
      EXPECT_EQ(((*f.accounts).*op)(), failure("Dosya okunamadı: open " + missing.string() +
                                               ": No such file or directory"));
      EXPECT_TRUE(f.service.uploads().empty());
    }
  }
}

// Whatever the player picks or drops is refused at once, before a byte is read, unless it is
// a regular file: a FIFO would hold the call until someone writes to it, a device such as
// /dev/zero never ends. (The releaser opens each FIFO for writing now and then, so a call
// that does wait on one ends with the wrong answer instead of hanging the test.)
TEST(PickedFiles, OnlyRegularFilesAreReadByAnyOperation) {
  CosmeticsFixture f;
  // Shares the shell and the folders with the fixture, so one queued dialog answer serves the
  // uploads and the mod picker alike.
  UserMods mods(env::foldersUnder(f.dir.path()), f.shell);
  const fs::path picked = f.dir / "picked";
  const fs::path userMods = f.dir / "user_mods";
  // Kept until the test ends, since the operations run after the loop that creates the FIFOs.
  std::vector<std::unique_ptr<testing::FifoReleaser>> releasers;
  for (const char* ext : {".png", ".jar"}) {
    fs::create_directories(picked / ("folder" + std::string(ext)));
    const fs::path pipe = picked / ("pipe" + std::string(ext));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    releasers.push_back(std::make_unique<testing::FifoReleaser>(pipe));
    // A link to the FIFO must be refused like the FIFO itself, so the check has to look at the
    // target and not at the link.
    fs::create_symlink(pipe, picked / ("to-pipe" + std::string(ext)));
    // Reading this device ends at once with no data. A call that did read it would treat it as an
    // empty file and give another answer than the expected one.
    fs::create_symlink("/dev/null", picked / ("null" + std::string(ext)));
    for (const char* name : {"folder", "pipe", "to-pipe", "null"}) {
      // Places a file under each name that an install would use. A refused install must leave it
      // alone, which the loop below checks by its content.
      writeText(userMods / (name + std::string(ext)), "installed");
    }
  }

  struct Special {
    const char* name;
    const char* reason;
  };
  const Special specials[] = {
      {"folder", "Is a directory"},
      {"pipe", "not a regular file"},
      {"to-pipe", "not a regular file"},
      {"null", "not a regular file"},
  };
  // The run member starts the operation on a path. The message member turns the low-level error
  // into the text the player sees.
  struct Operation {
    const char* label;
    const char* ext;
    std::function<Json(const std::string&)> run;
    std::function<std::string(const std::string&)> message;
  };
  // The two uploads and the drop put the reason in their message, while the mod dialog gives a
  // fixed text. The drop gets its path as an argument and needs no dialog answer.
  const Operation operations[] = {
      {"skin", ".png",
       [&](const std::string& path) {
         f.shell.answerDialog(path);
         return f.accounts->UploadSkin();
       },
       [](const std::string& error) { return "Dosya okunamadı: " + error; }},
      {"cape", ".png",
       [&](const std::string& path) {
         f.shell.answerDialog(path);
         return f.accounts->UploadCape();
       },
       [](const std::string& error) { return "Dosya okunamadı: " + error; }},
      {"mod dialog", ".jar",
       [&](const std::string& path) {
         f.shell.answerDialog(path);
         return mods.OpenModFilePicker();
       },
       [](const std::string&) { return std::string("Failed to open source file"); }},
      {"drop", ".jar", [&](const std::string& path) { return mods.InstallModFromPath(path); },
       [](const std::string& error) { return "Dosya açılamadı: " + error; }},
  };
  for (const Operation& op : operations) {
    for (const Special& special : specials) {
      const std::string name = special.name + std::string(op.ext);
      const std::string path = (picked / name).string();
      SCOPED_TRACE(std::string(op.label) + " " + name);
      // The error names the path as picked. For "to-pipe.png" that is the link, not the FIFO
      // behind it.
      EXPECT_EQ(op.run(path), failure(op.message("open " + path + ": " + special.reason)));
      EXPECT_EQ(testing::readText(userMods / name), "installed");
    }
  }
  EXPECT_TRUE(f.service.uploads().empty());
  // No refused install got as far as writing the mod configuration.
  EXPECT_FALSE(fs::exists(f.dir / "mod_config.json"));
}

TEST(Uploads, TheServiceReplyIsPassedOnOrRefused) {
  struct Case {
    int status;
    std::string body;
    Json expected;
  };
  // The shape of the body decides, not the status. A JSON object passes through with its extra
  // keys even on 403, while an array, null, plain text or an empty body is refused even on 200.
  // The refusal quotes the raw body.
  const std::vector<Case> cases = {
      {403, R"({"success":false,"message":"HD skinler için VelVIP gerekir.","code":7})",
       Json{{"success", false}, {"message", "HD skinler için VelVIP gerekir."}, {"code", 7}}},
      {200, R"([{"success":true}])", failure(R"(Sunucu yanıtı geçersiz: [{"success":true}])")},
      {502, "Bad Gateway", failure("Sunucu yanıtı geçersiz: Bad Gateway")},
      {200, "null", failure("Sunucu yanıtı geçersiz: null")},
      {200, "", failure("Sunucu yanıtı geçersiz: ")},
  };
  // The log gets its own folder, apart from the fixture's data.
  testing::TempDir logDir;
  base::initLogger(logDir.path());
  CosmeticsFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    f.service.setReply(c.status, c.body);
    f.choose("s.png", pngBytes(64, 64));
    EXPECT_EQ(f.accounts->UploadSkin(), c.expected);
    f.choose("c.png", pngBytes(64, 32));
    EXPECT_EQ(f.accounts->UploadCape(), c.expected);
  }
  const std::string log = testing::readText(logDir / "app.log");
  EXPECT_NE(log.find("Skin Upload API Error: Bad Gateway"), std::string::npos);
  EXPECT_NE(log.find("Upload API Error: [{\"success\":true}]"), std::string::npos);
  // Failed replies are logged, but the session token sent with those uploads must not be.
  EXPECT_EQ(log.find("session-token"), std::string::npos);
}

TEST(Uploads, UnreachableServiceIsAConnectionError) {
  // Nothing is expected to listen on port 1 of the loopback address, so connecting fails without
  // leaving the machine.
  CosmeticsFixture f("http://127.0.0.1:1");
  f.choose("s.png", pngBytes(64, 64));
  Json result = f.accounts->UploadSkin();
  EXPECT_EQ(result["success"], false);
  const std::string message = result["message"];
  // The text after the prefix describes the connection failure and is not fixed here.
  EXPECT_EQ(message.rfind("Sunucuya bağlanılamadı: ", 0), 0u) << message;
  EXPECT_EQ(message.find("session-token"), std::string::npos);
}

TEST(Uploads, CurrentSkinNeedsASignIn) {
  CosmeticsFixture f;
  f.auth->setSessionToken("");
  EXPECT_EQ(f.accounts->GetCurrentSkin(), failure("Oturum açmadınız!"));
  f.auth->setSessionToken("t");
  // The service has no GET route, yet this succeeds: the URL is put together from the base
  // address, and the token just has to be non-empty.
  EXPECT_EQ(f.accounts->GetCurrentSkin(), (Json{{"success", true},
                                                {"skinUrl", f.service.base() + "/skins/"},
                                                {"message", "Skin URL alındı"}}));
}

}  // namespace
}  // namespace velmor::backend
