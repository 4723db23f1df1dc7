/*
 * Turns the "database" section of the configuration into groups of nodes and settles on one master
 * node for each group that is asked for. GetNode() reads the configuration root, GroupNodes()
 * extracts and checks the group's nodes, and ChooseMaster() picks one by weight. The choice is
 * remembered under a mutex, so later calls get the same node until ForgetSettledNodes() is called.
 * The facility and the random source can be replaced and share that mutex.
 */
#include "common/zovi/zovidb/database.h"

#include <map>
#include <mutex>
#include <random>

#include "common/zovi/zovidb/zovidb.h"
#include "platform/config/known_keys.h"

namespace velmora::zovidb {
namespace {

constexpr std::string_view kSectionName = "database";
constexpr std::string_view kDefaultGroup = "default";

// An exact key is preferred, and only without one does the first loosely equal key count. The
// result points into `root` and is valid only as long as it is.
const config::Value* FindSection(const config::Value& root) {
  if (!root.is_section()) return nullptr;
  if (const config::Value* exact = root.Find(kSectionName)) return exact;
  for (const auto& [key, value] : root.section()) {
    if (config::LooseKeyEqual(key, kSectionName)) return &value;
  }
  return nullptr;
}

// The raw node sections of each group, in the order of the file.
using Groups = std::vector<std::pair<std::string, std::vector<const config::Value*>>>;

// A section is a group of one node and a list a group of several; list items that are not sections
// are dropped, so a group can end up without nodes. Other values are not groups, but may be
// settings of the short form, where link or host stands directly in the section. That form becomes
// the "default" group unless one is written out.
Groups ReadGroups(const config::Value& section) {
  Groups groups;
  bool has_default = false;
  for (const auto& [key, value] : section.section()) {
    std::vector<const config::Value*> nodes;
    if (value.is_section()) {
      nodes.push_back(&value);
    } else if (value.is_list()) {
      for (const config::Value& item : value.list()) {
        if (item.is_section()) nodes.push_back(&item);
      }
    } else {
      continue;
    }
    has_default = has_default || key == kDefaultGroup;
    groups.emplace_back(key, std::move(nodes));
  }
  DatabaseNode short_form = ReadNode(section);
  if (!has_default && (!short_form.link.empty() || !short_form.host.empty())) {
    groups.emplace_back(std::string(kDefaultGroup), std::vector<const config::Value*>{&section});
  }
  return groups;
}

// `mu` guards the other three fields.
struct State {
  std::mutex mu;
  config::Facility* facility = nullptr;
  RandomSource random;
  std::map<std::string, DatabaseNode> settled;
};

State& St() {
  static State* state = new State;  // lives as long as the process
  return *state;
}

// `n` must be above zero, or n - 1 would wrap round. The engine has no lock of its own and relies
// on GetNode() holding the state's mutex.
uint64_t DefaultRandom(uint64_t n) {
  static std::mt19937_64* engine = new std::mt19937_64(std::random_device{}());
  return std::uniform_int_distribution<uint64_t>(0, n - 1)(*engine);
}

}  // namespace

const config::KnownKey& DatabaseSectionKey() {
  static const auto* key = new config::KnownKey{
      .key = kSectionName,
      .type = config::KeyType::kSection,
      .reader = "start-up (auto-migration), the schema and data commands",
      .doc = "the database groups and their nodes",
      .file_only = true,
  };
  return *key;
}

// Lists names without checking the nodes, so a group that GroupNodes() rejects can still appear
// here.
std::vector<std::string> GroupNames(const config::Value& root) {
  std::vector<std::string> names;
  const config::Value* section = FindSection(root);
  if (section == nullptr || !section->is_section()) return names;
  for (const auto& group : ReadGroups(*section)) names.push_back(group.first);
  return names;
}

// A missing section, a section without groups and an unknown group name give different errors,
// tested in that order. One bad node fails the whole group.
Result<std::vector<DatabaseNode>> GroupNodes(const config::Value& root, const std::string& group) {
  const config::Value* section = FindSection(root);
  if (section == nullptr || !section->is_section() || section->IsEmpty()) {
    return {{},
            Error("database initialization failed: configuration missing for database node \"" +
                  std::string(kSectionName) + "\"")};
  }
  Groups groups = ReadGroups(*section);
  if (groups.empty()) {
    return {{},
            Error("database configuration is empty, please set the database configuration "
                  "before using")};
  }
  auto it =
      std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
  if (it == groups.end()) {
    return {{},
            Error("database configuration node \"" + group +
                  "\" is not found, did you misspell group name \"" + group +
                  "\" or miss the database configuration?")};
  }
  std::vector<DatabaseNode> nodes;
  for (const config::Value* raw : it->second) {
    DatabaseNode node = ReadNode(*raw);
    // Runs before the type check so that the check sees the node as completed from its link.
    if (Error err = CompleteFromLink(node)) return {{}, err};
    // Only the "default" group is let through to the driver lookup, which
    // reports an unknown type in full; other groups are stopped here.
    if (group != kDefaultGroup && !IsRegistered(node.type)) {
      return {{}, Error(UnknownTypeText(node.type))};
    }
    nodes.push_back(std::move(node));
  }
  return {std::move(nodes), Error()};
}

// Draws a number below the sum of the weights and walks the masters until it falls into one's
// share. Weights 1 and 3 give shares of 100 and 300: a draw of 250 passes the first, leaving 150,
// and lands in the second. A single master is returned without a draw, whatever its weight.
Result<DatabaseNode> ChooseMaster(const std::vector<DatabaseNode>& nodes,
                                  const RandomSource& random) {
  std::vector<const DatabaseNode*> masters;
  for (const DatabaseNode& n : nodes) {
    if (!n.is_replica()) masters.push_back(&n);
  }
  if (masters.empty())
    return {{}, Error("at least one master node configuration's need to make sense")};
  if (masters.size() == 1) return {*masters.front(), Error()};

  std::vector<uint64_t> counts;
  uint64_t total = 0;
  for (const DatabaseNode* m : masters) {
    // A weight of zero or less gives no share, so such a master is not drawn while another has a
    // positive weight.
    counts.push_back(m->weight > 0 ? static_cast<uint64_t>(m->weight) * 100 : 0);
    total += counts.back();
  }
  // With no positive weight at all, every master gets the same share, which also keeps the range
  // passed to `random` above zero.
  if (total == 0) {
    counts.assign(masters.size(), 100);
    total = 100 * masters.size();
  }
  uint64_t r = random(total);
  for (size_t i = 0; i < masters.size(); ++i) {
    if (r < counts[i]) return {*masters[i], Error()};
    r -= counts[i];
  }
  // Reached only if the random source returns a number outside its range.
  return {*masters.back(), Error()};
}

// The lock is held from the lookup to the store, so threads asking for a new group at the same
// time get the same node. Failures are not stored, and the next call tries again.
Result<DatabaseNode> GetNode(const std::string& group) {
  State& st = St();
  std::lock_guard lock(st.mu);
  if (auto it = st.settled.find(group); it != st.settled.end()) return {it->second, Error()};

  config::Facility& facility = st.facility ? *st.facility : config::Facility::Instance();
  auto root = facility.Root();
  if (root.err) return {{}, root.err};
  auto nodes = GroupNodes(root.value, group);
  if (nodes.err) return {{}, nodes.err};
  auto chosen = ChooseMaster(nodes.value, st.random ? st.random : RandomSource(DefaultRandom));
  if (chosen.err) return chosen;
  st.settled[group] = chosen.value;
  return chosen;
}

// The lock covers only the copying of the pointer and is released before the facility is asked for
// its path. An error gives empty text.
std::string ConfigurationFile() {
  config::Facility* facility = nullptr;
  {
    std::lock_guard lock(St().mu);
    facility = St().facility;
  }
  Result<std::string> path =
      (facility != nullptr ? *facility : config::Facility::Instance()).FilePath();
  return path.err ? std::string() : path.value;
}

// The pointer is stored without taking ownership, so the facility must outlive its use here;
// nullptr goes back to the process-wide one. Groups already settled keep their node until
// ForgetSettledNodes() is called.
void UseFacility(config::Facility* facility) {
  std::lock_guard lock(St().mu);
  St().facility = facility;
}

// GetNode() calls the source while holding the mutex, so the source must not call back into
// functions here that take it. An empty function restores the default.
void SetRandomSource(RandomSource random) {
  std::lock_guard lock(St().mu);
  St().random = std::move(random);
}

void ForgetSettledNodes() {
  std::lock_guard lock(St().mu);
  St().settled.clear();
}

}  // namespace velmora::zovidb
