// The columns of the framework's base record `zovi::Model`, declared for the
// schema builder: id (serial key), createTime and updateTime (stamped on
// write, commented, not indexed) and deleted_at (indexed).
#pragma once

#include "common/zovi/model.h"
#include "platform/schema/record.h"

namespace velmora::schema {

template <>
struct External<zovi::Model> {
  static const Record& Get();
};

}  // namespace velmora::schema
