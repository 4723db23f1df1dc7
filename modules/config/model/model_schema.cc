#include "modules/config/model/model_schema.h"

namespace velmora::schema {

using zovi::Model;

const Record& External<Model>::Get() {
  // "index,priority:1" is not an index membership: its keyword is
  // "index,priority", so the two time columns stay without an index.
  static const Record r =
      Declare<Model>("Model")
          .Field(VELMORA_MEMBER(Model, ID), "primaryKey", "id")
          .Field(VELMORA_MEMBER(Model, CreateTime),
                 "column:createTime;not null;autoCreateTime:nano;index,priority:1;comment:创建时间",
                 "createTime")
          .Field(VELMORA_MEMBER(Model, UpdateTime),
                 "column:updateTime;not null;autoUpdateTime:nano;index,priority:1;comment:更新时间",
                 "updateTime")
          .Field(VELMORA_MEMBER(Model, DeletedAt), "index", "deletedAt")
          .Build();
  return r;
}

}  // namespace velmora::schema
