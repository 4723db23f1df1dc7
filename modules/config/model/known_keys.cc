/*
 * Joins the key declarations of several modules into one list and looks keys up in it by name.
 */
#include "modules/config/model/known_keys.h"

#include "common/zovi/initdb.h"
#include "common/zovi/zovi.h"
#include "common/zovi/zoviconfig/config.h"
#include "common/zovi/zovidb/database.h"
#include "common/zovi/zovidb/references.h"
#include "modules/config/model/register.h"

namespace velmora::model {

const std::vector<const config::KnownKey*>& KnownKeys() {
  // Built on the first call and never freed, so references to the list stay valid even while other
  // statics are destroyed.
  static const auto* keys = [] {
    auto* out = new std::vector<const config::KnownKey*>;
    auto add = [out](const std::vector<const config::KnownKey*>& part) {
      out->insert(out->end(), part.begin(), part.end());
    };
    add(zoviconfig::RecordKeys());
    add(zovi::StartUpKeys());
    add({&zovidb::DatabaseSectionKey(), &zovi::MigrationLockWaitKey(), &MigrationSchemaKey()});
    add(zovidb::ReferenceKeys());
    return out;
  }();
  return *keys;
}

// The scan is linear and returns the first match, so for a duplicated key the earlier part wins.
const config::KnownKey* FindKnownKey(std::string_view dotted_key) {
  for (const config::KnownKey* k : KnownKeys()) {
    if (k->key == dotted_key) return k;
  }
  return nullptr;
}

}  // namespace velmora::model
