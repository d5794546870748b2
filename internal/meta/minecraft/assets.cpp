#include "internal/meta/minecraft/assets.h"

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/network/verify.h"

namespace velmor::meta {
namespace {

// AssetsDir/objects/<first two digits>/<hash>, built as text: thousands are built per start.
std::string objectPath(const std::string& objectsDir, const std::string& hash) {
  std::string path;
  path.reserve(objectsDir.size() + 44);
  path.append(objectsDir).append("/").append(hash, 0, 2).append("/").append(hash);
  return path;
}

bool isSha1Hex(const std::string& hash) {
  if (hash.size() != 40) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads {"objects": {name: {"hash": ..., "size": ...}}} as events; everything else in the
// document is skipped, as the tree decoder skips it. A key given twice counts by its last
// value, as in the tree: so a value of the wrong type fails the index only once nothing
// later replaces it, at the end of the document.
class AssetIndexReader final : public base::Json::json_sax_t {
 public:
  using ObjectRead = std::function<void(const AssetObject&)>;
  AssetIndexReader(AssetIndex& index, ObjectRead onObject)
      : index_(index), onObject_(std::move(onObject)) {}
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
  // The parser's own strings are copied, never taken: it would grow a new buffer for every
  // token after.
  bool string(string_t& text) override {
    if (depth_ == 3 && field_ == Field::kHash) {
      object_.Hash.assign(text);
      return true;
    }
    return value("string");
  }
  bool binary(binary_t&) override { return value("binary"); }
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 1) return true;
    if (depth_ == 3 && inObjects_) {
      object_.Hash.clear();
      object_.Size = 0;
      fieldErrors_[0].reset();
      fieldErrors_[1].reset();
      return true;
    }
    return shape("object");
  }
  bool end_object() override {
    if (depth_ == 3 && inObjects_) {
      if (fieldErrors_[0] || fieldErrors_[1]) {
        nameErrors_.insert_or_assign(
            name_, std::move(*(fieldErrors_[0] ? fieldErrors_[0] : fieldErrors_[1])));
      } else {
        if (onObject_) onObject_(object_);
        // Indexes list their names in order: the end is where the next one goes.
        index_.Objects.insert_or_assign(index_.Objects.end(), name_, std::move(object_));
      }
    }
    if (depth_ == 2) inObjects_ = false;
    if (depth_ == 1) {
      // What is still wrong at the end was replaced by nothing later.
      if (objectsError_) return fail(std::move(*objectsError_));
      if (!nameErrors_.empty()) return fail(std::move(nameErrors_.begin()->second));
    }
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
      if (objectsKey_) {
        // A later "objects" replaces all of an earlier one.
        index_.Objects.clear();
        nameErrors_.clear();
        objectsError_.reset();
      }
    } else if (depth_ == 2 && inObjects_) {
      name_.assign(key);
      if (!nameErrors_.empty()) nameErrors_.erase(name_);
    } else if (depth_ == 3 && inObjects_) {
      field_ = key == "hash" ? Field::kHash : key == "size" ? Field::kSize : Field::kOther;
      if (field_ == Field::kHash) {
        object_.Hash.clear();
        fieldErrors_[0].reset();
      } else if (field_ == Field::kSize) {
        object_.Size = 0;
        fieldErrors_[1].reset();
      }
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
      objectsError_ = std::string("cannot decode ") + type + " into asset objects";
      return true;
    }
    if (depth_ == 2 && inObjects_) {
      if (type == nullptr) {  // listed without a hash, as the tree decoder keeps it
        index_.Objects.insert_or_assign(index_.Objects.end(), name_, AssetObject{});
        return true;
      }
      nameErrors_.insert_or_assign(name_,
                                   std::string("cannot decode ") + type + " into asset object");
      return true;
    }
    if (depth_ == 3 && inObjects_ && field_ == Field::kHash && type != nullptr) {
      fieldErrors_[0] = std::string("cannot decode ") + type + " into \"hash\" of type string";
    }
    if (depth_ == 3 && inObjects_ && field_ == Field::kSize && type != nullptr) {
      fieldErrors_[1] = std::string("cannot decode ") + type + " into \"size\" of type int64";
    }
    return true;
  }
  bool integer(int64_t n, const char* problem) {
    if (depth_ == 3 && inObjects_ && field_ == Field::kSize) {
      if (problem != nullptr) {
        fieldErrors_[1] = std::string("cannot decode number into \"size\": ") + problem;
      } else {
        object_.Size = n;
      }
      return true;
    }
    if (depth_ == 3 && inObjects_ && field_ == Field::kHash) {
      fieldErrors_[0] = "cannot decode number into \"hash\" of type string";
      return true;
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
      objectsError_ = std::string("cannot decode ") + type + " into asset objects";
      return true;
    }
    if (depth_ == 3 && inObjects_) {
      nameErrors_.insert_or_assign(name_,
                                   std::string("cannot decode ") + type + " into asset object");
      return true;
    }
    if (depth_ == 4 && inObjects_ && field_ != Field::kOther) {
      fieldErrors_[field_ == Field::kHash ? 0 : 1] =
          std::string("cannot decode ") + type + " into \"" +
          (field_ == Field::kHash ? "hash" : "size") + "\"";
    }
    return true;
  }
  bool fail(std::string message) {
    failure = std::move(message);
    return false;
  }

