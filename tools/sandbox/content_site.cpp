// The community's web site: the update manifest and update builds under "/cdn/", the
// account-creation page, the Discord stand-in and the news pages.
#include <string>
#include <vector>

#include "base/files.h"
#include "tools/sandbox/content.h"
#include "tools/sandbox/content_parts.h"

namespace velmor::sandbox {

namespace {

using OJ = base::OrderedJson;

// The title is escaped here, for the head and for the heading, while body goes in as it stands:
// callers build it as HTML and must escape outside text themselves, as pages() does with the news
// fields.
std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>" +
         htmlEscape(title) +
         " · Velmor</title><style>body{background:#0b0b0c;color:#e5e5e5;font-family:sans-serif;"
         "max-width:44rem;margin:3rem auto;padding:0 1rem}a{color:#f97316}"
         "img{max-width:100%;border-radius:.5rem}</style></head>\n<body>\n<h1>" +
         htmlEscape(title) + "</h1>\n" + body +
         "\n<p><small>velmor-sandbox</small></p>\n</body></html>\n";
}

// A build that unpacks like the real ones: the payload keeps it above the launcher's
// 1 MiB floor for a genuine download.
base::Result<std::string> macBuild(const ContentOptions& o, Random& rng) {
  const std::string app = "VelmorLauncher.app/";
  // Stored without compression, so the archive is never smaller than its payload and
  // updatePayloadSize alone sets the least size of the download.
  return writeArchive(
      ArchiveFormat::kZip,
      {ArchiveEntry::directory(app), ArchiveEntry::directory(app + "Contents/"),
       ArchiveEntry::file(
           app + "Contents/Info.plist",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleShortVersionString</key><string>" +
               o.offerVersion + "</string></dict></plist>\n"),
       ArchiveEntry::directory(app + "Contents/MacOS/"),
       ArchiveEntry::file(
           app + "Contents/MacOS/velmorlauncher",
           "#!/bin/sh\necho 'velmorlauncher " + o.offerVersion + " (sandbox build)'\n", 0755),
       ArchiveEntry::directory(app + "Contents/Resources/"),
       ArchiveEntry::file(app + "Contents/Resources/payload.bin", rng.bytes(o.updatePayloadSize))},
      ArchiveOptions{.store = true});
}

// The new executable is a real program of this system (the launcher installs nothing
// else): the stand-in that records its start beside itself. Without it, a script takes
// its place, which the launcher refuses to install.
base::Result<std::string> linuxBuild(const ContentOptions& o, Random& rng) {
  auto stub = base::readFile(VELMOR_UPDATE_STUB);
  std::string exe =
      stub ? std::move(*stub)
           : "#!/bin/sh\necho 'velmorlauncher " + o.offerVersion + " (sandbox build)'\n";
  return writeArchive(ArchiveFormat::kZip,
                      {ArchiveEntry::file("velmorlauncher", std::move(exe), 0755),
                       ArchiveEntry::file("payload.bin", rng.bytes(o.updatePayloadSize))},
                      ArchiveOptions{.store = true});
}

// Bytes that pass a PE header check: "MZ", the header offset at byte 60, "PE\0\0" there.
std::string windowsBuild(const ContentOptions& o, Random& rng) {
  // The payload itself becomes the executable; the header bytes below overwrite its start.
  std::string exe = rng.bytes(o.updatePayloadSize);
  // 68 is the header offset 64 plus the four signature bytes. A shorter payload, even an empty
  // one, is padded with zero bytes so that the writes below stay in range.
  if (exe.size() < 68) exe.resize(68);
  exe[0] = 'M';
  exe[1] = 'Z';
  const unsigned offset = 64;
  // Low byte first: the offset 64 becomes the hex bytes 40 00 00 00 at positions 60 to 63.
  for (int i = 0; i < 4; ++i) exe[60 + i] = static_cast<char>((offset >> (8 * i)) & 0xff);
  // The explicit length keeps the two zero bytes. A plain literal would end after "PE", and the
  // replacement would then shorten the file by two bytes.
  exe.replace(offset, 4, std::string("PE\0\0", 4));
  return exe;
}

// Both archives are built before anything is published, so a failed one leaves no part of the
// update behind. The manifest comes last because its digests and the Windows address are taken
// from what publish() returns.
base::Status updateManifest(Content& c) {
  const ContentOptions& o = c.options();
  const std::string cdn = std::string(kWebSitePrefix) + "/cdn/";
  const std::string stem = "builds/VelmorLauncher-" + o.offerVersion;
  // One generator feeds the three builds in turn, so their order decides which bytes each one
  // gets; swapping two calls changes the files and their digests.
  Random rng(o.seed, "update:" + o.offerVersion);

  auto mac = macBuild(o, rng);
  if (!mac) return mac.error();
  auto linuxZip = linuxBuild(o, rng);
  if (!linuxZip) return linuxZip.error();
  PublishedFile macFile = publish(c, cdn + stem + "-macos.zip", std::move(*mac), kZipType);
  PublishedFile linuxFile = publish(c, cdn + stem + "-linux.zip", std::move(*linuxZip), kZipType);
  PublishedFile winFile =
      publish(c, cdn + stem + "-windows.exe", windowsBuild(o, rng), kBinaryType);

  // Two addresses relative to "/cdn/" and one absolute, as the manifest allows both.
  OJ manifest = {
      {"version", o.offerVersion},
      {"changelog", "Sandbox sürümü " + o.offerVersion + ": örnek değişiklik notları."},
      {"mandatory", false},
      {"downloads",
       {{"windows", winFile.url}, {"linux", stem + "-linux.zip"}, {"macos", stem + "-macos.zip"}}},
      {"sha256",
       {{"windows", winFile.sha256}, {"linux", linuxFile.sha256}, {"macos", macFile.sha256}}},
  };
  c.add(cdn + "version.json", base::toJsonText(manifest, 2), kJsonType);
  return {};
}

// Takes the news from the resource at "/news", which must have been added before this runs for the
// items to get pages.
void pages(Content& c) {
  const std::string site(kWebSitePrefix);
  c.add(site,
        page("Velmor",
             "<p>Velmor topluluğunun deneme sitesi.</p>"
             "<p><a href=\"" +
                 site + "/haberler\">Haberler</a> · <a href=\"" + site +
                 "/register\">Hesap Oluştur</a></p>"),
        kHtmlType);
  c.add(site + "/register",
        page("Hesap Oluştur",
             "<p>Bu deneme ortamında yeni hesap açılamaz. Launcher'da deneme hesaplarından "
             "biriyle giriş yapabilirsiniz.</p>"),
        kHtmlType);
  c.add(site + "/discord",
        page("Velmor Discord", "<p>Discord davetinin yerini tutan deneme sayfası.</p>"), kHtmlType);

  const Resource* newsDoc = c.find("/news");
  // A missing document counts as an empty list and still yields a news page. Text that does not
  // parse ends the function before "/haberler" is added.
  auto news = base::parseJson(newsDoc != nullptr ? newsDoc->body : "[]");
  if (!news) return;
  std::string list = "<ul>";
  for (const auto& item : *news) {
    const std::string title = item["title"].get<std::string>();
    const std::string slug = item["slug"].get<std::string>();
    const std::string id = std::to_string(item["id"].get<int64_t>());
    std::string body = "<p><em>" + htmlEscape(item["createdAt"].get<std::string>()) +
                       "</em></p>\n<img src=\"" + htmlEscape(item["imageUrl"].get<std::string>()) +
                       "\" alt=\"" + htmlEscape(title) + "\">\n<p>" +
                       htmlEscape(item["content"].get<std::string>()) + "</p>";
    std::string html = page(title, body);
    // This variable ends up as the address used in the list. An item with id 7 and slug "x" is
    // served under "/haber-detay/7" and "/blog/posts/x", with and without a closing slash, and
    // listed as "/blog/posts/x/"; without a slug the numbered address stays.
    std::string link = site + "/haber-detay/" + id;
    c.add(link, html, kHtmlType);
    if (!slug.empty()) {
      link = site + "/blog/posts/" + slug + "/";
      c.add(link, html, kHtmlType);
      c.add(site + "/blog/posts/" + slug, html, kHtmlType);
    }
    list += "<li><a href=\"" + htmlEscape(link) + "\">" + htmlEscape(title) + "</a></li>";
  }
  list += "</ul>";
  c.add(site + "/haberler", page("Haberler", list), kHtmlType);
}

}  // namespace

// An error from the update builds is handed on before any page is added.
base::Status generateWebSite(Content& c) {
  if (base::Status st = updateManifest(c); !st) return st;
  pages(c);
  return {};
}

}  // namespace velmor::sandbox
