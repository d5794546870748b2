// The community's account service, its static part: the mods manifest and mod files,
// statistics and news. Sign-in, uploads and head images are answered by the server.
#include <string>
#include <vector>

#include "tools/sandbox/content.h"
#include "tools/sandbox/content_parts.h"
#include "tools/sandbox/png_image.h"

namespace velmor::sandbox {

namespace {

using OJ = base::OrderedJson;

// Builds the static documents of the community's service. A jar is generated and published for
// each mod in the table, and the digest that comes back goes into the manifest at /mods.json.
// Fixed figures go to /stats, and each news item gets a generated picture whose address is written
// into /news. A file is published before the document that names it, because its digest or address
// comes from that step. The first failure ends generation and is returned.
struct ModSpec {
  const char* id;
  const char* name;
  const char* version;
  const char* file;
};

constexpr ModSpec kMods[] = {
    {"velmor-core", "Velmor Core", "1.4.2", "velmor-core-1.4.2.jar"},
    {"velmor-hud", "Velmor HUD", "0.9.0", "velmor-hud-0.9.0.jar"},
    {"fabric-api", "Fabric API", "0.114.0", "fabric-api-0.114.0.jar"},
};

base::Result<std::string> modJar(const Content& c, const ModSpec& m) {
  // The label gives each mod its own random stream under the common seed, so adding or reordering
  // mods leaves the payloads of the others unchanged.
  Random rng(c.options().seed, std::string("mod:") + m.id);
  OJ modJson = {{"schemaVersion", 1},
                {"id", m.id},
                {"version", m.version},
                {"name", m.name},
                {"environment", "client"},
                {"depends", {{"fabricloader", ">=0.16.0"}, {"minecraft", "~1.21.4"}}}};
  // A hyphen is not allowed in a Java package name, so velmor-core gets
  // com/velmor/velmor_core/Mod.class, while the id in fabric.mod.json keeps its hyphen.
  std::string package = std::string("com/velmor/") + m.id;
  for (char& ch : package) {
    if (ch == '-') ch = '_';
  }
  return writeJar(
      "", {ArchiveEntry::file("fabric.mod.json", base::toJsonText(modJson, 2)),
           ArchiveEntry::file(package + "/Mod.class", rng.bytes(c.options().libraryPayloadSize))});
}

struct NewsSpec {
  int id;
  const char* title;
  const char* slug;
  const char* content;
  const char* createdAt;
  uint32_t from;
  uint32_t to;
};

constexpr NewsSpec kNews[] = {
    {3, "Kış Etkinliği Başladı! ❄️", "kis-etkinligi-basladi",
     "Kar topu savaşları, buz labirenti ve sınırlı süreli ödüller 31 Aralık'a kadar sunucuda.",
     "14 Aralık 2026", 0x1e3a8a, 0x93c5fd},
    {2, "1.21.4 Güncellemesi Yayında", "1-21-4-guncellemesi",
     "Sunucumuz artık 1.21.4 sürümünde. Launcher gerekli modları kendisi indirir.", "2 Aralık 2026",
     0x7c2d12, 0xf97316},
    // No slug: the launcher links it by its number.
    {1, "Sunucu Kuralları Güncellendi", "",
     "Sohbet ve ticaret kurallarında küçük değişiklikler yapıldı; lütfen okuyun.", "20 Kasım 2026",
     0x14532d, 0x4ade80},
};

}  // namespace

base::Status generateCommunity(Content& c) {
  OJ mods = OJ::array();
  for (const ModSpec& m : kMods) {
    auto jar = modJar(c, m);
    if (!jar) return base::wrap(std::string("mod ") + m.file, jar.error());
    // The manifest carries this path without host or leading slash, unlike the news pictures,
    // whose entries take the url that publish reports. The slash is added for the request path
    // alone.
    std::string rel = std::string("mods/") + m.file;
    PublishedFile f = publish(c, "/" + rel, std::move(*jar), kJarType);
    mods.push_back(OJ{{"name", m.file}, {"hash", f.sha256}, {"url", rel}});
  }
  c.add("/mods.json", jsonText(mods), kJsonType);

  c.add("/stats", jsonText(OJ{{"totalRegistered", 1287}, {"onlinePlayers", 42}}), kJsonType);

  OJ news = OJ::array();
  for (const NewsSpec& n : kNews) {
    // The picture's seed and its path both depend on the id, so ids must stay distinct: id 3 is
    // served as /site/cdn/news/3.png.
    auto png = newsPicturePng(n.from, n.to, c.options().seed + static_cast<uint64_t>(n.id));
    if (!png) return png.error();
    std::string imagePath =
        std::string(kWebSitePrefix) + "/cdn/news/" + std::to_string(n.id) + ".png";
    PublishedFile image = publish(c, imagePath, std::move(*png), kPngType);
    news.push_back(OJ{{"id", n.id},
                      {"title", n.title},
                      {"slug", n.slug},
                      {"content", n.content},
                      {"imageUrl", image.url},
                      {"createdAt", n.createdAt}});
  }
  c.add("/news", jsonText(news), kJsonType);
  return {};
}

}  // namespace velmor::sandbox