  AssetIndex& index_;
  ObjectRead onObject_;
  int depth_ = 0;
  bool objectsKey_ = false;
  bool inObjects_ = false;
  Field field_ = Field::kOther;
  std::string name_;
  AssetObject object_;
  // Values of the wrong type that a later one of the same key may still replace: the
  // objects', each entry's (by name), and the current entry's "hash" and "size".
  std::optional<std::string> objectsError_;
  std::map<std::string, std::string> nameErrors_;
  std::optional<std::string> fieldErrors_[2];
};

}  // namespace

base::Result<AssetIndex> ParseAssetIndex(std::string_view text) {
  AssetIndex index;
  AssetIndexReader reader(index, {});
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

namespace {

struct DistinctObject {
  const std::string* hash;
  int64_t size;
};

base::Error invalidHash(const std::string& name, const std::string& hash) {
  return base::Error(
      fmt::format("invalid asset hash {} for {}", base::quote(hash), base::quote(name)));
}

// One object per content, in the index's order. A hash that is not 40 lower-case hex digits
// is refused: it would name a path outside the folder.
base::Result<std::vector<DistinctObject>> distinctObjects(const AssetIndex& index) {
  std::vector<DistinctObject> out;
  std::unordered_set<std::string_view> seen;
  out.reserve(index.Objects.size());
  for (const auto& [name, object] : index.Objects) {
    if (!isSha1Hex(object.Hash)) return invalidHash(name, object.Hash);
    if (!seen.insert(object.Hash).second) continue;  // same content, same file
    out.push_back({&object.Hash, object.Size});
  }
  return out;
}

network::DownloadEntry missingEntry(const DistinctObject& object, const std::string& objectsDir,
                                    const base::Deployment& deployment) {
  const std::string& hash = *object.hash;
  return {deployment.ResourcesBaseUrl + "/" + hash.substr(0, 2) + "/" + hash,
          objectPath(objectsDir, hash), hash, 0, object.size};
}

// A hash's 40 digits kept in place, not in a string of their own: thousands are looked up at
// every start.
using HashKey = std::array<char, 40>;
struct HashKeyHash {
  size_t operator()(const HashKey& key) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(key.data(), key.size()));
  }
};
// Of a hash that isSha1Hex accepted.
HashKey keyOf(const std::string& hash) {
  HashKey key;
  std::memcpy(key.data(), hash.data(), key.size());
  return key;
}

}  // namespace

base::Result<std::vector<network::DownloadEntry>> AssetIndex::DownloadEntries(
    const base::Deployment& deployment, size_t* checked) const {
  base::Result<std::vector<DistinctObject>> objects = distinctObjects(*this);
  if (!objects) return objects.error();
  const std::string objectsDir = (env::AssetsDir / "objects").string();
  std::vector<network::FileCheck> checks;
  checks.reserve(objects->size());
  for (const DistinctObject& object : *objects) {
    checks.push_back({objectPath(objectsDir, *object.hash), *object.hash});
  }
  std::vector<bool> present = network::VerifyFiles(checks);
  if (checked != nullptr) *checked = checks.size();
  std::vector<network::DownloadEntry> entries;
  for (size_t i = 0; i < objects->size(); ++i) {
    if (!present[i]) entries.push_back(missingEntry((*objects)[i], objectsDir, deployment));
  }
  return entries;
}

base::Result<CheckedAssetIndex> ParseAndCheckAssetIndex(std::string_view text,
                                                        const base::Deployment& deployment) {
  CheckedAssetIndex out;
  network::VerifyQueue queue;
  // Each content's check starts as soon as its object is read. An object a later name
  // replaces was checked for nothing, which costs time, never a wrong answer: the answers
  // are taken for the finished index only.
  std::unordered_map<HashKey, size_t, HashKeyHash> started;
  started.reserve(text.size() / 96);  // about the text of one object
  const std::string objectsDir = (env::AssetsDir / "objects").string();
  auto check = [&](const std::string& hash) {
    auto [it, added] = started.try_emplace(keyOf(hash), 0);
    if (added) it->second = queue.add({objectPath(objectsDir, hash), hash});
    return it->second;
  };
  AssetIndexReader reader(out.Index, [&](const AssetObject& object) {
    if (isSha1Hex(object.Hash)) check(object.Hash);
  });
  if (!base::Json::sax_parse(text, &reader)) {
    return base::Error(reader.failure.value_or("invalid asset index"));
  }
  // One object per content, in the index's order, with the number of its check.
  std::vector<std::pair<DistinctObject, size_t>> objects;
  objects.reserve(started.size());
  std::vector<char> taken(started.size(), 0);
  for (const auto& [name, object] : out.Index.Objects) {
    if (!isSha1Hex(object.Hash)) {
      out.Missing = invalidHash(name, object.Hash);
      return out;
    }
    const size_t number = check(object.Hash);
    if (number >= taken.size()) taken.resize(number + 1, 0);
    if (taken[number] != 0) continue;  // same content, same file
    taken[number] = 1;
    objects.push_back({{&object.Hash, object.Size}, number});
  }
  const std::vector<bool> answers = queue.finish();
  std::vector<network::DownloadEntry> missing;
  for (const auto& [object, number] : objects) {
    if (!answers[number]) missing.push_back(missingEntry(object, objectsDir, deployment));
  }
  out.Checked = objects.size();
  out.Missing = std::move(missing);
  return out;
}

}  // namespace velmor::meta
