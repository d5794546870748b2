#include "internal/meta/minecraft/assets.h"

#include <limits>
#include <optional>
#include <unordered_set>

#include "base/files.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/network/verify.h"

namespace velmor::meta {
namespace {

bool isSha1Hex(const std::string& hash) {
  if (hash.size() != 40) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads {"objects": {name: {"hash": ..., "size": ...}}} as events; everything else in the
// document is skipped, as the tree decoder skips it.
class AssetIndexReader final : public base::Json::json_sax_t {
 public:
  explicit AssetIndexReader(AssetIndex& index) : index_(index) {}
  std::optional<std::string> failure;

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value("boolean"); }
  bool number_integer(number_integer_t n) override { return integer(n, nullptr); }
  bool number_unsigned(number_unsigned_t n) override {
    if (n > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
      return integer(0, "out of range for int64");
    }
    return integer(static_cast<int64_t>(n), nullptr);
  }
  bool number_float(number_float_t, const string_t&) override {
    return integer(0, "of type int64");
  }
  bool string(string_t& text) override {
    if (depth_ == 3 && field_ == Field::kHash) {
      object_.Hash = std::move(text);
      return true;
    }
    return value("string");
  }
  bool binary(binary_t&) override { return value("binary"); }
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 1) return true;
    if (depth_ == 3 && inObjects_) {
      object_ = AssetObject{};
      return true;
    }
    return shape("object");
  }
  bool end_object() override {
    if (depth_ == 3 && inObjects_) index_.Objects.insert_or_assign(name_, std::move(object_));
    if (depth_ == 2) inObjects_ = false;
    --depth_;
    field_ = Field::kOther;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return shape("array");
  }
  bool end_array() override {
    --depth_;
    field_ = Field::kOther;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 1) {
      objectsKey_ = key == "objects";
    } else if (depth_ == 2 && inObjects_) {
      name_ = std::move(key);
    } else if (depth_ == 3 && inObjects_) {
      field_ = key == "hash" ? Field::kHash : key == "size" ? Field::kSize : Field::kOther;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The parser quotes what it last read, which may be most of a hostile document.
    failure = base::clipText(e.what());
    return false;
  }

 private:
  enum class Field { kOther, kHash, kSize };

  // A scalar where the document has one: only "hash" and "size" of an object are read.
  bool value(const char* type) {
    if (depth_ == 0) {
      if (type == nullptr) return true;  // a null document is an empty index
      return fail(std::string("cannot decode ") + type + " into asset index");
    }
    if (depth_ == 1 && objectsKey_) {
      if (type == nullptr) return true;  // "objects": null is an empty index
      return fail(std::string("cannot decode ") + type + " into asset objects");
    }
    if (depth_ == 2 && inObjects_) {
      if (type == nullptr) {  // listed without a hash, as the tree decoder keeps it
        index_.Objects.insert_or_assign(name_, AssetObject{});
        return true;
      }
      return fail(std::string("cannot decode ") + type + " into asset object");
    }
    if (depth_ == 3 && inObjects_ && field_ == Field::kHash && type != nullptr) {
      return fail(std::string("cannot decode ") + type + " into \"hash\" of type string");
    }
    if (depth_ == 3 && inObjects_ && field_ == Field::kSize && type != nullptr) {
      return fail(std::string("cannot decode ") + type + " into \"size\" of type int64");
    }
    return true;
  }
  bool integer(int64_t n, const char* problem) {
    if (depth_ == 3 && inObjects_ && field_ == Field::kSize) {
      if (problem != nullptr)
        return fail(std::string("cannot decode number into \"size\": ") + problem);
      object_.Size = n;
      return true;
    }
    if (depth_ == 3 && inObjects_ && field_ == Field::kHash) {
      return fail("cannot decode number into \"hash\" of type string");
    }
    return value("number");
  }
  bool shape(const char* type) {
    if (depth_ == 1) return fail(std::string("cannot decode ") + type + " into asset index");
    // Objects and arrays under other keys are skipped whole.
    if (depth_ == 2 && objectsKey_ && !inObjects_) {
      if (std::string_view(type) == "object") {
        inObjects_ = true;
        return true;
      }
      return fail(std::string("cannot decode ") + type + " into asset objects");
    }
    if (depth_ == 3 && inObjects_) {
      return fail(std::string("cannot decode ") + type + " into asset object");
    }
    if (depth_ == 4 && inObjects_ && field_ != Field::kOther) {
      return fail(std::string("cannot decode ") + type + " into \"" +
                  (field_ == Field::kHash ? "hash" : "size") + "\"");
    }
    return true;
  }
  bool fail(std::string message) {
    failure = std::move(message);
    return false;
  }

  AssetIndex& index_;
  int depth_ = 0;
  bool objectsKey_ = false;
  bool inObjects_ = false;
  Field field_ = Field::kOther;
  std::string name_;
  AssetObject object_;
};

}  // namespace

base::Result<AssetIndex> ParseAssetIndex(std::string_view text) {
  AssetIndex index;
  AssetIndexReader reader(index);
  const bool parsed = base::Json::sax_parse(text, &reader);
  if (!parsed) return base::Error(reader.failure.value_or("invalid asset index"));
  return index;
}

void from_json(const base::Json& json, AssetIndex& index) {
  base::requireObject(json, "asset index");
  index = AssetIndex{};
  if (!json.is_object() || !json.contains("objects") || json["objects"].is_null()) return;
  const base::Json& objects = json["objects"];
  base::requireObject(objects, "asset objects");
  for (const auto& [name, value] : objects.items()) {
    base::requireObject(value, "asset object");
    AssetObject object;
    base::readField(value, "hash", object.Hash);
    base::readField(value, "size", object.Size);
    index.Objects.emplace(name, std::move(object));
  }
}

base::Result<std::vector<network::DownloadEntry>> AssetIndex::DownloadEntries(
    const base::Deployment& deployment, size_t* checked) const {
  std::vector<network::FileCheck> checks;
  std::vector<int64_t> sizes;
  std::unordered_set<std::string> seen;
  checks.reserve(Objects.size());
  const std::string objectsDir = (env::AssetsDir / "objects").string();
  for (const auto& [name, object] : Objects) {
    if (!isSha1Hex(object.Hash)) {
      return base::Error(
          fmt::format("invalid asset hash {} for {}", base::quote(object.Hash), base::quote(name)));
    }
    if (!seen.insert(object.Hash).second) continue;  // same content, same file
    std::string path;
    path.reserve(objectsDir.size() + 44);
    path.append(objectsDir).append("/").append(object.Hash, 0, 2).append("/").append(object.Hash);
    checks.push_back({std::move(path), object.Hash});
    sizes.push_back(object.Size);
  }
  std::vector<bool> present = network::VerifyFiles(checks);
  if (checked != nullptr) *checked = checks.size();
  std::vector<network::DownloadEntry> entries;
  for (size_t i = 0; i < checks.size(); ++i) {
    if (present[i]) continue;
    const std::string& hash = checks[i].Sha1;
    entries.push_back({deployment.ResourcesBaseUrl + "/" + hash.substr(0, 2) + "/" + hash,
                       std::move(checks[i].Path), hash, 0, sizes[i]});
  }
  return entries;
}

}  // namespace velmor::meta
