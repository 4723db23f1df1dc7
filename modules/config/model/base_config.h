// `BaseConfig`, the common base of most configuration records: the base
// record plus an enable flag and a remark.
#pragma once

#include <cstdint>
#include <string>

#include "modules/config/model/model_schema.h"

namespace velmora::model {

// Common base: never registered, never a table of its own.
struct BaseConfig : zovi::IModel {
  zovi::Model Model;
  int32_t IsEnable = 0;  // 1 enabled, 0 disabled
  std::string Remark;

  static const schema::Record& Declaration();
  std::string GroupName() const override { return "default"; }
  std::string TableName() const override { return "this_table_should_not_exist"; }
};

}  // namespace velmora::model
