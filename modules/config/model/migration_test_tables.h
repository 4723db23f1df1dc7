// What a fresh database must hold for each configuration table, as the
// PostgreSQL catalog shows it: columns in order (format_type, NOT NULL,
// pg_get_expr of the default, stored comment) and indexes (pg_indexes
// definitions).  Test data for migration_test.cc.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::model::testdata {

// Stands for the default of the expire_time columns: midnight of the day
// of migration, checked separately.
inline const std::string kMidnight = "<midnight of today>";

// One column, filled by brace initialisation in the order of the fields: {"skin", "integer", true,
// "0", ...} is a NOT NULL integer with default 0.
struct ExpectedColumn {
  std::string name;
  // PostgreSQL's long spelling as format_type prints it: character varying(100), not varchar(100).
  std::string type;
  bool not_null;
  // The expression as the server prints it back, with the cast it adds to strings, as in
  // '[]'::jsonb. No value means that the column has no default, which differs from an empty-string
  // default.
  std::optional<std::string> default_expr;
  // Compared character by character. Single quotes inside the text belong to the stored comment:
  // the tag comment:'触发天气' is stored with its quotes.
  std::optional<std::string> comment;
};

// One table of the fresh database. The order of `columns` counts, because they are compared by
// position; the order of `indexes` does not, because the comparison sorts both sides.
struct ExpectedTable {
  std::string name;
  std::vector<ExpectedColumn> columns;
  std::vector<std::string> indexes;  // indexdef, sorted by index name
};

using Cols = std::vector<ExpectedColumn>;
// Converts to either optional field, which keeps the long rows below short.
inline const std::nullopt_t none = std::nullopt;

