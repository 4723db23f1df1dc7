// Finding a group's node in the `database` configuration section.
//
// The section is the top-level member "database", or else the first one
// whose name matches it loosely ("Database").  Inside it, a member whose
// value is a section is a group of one node; a member whose value is a list
// is a group of its section items.  Node keys written directly under
// `database` with a `link` or `host` form the group "default" (short form;
// a member named "default" takes precedence).
//
// Of a group's nodes, those with role "slave" are replicas and never used;
// of the masters one is chosen at random by weight (weight x 100 each; all
// zero means equal shares; a negative weight counts as 0).  The choice is
// settled once per group for the life of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/utils/error.h"
#include "common/zovi/zovidb/node.h"
#include "platform/config/facility.h"
#include "platform/config/known_keys.h"
#include "platform/config/value.h"

namespace velmora::zovidb {

// Returns a number in [0, n).  Tests inject a seeded one.
using RandomSource = std::function<uint64_t(uint64_t n)>;

// The names of the groups in `root`'s database section, in file order
// (the short form as "default"); empty when there is no such section.
std::vector<std::string> GroupNames(const config::Value& root);

// The group's nodes from the whole configuration tree `root`, each
// completed from its link; errors carry the exact cause texts.
Result<std::vector<DatabaseNode>> GroupNodes(const config::Value& root, const std::string& group);

// The master to use among `nodes`; an error when there is none.
Result<DatabaseNode> ChooseMaster(const std::vector<DatabaseNode>& nodes,
                                  const RandomSource& random);

// The settled node of `group`, reading the configuration on first request.
Result<DatabaseNode> GetNode(const std::string& group);

// The path of the configuration file the nodes are read from; empty when
// there is none.
std::string ConfigurationFile();

// The declaration of the `database` section, read from the file only.
const config::KnownKey& DatabaseSectionKey();

// Test hooks: the facility read (null: the process-wide one), the random
// source (empty: a generator seeded at first use), and forgetting every
// settled choice.
void UseFacility(config::Facility* facility);
void SetRandomSource(RandomSource random);
void ForgetSettledNodes();

}  // namespace velmora::zovidb
