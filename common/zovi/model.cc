/*
 * Gives records fallback group and table names until they override them.
 */
#include "common/zovi/model.h"

namespace velmora::zovi {

std::string Model::GroupName() const { return "default"; }
std::string Model::TableName() const { return "this_table_should_not_exist"; }

}  // namespace velmora::zovi