// Joins column groups in table order, left operand first. `a` is a copy, so a chain such as
// ModelColumns(t) + PetBaseColumns() + Cols{...} leaves its operands unchanged.
inline Cols operator+(Cols a, const Cols& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The four columns that open every table here, directly or through BaseConfigColumns. The table
// name is needed for the key's sequence: config_shop gives
// nextval('config_shop_id_seq'::regclass). The two time columns are NOT NULL without a default, so
// a raw INSERT has to name them.
inline Cols ModelColumns(const std::string& table) {
  return {{"id", "bigint", true, "nextval('" + table + "_id_seq'::regclass)", none},
          {"createTime", "timestamp with time zone", true, none, "创建时间"},
          {"updateTime", "timestamp with time zone", true, none, "更新时间"},
          {"deleted_at", "timestamp with time zone", false, none, none}};
}

// Shared because config_gift_item, config_map and config_gift_pet list a `remark` of their own
// with this same comment, without using BaseConfigColumns.
inline const std::string kRemarkComment = "'性别配置备注（如：默认性别规则）'";

// Six leading columns: the four common ones, then is_enable and remark. A change here alters the
// expectation of every table built on it, the towers included.
inline Cols BaseConfigColumns(const std::string& table) {
  return ModelColumns(table) +
         Cols{{"is_enable", "integer", true, "0", "'是否启用（1:启用，0:禁用）'"},
              {"remark", "character varying(255)", false, "''::character varying", kRemarkComment}};
}

// Mirrors Event::Declaration field by field and in the same order, with int[] shown as integer[]
// and default:'' as ''::character varying. A column added there must be added here too, and it
// then applies to both config_map_node and config_map_pit.
inline Cols EventColumns() {
  return {
      {"sprites", "integer[]", false, none, "'携带精灵数组'"},
      {"start_time", "character varying(100)", false, "''::character varying", "'触发开始时间'"},
      {"end_time", "character varying(100)", false, "''::character varying", "'触发结束时间'"},
      {"weather", "integer[]", false, none, "'触发天气'"},
      {"week", "integer[]", false, none, "'触发的星期'"},
      {"first_sprites", "integer[]", false, none, "'首发精灵判断'"},
      {"must_task", "integer[]", false, none, "'必须任务'"},
      {"must_item", "integer[]", false, none, "'必须道具'"}};
}

// The columns that config_boss_melee and config_boss share. mon_id and lv are required and have no
// default, which is why the test's inserts into config_boss always give them; the jsonb lists fall
// back to [].
inline Cols PetBaseColumns() {
  return {{"mon_id", "integer", true, none, "'BOSS对应的精灵ID'"},
          {"nature", "integer", true, "0", "'BOSS属性-性格'"},
          {"effect", "jsonb", true, "'[]'::jsonb", "'BOSS特性'"},
          {"lv", "integer", true, none, "'BOSS等级（LvHpMatchUser非0时此配置无效）'"},
          {"color", "text", false, none, "'BOSS颜色'"},
          {"skin", "integer", true, "0", "'BOSS皮肤ID'"},
          {"hp", "integer", false, none, "'BOSS血量值（LvHpMatchUser非0时此配置无效）'"},
          {"prop", "jsonb", true, "'[]'::jsonb", "'BOSS属性'"},
          {"s_kill", "jsonb", true, "'[]'::jsonb", "'BOSS技能'"}};
}

// Builds the text that pg_indexes shows, which must match to the last space. Idx("idx_eid",
// "config_boss_effect", "eid") gives CREATE INDEX idx_eid ON public.config_boss_effect USING btree
// (eid). Several columns are passed as one string separated by ", ". Names go in unquoted, which
// fits lower-case names only, since PostgreSQL quotes the others.
inline std::string Idx(const std::string& name, const std::string& table,
                       const std::string& columns, bool unique = false) {
  // The conversion to std::string makes the following + a string concatenation; two plain
  // character pointers could not be added.
  return std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + name + " ON public." +
         table + " USING btree (" + columns + ")";
}

// PostgreSQL backs a primary key with a unique index called <table>_pkey, so the key appears among
// the indexes. A composite key passes its own column list, as config_map does with "id, map_id".
inline std::string PKey(const std::string& table, const std::string& columns = "id") {
  return Idx(table + "_pkey", table, columns, true);
}

// The index name depends on the table alone; `columns` replaces only the list in parentheses.
inline std::string Deleted(const std::string& table, const std::string& columns = "deleted_at") {
  return Idx("idx_" + table + "_deleted_at", table, columns);
}

// The tower tables differ only in name, which also enters the key's sequence and the index names.
// tower_level is unique within one table, so level 3 may exist in config_tower_500 and
// config_tower_600 at once but not twice in either.
inline ExpectedTable Tower(const std::string& t) {
  return {t,
          BaseConfigColumns(t) +
              Cols{{"name", "character varying(100)", false, "''::character varying", "'name'"},
                   {"tower_level", "bigint", true, "0", "'tower level'"},
                   {"boss_ids", "jsonb", false, none, "'boss ids'"}},
          {PKey(t), Deleted(t), Idx("idx_" + t + "_tower_level", t, "tower_level", true)}};
}

// Builds the complete expectation anew on each call, so a caller may alter its copy. Twenty tables
// are written out, four come from Tower and config_talk ends the list, which makes the 25 the
// tests count. The order is free: callers sort the names or search by name.
inline std::vector<ExpectedTable> AllTables() {
  std::vector<ExpectedTable> tables;
  // Has no columns beyond the two shared groups.
  tables.push_back({"config_boss_melee",
                    ModelColumns("config_boss_melee") + PetBaseColumns(),
                    {PKey("config_boss_melee"), Deleted("config_boss_melee")}});
  // idx_eid is not unique, so the same eid may be stored in several rows. The name does not
  // contain the table, and since index names are unique within a PostgreSQL schema, no other table
  // in public can use it.
  tables.push_back({"config_boss_effect",
                    ModelColumns("config_boss_effect") +
                        Cols{{"eid", "bigint", true, none, "'精灵特效Eid（XML中的Eid）'"},
                             {"args", "jsonb", false, none, "'精灵特效参数（XML中的Args）'"},
                             {"desc", "character varying(255)", false, "''::character varying",
                              "'精灵特效描述（XML中的Desc）'"}},
                    {PKey("config_boss_effect"), Deleted("config_boss_effect"),
                     Idx("idx_eid", "config_boss_effect", "eid")}});
  // Its own columns follow the shared pet columns. parentId keeps its capital letter in the
  // catalog, so SQL has to quote it. map_id joins mon_id and lv as a column without a default that
  // every row must fill.
  tables.push_back(
      {"config_boss",
       ModelColumns("config_boss") + PetBaseColumns() +
           Cols{{"map_id", "integer", true, none, "'所属地图ID'"},
                {"ordernum", "integer", true, "0", "'排序'"},
                {"parentId", "integer", true, "0", none},
                {"remark", "text", false, none, "'BOSS备注'"},
                {"is_capture", "bigint", false, "0", "'是否可捕捉'"},
                {"script", "character varying(1024)", false, "''::character varying", "'BOSS脚本'"},
                {"rule", "jsonb", false, none, "'战胜规则'"}},
       {PKey("config_boss"), Deleted("config_boss", "deleted_at, deleted_at"),
        Idx("idx_config_boss_map_id", "config_boss", "map_id")}});
  // The limit of 16 and the unique index on cdk_code are what refuse a 17-character or repeated
  // code. Both reward lists are NOT NULL with default [], so a list left out is stored as empty.
  // valid_end_time has no default and must be given.
  tables.push_back(
      {"config_gift_cdk",
       ModelColumns("config_gift_cdk") +
           Cols{{"cdk_code", "character varying(16)", true, none,
                 "'CDK编号（唯一标识，用于玩家兑换）'"},
                {"type", "bigint", true, "0", "'CDK类型:0普通奖励,1服务器冠名'"},
                {"exchange_remain_count", "bigint", true, "1",
                 "'CDK剩余可兑换次数（不能为0才允许兑换，支持查询where !=0）'"},
                {"item_reward_ids", "jsonb", true, "'[]'::jsonb",
                 "'绑定奖励物品ID数组，关联item_gift表主键'"},
                {"elf_reward_ids", "jsonb", true, "'[]'::jsonb",
                 "'绑定奖励精灵ID数组，关联config_pet_boss表主键'"},
                {"title_reward_ids", "bigint", true, "0", "'绑定奖励称号'"},
                {"bind_user_id", "bigint", true, "0", "'绑定用户ID'"},
                {"valid_end_time", "timestamp with time zone", true, none, "'CDK有效结束时间'"},
                {"remark", "character varying(512)", false, "''::character varying", "'CDK备注'"}},
       {PKey("config_gift_cdk"),
        Idx("idx_config_gift_cdk_cdk_code", "config_gift_cdk", "cdk_code", true),
        Deleted("config_gift_cdk")}});
  // The parent lists may be NULL, but output_mons and probs may not and have no default. An empty
  // array satisfies them, as the round-trip test shows with probs.
  tables.push_back(
      {"config_egg",
       BaseConfigColumns("config_egg") +
           Cols{{"male_pet_ids", "integer[]", false, none, "'雄性宠物ID列表（如：[1001,1002]）'"},
                {"female_pet_ids", "integer[]", false, none, "'雌性宠物ID列表（如：[1001,1002]）'"},
                {"output_mons", "integer[]", true, none, "'宠物类型ID'"},
                {"probs", "integer[]", true, none,
                 "'对应子代宠物类型的概率（如：[50,50]表示均等概率）'"}},
       {PKey("config_egg"), Deleted("config_egg")}});
  // args is nullable and has no default, so an absent list (NULL) and an empty one ([]) stay
  // distinguishable. rule_idx is unique, under an index name without the table's name.
  tables.push_back(
      {"config_fight_rule",
       ModelColumns("config_fight_rule") +
           Cols{{"rule_idx", "bigint", true, none, "'规则索引（300-316）'"},
                {"args", "jsonb", false, none, "'规则参数（JSON数组，对应RuleBase.args）'"},
                {"desc", "character varying(255)", false, "''::character varying", "'规则描述'"}},
       {PKey("config_fight_rule"), Deleted("config_fight_rule"),
        Idx("idx_rule_idx", "config_fight_rule", "rule_idx", true)}});
  // All eight columns of its own are required and none is unique, so the same combination of
  // materials may occur in several rows.
  tables.push_back({"config_fusion_material",
                    BaseConfigColumns("config_fusion_material") +
                        Cols{{"material1", "bigint", true, none, "'材料1ID（如400030）'"},
                             {"material2", "bigint", true, none, "'材料2ID（如400030）'"},
                             {"material3", "bigint", true, none, "'材料3ID（如400028）'"},
                             {"material4", "bigint", true, none, "'材料4ID（如400030）'"},
                             {"trait1_idx", "bigint", true, none, "'特性1索引（如1008）'"},
                             {"trait2_idx", "bigint", true, none, "'特性2索引（如1018）'"},
                             {"trait3_idx", "bigint", true, none, "'特性3索引（如1023）'"},
                             {"trait4_idx", "bigint", true, none, "'特性4索引（如1031）'"}},
                    {PKey("config_fusion_material"), Deleted("config_fusion_material")}});
  // Of its own columns only sub_pet_ids and is_default can be left out of an INSERT: the first
  // becomes NULL, the second 0.
  tables.push_back(
      {"config_fusion_pet",
       BaseConfigColumns("config_fusion_pet") +
           Cols{{"main_pet_id", "integer", true, none, "'主宠物ID（如：墨奇）'"},
                {"sub_pet_ids", "integer[]", false, none, "'副宠物IDs（如：1,2,3）'"},
                {"probability", "integer", true, none, "'融合成功率（百分比，如80代表80%）'"},
                {"result_pet_id", "integer", true, none, "'融合结果宠物ID（如：岚果、朔涅）'"},
                {"is_default", "integer", true, "0",
                 "'是否默认配方（1:默认配方，0:非默认；所有配方不匹配时随机选默认配方）'"}},
       {PKey("config_fusion_pet"), Deleted("config_fusion_pet")}});
  // The comments of item_min_count and item_max_count are stored without surrounding quotes,
  // unlike their neighbours; adding quotes here would make the comparison fail.
  tables.push_back({"config_gift_item",
                    ModelColumns("config_gift_item") +
                        Cols{{"item_id", "bigint", true, "0", "'物品ID，关联物品配置表主键'"},
                             {"is_egg", "bigint", true, "0", "'是否蛋'"},
                             {"item_min_count", "bigint", true, none, "单次采集最小产出数量"},
                             {"item_max_count", "bigint", true, none, "单次采集最大产出数量"},
                             {"remark", "character varying(255)", false, "''::character varying",
                              kRemarkComment}},
                    {PKey("config_gift_item"), Deleted("config_gift_item")}});
  // With the key on (id, map_id) and id taken from a sequence, two rows may carry the same map_id.
  // There is no separate index on map_id.
  tables.push_back(
      {"config_map",
       ModelColumns("config_map") +
           Cols{{"map_id", "bigint", true, none, "'地图唯一ID（主键）'"},
                {"weather_type", "integer[]", false, none, "'天气类型（ 0 晴天,1-雨天，2-雪天）'"},
                {"is_time_space", "bigint", false, "0", "'是否超时空'"},
                {"drop_item_ids", "integer[]", false, none, "'掉落物IDs'"},
                {"remark", "character varying(255)", false, "''::character varying",
                 kRemarkComment}},
       {PKey("config_map", "id, map_id"), Deleted("config_map")}});
  // scale holds up to 9999.99. Its default expression is printed as 1, while a stored row reads
  // 1.00. cloths is text here although the struct holds a list of numbers. Only map_id lacks a
  // default among the NOT NULL columns added here.
  tables.push_back(
      {"config_map_model",
       ModelColumns("config_map_model") +
           Cols{{"map_id", "integer", true, none, "'所属地图ID'"},
                {"model_id", "bigint", true, "0", "'模型ID(NPCID或精灵ID)'"},
                {"model_type", "integer", false, "0", "'模型类型(0:精灵,1:NPC)'"},
                {"model_name", "character varying(100)", false, "''::character varying",
                 "'模型名称'"},
                {"head_talk", "character varying(255)", false, "''::character varying",
                 "'头顶对话框内容'"},
                {"pos", "character varying(255)", false, "''::character varying", "'位置'"},
                {"hp", "integer", false, "0", "'血量'"},
                {"scale", "numeric(6,2)", false, "1", "'缩放倍数'"},
                {"direction", "integer", false, "2", "'方向(0-7)'"},
                {"trigger_plot_id", "bigint", false, "0", "'触发剧情ID（0表示无剧情）'"},
                {"cloths", "character varying(255)", false, "''::character varying", "'服装'"},
                {"shinyid", "integer", false, "0", "'是否发光'"}},
       {PKey("config_map_model"), Deleted("config_map_model"),
        Idx("idx_config_map_model_map_id", "config_map_model", "map_id")}});
  // 23 columns: six from BaseConfigColumns, eight trigger columns and nine of its own. boss_ids is
  // jsonb, while the lists among the trigger columns are integer[], so the two kinds print
  // differently: [1] against {1}.
  tables.push_back(
      {"config_map_node",
       BaseConfigColumns("config_map_node") + EventColumns() +
           Cols{{"map_id", "integer", true, none, "'所属地图ID'"},
                {"node_id", "bigint", true, "0", "'节点ID'"},
                {"node_name", "character varying(100)", false, "''::character varying",
                 "'节点名称'"},
                {"win_bonus_id", "bigint", false, "0", "'胜利奖励ID'"},
                {"fail_bonus_id", "bigint", false, "0", "'失败奖励ID'"},
                {"is_broadcast", "integer", false, "0", "'广播模型ID(0表示不广播)'"},
                {"is_group_boss", "integer", false, "0", "'是否为组队Boss(0否1是)'"},
                {"trigger_plot_id", "bigint", false, "0", "'触发剧情ID（0表示无剧情）'"},
                {"boss_ids", "jsonb", false, none, "'塔层BOSS ID列表'"}},
       {PKey("config_map_node"), Deleted("config_map_node"),
        Idx("idx_config_map_node_map_id", "config_map_node", "map_id")}});
  // 21 columns: six, eight and seven of its own, in the order of MapPit::Declaration. The plain
  // `index` tag on map_id there yields the name idx_config_map_pit_map_id, made of table and
  // column. An INSERT that omits the levels gets 1 for both.
  tables.push_back({"config_map_pit",
                    BaseConfigColumns("config_map_pit") + EventColumns() +
                        Cols{{"map_id", "integer", true, none, "'所属地图ID'"},
                             {"refresh_id", "integer[]", false, none, "'精灵ID列表'"},
                             {"pos", "integer[]", false, none, "'坑位位置'"},
                             {"min_level", "bigint", true, "1", "'最小等级'"},
                             {"max_level", "bigint", true, "1", "'最大等级'"},
                             {"drop_item_ids", "integer[]", false, none, "'掉落物IDs'"},
                             {"is_capture", "bigint", false, "0", "'是否可捕捉'"}},
                    {PKey("config_map_pit"), Deleted("config_map_pit"),
                     Idx("idx_config_map_pit_map_id", "config_map_pit", "map_id")}});
  // Resembles the shared pet columns but cannot reuse them: effect is a required integer here, not
  // a jsonb list with a default, and dv stands between mon_id and nature.
  tables.push_back(
      {"config_gift_pet",
       ModelColumns("config_gift_pet") +
           Cols{{"mon_id", "integer", true, none, "'BOSS对应的精灵ID'"},
                {"dv", "integer", true, "0", "'成长值'"},
                {"nature", "integer", true, "0", "'BOSS属性-性格'"},
                {"effect", "integer", true, none, "'BOSS特性'"},
                {"lv", "integer", true, none, "'BOSS等级（LvHpMatchUser非0时此配置无效）'"},
                {"is_egg", "bigint", true, "0", "'是否蛋'"},
                {"remark", "character varying(255)", false, "''::character varying",
                 kRemarkComment}},
       {PKey("config_gift_pet"), Deleted("config_gift_pet")}});
  // online_id is nullable under a unique index. PostgreSQL treats NULLs as distinct there, so many
  // rows may lack a number while a second 0 is refused. The expire_time default is a fixed date
  // and not an expression, so it has to be set again when a migration runs on a later day.
  tables.push_back(
      {"server_list",
       ModelColumns("server_list") +
           Cols{{"online_id", "bigint", false, none, "'在线ID'"},
                {"name", "text", false, none, "'服务器名称'"},
                {"ip", "text", false, none, "'服务器IP'"},
                {"port", "bigint", false, none, "'端口号，通常是小整数'"},
                {"is_open", "smallint", true, "0", "'是否开启'"},
                {"login_addr", "text", false, none, "'登录地址'"},
                {"account", "text", false, none, "'账号'"},
                {"password", "text", false, none, "'密码'"},
                {"can_port", "jsonb", false, none, "'可连接端口'"},
                {"is_vip", "bigint", true, "0", "'是否为VIP服务器'"},
                {"is_debug", "smallint", false, "0", "'是否为调试模式'"},
                {"owner", "bigint", false, none, "'服务器属主'"},
                {"desc", "text", false, none, "'服务器描述'"},
                {"old_screen", "text", false, none, "'服务器screen参数'"},
                {"expire_time", "timestamp with time zone", false, kMidnight, "'到期时间'"},
                {"isonline", "smallint", false, "0", "'是否在线'"}},
       {PKey("server_list"), Deleted("server_list"),
        Idx("idx_server_list_online_id", "server_list", "online_id", true)}});
  // Follows the same two rules as server_list: rows without a server_id never collide, and the
  // default of expire_time moves with the day of migration.
  tables.push_back(
      {"server_show",
       ModelColumns("server_show") +
           Cols{{"server_id", "bigint", false, none, "'服务器ID'"},
                {"name", "text", false, none, "'服务器展示名'"},
                {"owner", "bigint", false, none, "'服务器属主'"},
                {"expire_time", "timestamp with time zone", false, kMidnight, "'展示到期时间'"}},
       {PKey("server_show"), Deleted("server_show"),
        Idx("idx_server_show_server_id", "server_show", "server_id", true)}});
  // color is the only column added here that is required without a default; the rest can be left
  // out. It holds a whole object as jsonb, while bind_elf_ids holds a list.
  tables.push_back(
      {"config_shiny",
       BaseConfigColumns("config_shiny") +
           Cols{
               {"color", "jsonb", true, none, "'炫彩皮肤颜色（唯一标识每条配置）'"},
               {"author", "character varying(64)", true, "''::character varying",
                "'炫彩皮肤配置作者（创建人/配置者名称）'"},
               {"refresh_count", "bigint", true, "0", "'累计刷新次数（炫彩皮肤外观刷新次数统计）'"},
               {"usage_count", "bigint", true, "0", "'累计使用次数（炫彩皮肤使用次数统计）'"},
               {"bind_elf_ids", "jsonb", true, "'[]'::jsonb",
                "'绑定精灵ID数组，关联config_pet_boss表主键，空数组表示未绑定具体精灵'"},
               {"elf_probability", "bigint", true, "0", "'野生精灵概率（0-10000）'"},
               {"vote_count", "bigint", true, "0", "'投票次数'"}},
       {PKey("config_shiny"), Deleted("config_shiny")}});
  // jindou_price has to stay last: the test that alters an existing config_shop erases the final
  // entry and appends the column again behind `extra`.
  tables.push_back({"config_shop",
                    BaseConfigColumns("config_shop") +
                        Cols{{"product_type", "bigint", true, "0", "'商品类型'"},
                             {"product_id", "bigint", true, none, "'商品ID'"},
                             {"tovidou_price", "integer", true, "0", "'澄曜豆价格'"},
                             {"jindou_price", "integer", true, "0", "'金豆价格'"}},
                    {PKey("config_shop"), Deleted("config_shop"),
                     Idx("idx_config_shop_product_id", "config_shop", "product_id", true)}});
  // Two separate unique rules apply: one row per cdk_id, and one row per pair of sign_type and
  // stage_days. Both halves of the pair default to 1, so only one row can rely on the defaults.
  tables.push_back(
      {"config_sign_in",
       BaseConfigColumns("config_sign_in") +
           Cols{{"sign_type", "bigint", true, "1", "'签到类别（1-累计 2-连续）'"},
                {"stage_days", "bigint", true, "1", "'签到阶段天数（0/1/3/7/14/30）'"},
                {"cdk_id", "bigint", true, none, "'绑定的CDK配置ID'"}},
       {PKey("config_sign_in"), Idx("idx_config_sign_in_cdk_id", "config_sign_in", "cdk_id", true),
        Deleted("config_sign_in"),
        Idx("idx_sign_type_stage", "config_sign_in", "sign_type, stage_days", true)}});
  // task_id has no index and may repeat. elf_reward_ids is a single bigint here, though the column
  // of the same name in config_gift_cdk is a jsonb list, so definitions cannot be copied between
  // the two by name.
  tables.push_back(
      {"config_task",
       BaseConfigColumns("config_task") +
           Cols{{"task_id", "bigint", true, none, "'任务唯一ID'"},
                {"out_state", "bigint", true, "0", "'任务分支'"},
                {"parent_task_id", "bigint", true, "0", "'父级任务ID'"},
                {"task_type", "bigint", true, "0", "'任务类型'"},
                {"is_acceptable", "bigint", true, "1", "'是否可以被接受'"},
                {"item_reward_ids", "jsonb", true, "'[]'::jsonb",
                 "'绑定奖励物品ID数组，关联item_gift表主键'"},
                {"elf_reward_ids", "bigint", true, "0", "'绑定奖励精灵ID，关联elf_gift表主键'"},
                {"reward_pet_id", "bigint", true, "0",
                 "'宠物相关奖励生效的目标精灵ID，0表示不对已有精灵发放'"},
                {"train_skill_ids", "jsonb", true, "'[]'::jsonb", "'任务奖励的特训技能ID数组'"},
                {"skin_ids", "jsonb", true, "'[]'::jsonb", "'任务奖励的皮肤ID数组'"},
                {"title_reward_ids", "bigint", true, "0", "'绑定奖励称号'"}},
       {PKey("config_task"), Deleted("config_task")}});
  // A further tower with the same layout needs only its name in this list, besides its
  // registration.
  for (const char* t :
       {"config_tower_1", "config_tower_110", "config_tower_500", "config_tower_600"})
    tables.push_back(Tower(t));
  // The three index names begin with idx_mineral_collection_config_ and not with the table's name,
  // and they are compared exactly like that. item_ids can sit in a btree index because PostgreSQL
  // defines an ordering for jsonb; such an index compares whole values, not single elements.
  tables.push_back({"config_talk",
                    BaseConfigColumns("config_talk") +
                        Cols{{"map_id", "bigint", true, none, "矿产所在地图ID"},
                             {"limit", "bigint", false, "0", "限制数量"},
                             {"type", "bigint", true, none, "类型"},
                             {"daily_collect_count", "bigint", true, none, "可采集次数"},
                             {"item_ids", "jsonb", false, none, "物品编号（对应道具系统ID）"}},
                    {PKey("config_talk"), Deleted("config_talk"),
                     Idx("idx_mineral_collection_config_item_id", "config_talk", "item_ids"),
                     Idx("idx_mineral_collection_config_map_id", "config_talk", "map_id"),
                     Idx("idx_mineral_collection_config_type", "config_talk", "type")}});
  return tables;
}

}  // namespace velmora::model::testdata
