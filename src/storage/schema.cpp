/*
 * Holds the SQL that creates the tables and indexes, plus a description of each listed table and
 * column in the shape of a schema_docs row. One constant list feeds two functions: creation_batch
 * hands it out whole, to be run in order, and create_table_statement picks a single table's text
 * from it. Three more definitions stand outside that list, two of them variants of listed tables
 * and one for schema_docs itself. IF NOT EXISTS lets the statements run again on an existing
 * database, but it also means that editing a column here does not alter a table that is already
 * there. All of it is static constant data, so the returned views stay valid for the whole run.
 */
#include "storage/schema.h"

#include <array>

namespace db::schema {
namespace {

// Every column line ends with a comment; SQLite keeps it in the stored definition.

constexpr std::string_view create_analysis_tasks = R"sql(
CREATE TABLE IF NOT EXISTS analysis_tasks (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 任务主键,自增
    input_dir TEXT NOT NULL, -- 输入目录(待分析站点文件路径)
    site_url TEXT NOT NULL DEFAULT '', -- 站点URL
    total_score REAL NOT NULL DEFAULT 0, -- 综合SEO评分(0-100)
    page_count INTEGER NOT NULL DEFAULT 0, -- 分析的页面总数
    status TEXT NOT NULL DEFAULT 'completed', -- 任务状态: running/completed/failed
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')) -- 创建时间(本地时间)
);)sql";

// Title and description columns may be NULL, so readers must handle a missing value there. The
// counts and flags are NOT NULL with default 0, which means a figure left out of an insert cannot
// be told from a measured zero. Deleting the analysis task removes its pages, provided foreign
// keys are enabled on the connection.
constexpr std::string_view create_page_analysis = R"sql(
CREATE TABLE IF NOT EXISTS page_analysis (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 记录主键,自增
    task_id INTEGER NOT NULL, -- 关联分析任务ID FK->analysis_tasks
    page_path TEXT NOT NULL, -- 页面相对路径
    page_title TEXT, -- 页面标题(title标签内容)
    score REAL NOT NULL DEFAULT 0, -- 本页SEO评分(0-100)
    title_length INTEGER, -- 标题字符数
    title_quality TEXT, -- 标题质量: 优/良/差
    meta_desc TEXT, -- Meta Description内容
    meta_desc_length INTEGER, -- Meta Description字符数
    meta_desc_quality TEXT, -- Meta Description质量: 优/良/差
    h1_count INTEGER NOT NULL DEFAULT 0, -- H1标签数量
    h2_count INTEGER NOT NULL DEFAULT 0, -- H2标签数量
    img_total INTEGER NOT NULL DEFAULT 0, -- 图片总数
    img_no_alt INTEGER NOT NULL DEFAULT 0, -- 缺少alt属性的图片数
    has_viewport INTEGER NOT NULL DEFAULT 0, -- 是否有viewport(0/1)
    has_structured_data INTEGER NOT NULL DEFAULT 0, -- 是否有JSON-LD结构化数据(0/1)
    word_count INTEGER NOT NULL DEFAULT 0, -- 正文文字数
    internal_links INTEGER NOT NULL DEFAULT 0, -- 内部链接数
    external_links INTEGER NOT NULL DEFAULT 0, -- 外部链接数
    issues_json TEXT, -- SEO问题列表(JSON数组)
    suggestions_json TEXT, -- 优化建议列表(JSON数组)
    FOREIGN KEY (task_id) REFERENCES analysis_tasks(id) ON DELETE CASCADE
);)sql";

// No uniqueness covers task, page and keyword together, so inserting the same keyword twice for a
// page stores two rows, and the writer has to add up frequencies beforehand. Density is a
// percentage: 2.5 means 2.5 percent, not 0.025 as a fraction.
constexpr std::string_view create_keyword_analysis = R"sql(
CREATE TABLE IF NOT EXISTS keyword_analysis (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 记录主键,自增
    task_id INTEGER NOT NULL, -- 关联分析任务ID FK->analysis_tasks
    page_path TEXT NOT NULL, -- 所属页面路径
    keyword TEXT NOT NULL, -- 关键词文本
    frequency INTEGER NOT NULL DEFAULT 0, -- 出现频次
    density REAL NOT NULL DEFAULT 0, -- 关键词密度(百分比)
    in_title INTEGER NOT NULL DEFAULT 0, -- 是否在title中(0/1)
    in_h1 INTEGER NOT NULL DEFAULT 0, -- 是否在H1中(0/1)
    in_meta_desc INTEGER NOT NULL DEFAULT 0, -- 是否在meta description中(0/1)
    FOREIGN KEY (task_id) REFERENCES analysis_tasks(id) ON DELETE CASCADE
);)sql";

// Similarity may be NULL, which keeps "not known" apart from a real 0. The has_ columns are
// integers because SQLite has no boolean type, and no CHECK limits them to 0 and 1, so writers
// must keep to those values.
constexpr std::string_view create_competitor_analysis = R"sql(
CREATE TABLE IF NOT EXISTS competitor_analysis (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 记录主键,自增
    task_id INTEGER NOT NULL, -- 关联分析任务ID FK->analysis_tasks
    competitor_url TEXT NOT NULL, -- 竞品网址/域名
    similarity REAL, -- 与本网站相似度(0-100%)
    title TEXT, -- 竞品页面标题
    has_webp INTEGER NOT NULL DEFAULT 0, -- 是否使用WebP格式(0/1)
    has_alt INTEGER NOT NULL DEFAULT 0, -- 图片是否有alt(0/1)
    has_structured_data INTEGER NOT NULL DEFAULT 0, -- 是否有结构化数据(0/1)
    load_speed TEXT, -- 加载速度: 快/中/慢
    summary TEXT, -- SEO特征摘要
    FOREIGN KEY (task_id) REFERENCES analysis_tasks(id) ON DELETE CASCADE
);)sql";

// A suggestion for the whole site has no page_path. Where a path is given it is plain text, not a
// reference to a page_analysis row, so only the writer keeps the two spellings alike. A new row
// starts as pending unless the insert says otherwise.
constexpr std::string_view create_optimization_suggestions = R"sql(
CREATE TABLE IF NOT EXISTS optimization_suggestions (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 记录主键,自增
    task_id INTEGER NOT NULL, -- 关联分析任务ID FK->analysis_tasks
    priority TEXT NOT NULL, -- 优先级: 高/中/低
    category TEXT NOT NULL, -- 分类: meta/heading/image/link/performance
    suggestion TEXT NOT NULL, -- 优化建议内容
    page_path TEXT, -- 关联页面路径(空=全局建议)
    status TEXT NOT NULL DEFAULT 'pending', -- 处理状态: pending/applied/ignored
    FOREIGN KEY (task_id) REFERENCES analysis_tasks(id) ON DELETE CASCADE
);)sql";

// A second insert of the same keyword fails unless the statement handles the conflict. The
// comparison is case-sensitive, so "SEO" and "seo" are two rows. The table has no task_id and so
// outlives any analysis task. Its numeric columns have a default but no NOT NULL: leaving one out
// stores 0, while an explicit NULL is stored as NULL.
constexpr std::string_view create_promo_keywords = R"sql(
CREATE TABLE IF NOT EXISTS promo_keywords (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 记录主键,自增
    keyword TEXT NOT NULL UNIQUE, -- 关键词文本(唯一约束)
    competition_level TEXT, -- 竞争级别: high/medium/low
    competition_pages INTEGER DEFAULT 0, -- 竞争页面数量
    competition_text TEXT, -- 竞争情况描述
    search_volume_range TEXT, -- 搜索量范围(如1K-10K)
    search_volume_star INTEGER DEFAULT 0, -- 搜索量星级(0-5)
    overall_score REAL DEFAULT 0, -- 综合评分(0-10)
    longtail_json TEXT, -- 长尾词建议(JSON数组)
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')) -- 创建时间
);)sql";

// The primary key is what the ON CONFLICT(key) clause in set_config refers to; without a unique
// constraint on key SQLite would reject that statement. Values are stored as text, so numbers and
// flags have to be converted by whoever reads them.
constexpr std::string_view create_app_config = R"sql(
CREATE TABLE IF NOT EXISTS app_config (
    key TEXT PRIMARY KEY, -- 配置键(主键),如: config.image_quality / api_token
    value TEXT NOT NULL -- 配置值
);)sql";

// Task data sources do not refer to these rows: opt_task_dataori stores its own name and URLs, so
// changing or deleting an entry here leaves the tasks as they are.
constexpr std::string_view create_all_dataori_info = R"sql(
CREATE TABLE IF NOT EXISTS all_dataori_info (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 数据源主键,自增
    name TEXT NOT NULL, -- 数据源名称
    site TEXT NOT NULL DEFAULT '', -- 平台官网地址
    login_url TEXT NOT NULL DEFAULT '', -- 登录页面URL
    pub_url TEXT NOT NULL DEFAULT '', -- 发帖页面URL
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')) -- 创建时间
);)sql";

// Only the title and figures about the content are kept, not its body, so word_count cannot be
// recomputed from this table. Deleting a row takes its publish_records along through their foreign
// key.
constexpr std::string_view create_publish_contents = R"sql(
CREATE TABLE IF NOT EXISTS publish_contents (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 内容主键,自增
    title TEXT NOT NULL, -- 内容标题
    category TEXT NOT NULL DEFAULT '', -- 内容分类
    word_count INTEGER NOT NULL DEFAULT 0, -- 正文字数
    summary TEXT NOT NULL DEFAULT '', -- 内容摘要
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')) -- 创建时间
);)sql";

// publish_time has no default and stays NULL until a statement sets it, so inserting a record does
// not by itself claim a publication time. The platform is stored by name, with no table behind it
// to check the spelling.
constexpr std::string_view create_publish_records = R"sql(
CREATE TABLE IF NOT EXISTS publish_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 记录主键,自增
    content_id INTEGER NOT NULL, -- 关联内容ID FK->publish_contents
    platform_name TEXT NOT NULL, -- 发布平台名
    account TEXT NOT NULL DEFAULT '', -- 使用的发布账号
    status TEXT NOT NULL DEFAULT 'pending', -- 发布状态: pending/success/failed
    publish_time TEXT, -- 实际发布时间
    FOREIGN KEY (content_id) REFERENCES publish_contents(id) ON DELETE CASCADE
);)sql";

// The step range in the comment is not enforced, and update_opt_task stores whatever step it is
// given. insert_opt_task does not set total_steps, so its rows get 7. created_at is text of the
// form YYYY-MM-DD HH:MM:SS, which sorts by time when compared as text; list_opt_tasks depends on
// that. AUTOINCREMENT keeps the id of a deleted task from being given to a later one.
constexpr std::string_view create_opt_tasks = R"sql(
CREATE TABLE IF NOT EXISTS opt_tasks (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 任务主键,自增
    name TEXT NOT NULL, -- 优化任务名称
    site_url TEXT NOT NULL DEFAULT '', -- 目标网站地址(如 www.example.com)
    step INTEGER NOT NULL DEFAULT 1, -- 当前流程步骤(1-7)
    total_steps INTEGER NOT NULL DEFAULT 7, -- 总步骤数(固定7)
    summary TEXT NOT NULL DEFAULT '', -- 优化关键词(逗号分隔)
    ai_client TEXT NOT NULL DEFAULT '', -- 选择的AI客户端名称(步骤2选择后写入)
    status TEXT NOT NULL DEFAULT 'in_progress', -- 状态: in_progress/completed
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')) -- 创建时间
);)sql";

// The same source may appear several times in one task, for instance once per keyword, as nothing
// here is unique but the id. login_url has a default because insert_task_data_source does not
// supply it.
constexpr std::string_view create_opt_task_dataori = R"sql(
CREATE TABLE IF NOT EXISTS opt_task_dataori (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 记录主键,自增
    task_id INTEGER NOT NULL, -- 关联优化任务ID FK->opt_tasks
    name TEXT NOT NULL, -- 数据源名称(网站名)
    url TEXT NOT NULL DEFAULT '', -- 数据源URL
    keyword TEXT NOT NULL DEFAULT '', -- 通过哪个关键词发现此数据源
    login_url TEXT NOT NULL DEFAULT '', -- 登录页面URL(步骤4获取后填入)
    FOREIGN KEY (task_id) REFERENCES opt_tasks(id) ON DELETE CASCADE
);)sql";

// Only task_id carries a constraint. data_source_id is a plain integer, so removing a data source
// neither fails nor touches the rows that mention it. The article is stored before and after
// rewriting in separate columns, so the second text does not replace the first. The updated_at
// default applies on insert only; with no trigger, each UPDATE has to set it.
constexpr std::string_view create_develop_task = R"sql(
CREATE TABLE IF NOT EXISTS develop_task (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 记录主键,自增
    task_id INTEGER NOT NULL, -- 关联优化任务ID FK->opt_tasks
    data_source_id INTEGER NOT NULL, -- 关联数据源ID FK->opt_task_dataori
    keyword TEXT NOT NULL DEFAULT '', -- 来源关键词
    inspiration TEXT NOT NULL DEFAULT '', -- AI返回的灵感内容
    article_title TEXT NOT NULL DEFAULT '', -- 生成的文章标题
    article_content TEXT NOT NULL DEFAULT '', -- 生成的文章正文(HTML格式)
    deai_content TEXT NOT NULL DEFAULT '', -- 去AI味后的文章正文(HTML格式)
    status TEXT NOT NULL DEFAULT 'inspiration', -- 状态: inspiration/written/deai/published
    publish_result TEXT NOT NULL DEFAULT '', -- 发布结果JSON(各平台发布状态)
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), -- 创建时间
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), -- 更新时间
    FOREIGN KEY (task_id) REFERENCES opt_tasks(id) ON DELETE CASCADE
);)sql";

// task_id has no foreign key, so deleting an opt_tasks row leaves its regression rows behind, and
// they need their own delete. Since task ids are not reused, such rows never attach to a newer
// task. Status starts at 0 and the mark functions in the repositories write 1, 2 or 3. This form
// has no batch_id column; create_regression_task_with_batch_id does.
constexpr std::string_view create_regression_task = R"sql(
CREATE TABLE IF NOT EXISTS regression_task (
    id INTEGER PRIMARY KEY AUTOINCREMENT, -- 记录主键,自增
    task_id INTEGER NOT NULL DEFAULT 0, -- 关联优化任务ID FK->opt_tasks
    stage INTEGER NOT NULL DEFAULT 0, -- 检测阶段(1-4)
    stage_type TEXT NOT NULL DEFAULT '', -- 阶段类型: web_complete_01~04
    status INTEGER NOT NULL DEFAULT 0, -- 状态: 0=待检测,1=检测中,2=已完成,3=失败
    result TEXT NOT NULL DEFAULT '', -- 检测结果JSON(content数组)
    error_msg TEXT NOT NULL DEFAULT '', -- 错误信息
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')), -- 创建时间
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime')) -- 更新时间
);)sql";

// Tables come before indexes because CREATE INDEX fails when its table does not exist. Parents
// also precede the tables that reference them, though SQLite would accept either order. The size
// is 14 tables plus 5 indexes, 19 in all: too small a number does not compile, while too large a
// one silently adds empty statements at the end.
constexpr std::array<std::string_view, 19> batch{
    create_analysis_tasks,
    create_page_analysis,
    create_keyword_analysis,
    create_competitor_analysis,
    create_optimization_suggestions,
    create_promo_keywords,
    create_app_config,
    create_all_dataori_info,
    create_publish_contents,
    create_publish_records,
    create_opt_tasks,
    create_opt_task_dataori,
    create_develop_task,
    create_regression_task,
    "CREATE INDEX IF NOT EXISTS idx_page_task ON page_analysis(task_id)",
    "CREATE INDEX IF NOT EXISTS idx_keyword_task ON keyword_analysis(task_id)",
    "CREATE INDEX IF NOT EXISTS idx_competitor_task ON competitor_analysis(task_id)",
    "CREATE INDEX IF NOT EXISTS idx_suggestion_task ON optimization_suggestions(task_id)",
    "CREATE INDEX IF NOT EXISTS idx_regression_task ON regression_task(task_id)",
};

// An empty column name marks the entry that describes the table itself. The total is 14 such
// entries plus 120 columns, 134 in all; a larger size would append blank entries. The column texts
// repeat the comments in the statements above, so a change there belongs here too. Each pair of
// table and column must occur once, since that pair is the primary key of schema_docs.
constexpr std::array<SchemaDocEntry, 134> doc_entries{{
    {"analysis_tasks", "", "SEO站点分析的顶层任务记录"},
    {"analysis_tasks", "id", "任务主键,自增"},
    {"analysis_tasks", "input_dir", "输入目录(待分析站点文件路径)"},
    {"analysis_tasks", "site_url", "站点URL"},
    {"analysis_tasks", "total_score", "综合SEO评分(0-100)"},
    {"analysis_tasks", "page_count", "分析的页面总数"},
    {"analysis_tasks", "status", "任务状态: running/completed/failed"},
    {"analysis_tasks", "created_at", "创建时间(本地时间)"},
    {"page_analysis", "", "HTML页面SEO分析详情,外键关联 analysis_tasks(id) CASCADE"},
    {"page_analysis", "id", "记录主键,自增"},
    {"page_analysis", "task_id", "关联分析任务ID FK->analysis_tasks"},
    {"page_analysis", "page_path", "页面相对路径"},
    {"page_analysis", "page_title", "页面标题(title标签内容)"},
    {"page_analysis", "score", "本页SEO评分(0-100)"},
    {"page_analysis", "title_length", "标题字符数"},
    {"page_analysis", "title_quality", "标题质量: 优/良/差"},
    {"page_analysis", "meta_desc", "Meta Description内容"},
    {"page_analysis", "meta_desc_length", "Meta Description字符数"},
    {"page_analysis", "meta_desc_quality", "Meta Description质量: 优/良/差"},
    {"page_analysis", "h1_count", "H1标签数量"},
    {"page_analysis", "h2_count", "H2标签数量"},
    {"page_analysis", "img_total", "图片总数"},
    {"page_analysis", "img_no_alt", "缺少alt属性的图片数"},
    {"page_analysis", "has_viewport", "是否有viewport(0/1)"},
    {"page_analysis", "has_structured_data", "是否有JSON-LD结构化数据(0/1)"},
    {"page_analysis", "word_count", "正文文字数"},
    {"page_analysis", "internal_links", "内部链接数"},
    {"page_analysis", "external_links", "外部链接数"},
    {"page_analysis", "issues_json", "SEO问题列表(JSON数组)"},
    {"page_analysis", "suggestions_json", "优化建议列表(JSON数组)"},
    {"keyword_analysis", "", "页面关键词提取与密度分析,外键关联 analysis_tasks(id) CASCADE"},
    {"keyword_analysis", "id", "记录主键,自增"},
    {"keyword_analysis", "task_id", "关联分析任务ID FK->analysis_tasks"},
    {"keyword_analysis", "page_path", "所属页面路径"},
    {"keyword_analysis", "keyword", "关键词文本"},
    {"keyword_analysis", "frequency", "出现频次"},
    {"keyword_analysis", "density", "关键词密度(百分比)"},
    {"keyword_analysis", "in_title", "是否在title中(0/1)"},
    {"keyword_analysis", "in_h1", "是否在H1中(0/1)"},
    {"keyword_analysis", "in_meta_desc", "是否在meta description中(0/1)"},
    {"competitor_analysis", "", "竞品SEO特性对比分析,外键关联 analysis_tasks(id) CASCADE"},
    {"competitor_analysis", "id", "记录主键,自增"},
    {"competitor_analysis", "task_id", "关联分析任务ID FK->analysis_tasks"},
    {"competitor_analysis", "competitor_url", "竞品网址/域名"},
    {"competitor_analysis", "similarity", "与本网站相似度(0-100%)"},
    {"competitor_analysis", "title", "竞品页面标题"},
    {"competitor_analysis", "has_webp", "是否使用WebP格式(0/1)"},
    {"competitor_analysis", "has_alt", "图片是否有alt(0/1)"},
    {"competitor_analysis", "has_structured_data", "是否有结构化数据(0/1)"},
    {"competitor_analysis", "load_speed", "加载速度: 快/中/慢"},
    {"competitor_analysis", "summary", "SEO特征摘要"},
    {"optimization_suggestions", "",
     "SEO优化建议,按优先级分类,外键关联 analysis_tasks(id) CASCADE"},
    {"optimization_suggestions", "id", "记录主键,自增"},
    {"optimization_suggestions", "task_id", "关联分析任务ID FK->analysis_tasks"},
    {"optimization_suggestions", "priority", "优先级: 高/中/低"},
    {"optimization_suggestions", "category", "分类: meta/heading/image/link/performance"},
    {"optimization_suggestions", "suggestion", "优化建议内容"},
    {"optimization_suggestions", "page_path", "关联页面路径(空=全局建议)"},
    {"optimization_suggestions", "status", "处理状态: pending/applied/ignored"},
    {"promo_keywords", "", "宣传关键词分析结果(GEO增强用)"},
    {"promo_keywords", "id", "记录主键,自增"},
    {"promo_keywords", "keyword", "关键词文本(唯一约束)"},
    {"promo_keywords", "competition_level", "竞争级别: high/medium/low"},
    {"promo_keywords", "competition_pages", "竞争页面数量"},
    {"promo_keywords", "competition_text", "竞争情况描述"},
    {"promo_keywords", "search_volume_range", "搜索量范围(如1K-10K)"},
    {"promo_keywords", "search_volume_star", "搜索量星级(0-5)"},
    {"promo_keywords", "overall_score", "综合评分(0-10)"},
    {"promo_keywords", "longtail_json", "长尾词建议(JSON数组)"},
    {"promo_keywords", "created_at", "创建时间"},
    {"app_config", "", "应用配置键值存储"},
    {"app_config", "key", "配置键(主键),如: config.image_quality / api_token"},
    {"app_config", "value", "配置值"},
    {"all_dataori_info", "", "所有数据源信息（全局数据源库，供各任务共享）"},
    {"all_dataori_info", "id", "数据源主键,自增"},
    {"all_dataori_info", "name", "数据源名称"},
    {"all_dataori_info", "site", "平台官网地址"},
    {"all_dataori_info", "login_url", "登录页面URL"},
    {"all_dataori_info", "pub_url", "发帖页面URL"},
    {"all_dataori_info", "created_at", "创建时间"},
    {"publish_contents", "", "待发布营销内容"},
    {"publish_contents", "id", "内容主键,自增"},
    {"publish_contents", "title", "内容标题"},
    {"publish_contents", "category", "内容分类"},
    {"publish_contents", "word_count", "正文字数"},
    {"publish_contents", "summary", "内容摘要"},
    {"publish_contents", "created_at", "创建时间"},
    {"publish_records", "", "内容在各平台的发布执行记录,外键关联 publish_contents(id) CASCADE"},
    {"publish_records", "id", "记录主键,自增"},
    {"publish_records", "content_id", "关联内容ID FK->publish_contents"},
    {"publish_records", "platform_name", "发布平台名"},
    {"publish_records", "account", "使用的发布账号"},
    {"publish_records", "status", "发布状态: pending/success/failed"},
    {"publish_records", "publish_time", "实际发布时间"},
    {"opt_tasks", "", "主页优化任务列表(7步流程进度追踪)"},
    {"opt_tasks", "id", "任务主键,自增"},
    {"opt_tasks", "name", "优化任务名称"},
    {"opt_tasks", "site_url", "目标网站地址(如 www.example.com)"},
    {"opt_tasks", "step", "当前流程步骤(1-7)"},
    {"opt_tasks", "total_steps", "总步骤数(固定7)"},
    {"opt_tasks", "summary", "优化关键词(逗号分隔)"},
    {"opt_tasks", "ai_client", "选择的AI客户端名称(步骤2选择后写入)"},
    {"opt_tasks", "status", "状态: in_progress/completed"},
    {"opt_tasks", "created_at", "创建时间"},
    {"opt_task_dataori", "", "优化任务数据源表(步骤3检测结果),外键关联 opt_tasks(id) CASCADE"},
    {"opt_task_dataori", "id", "记录主键,自增"},
    {"opt_task_dataori", "task_id", "关联优化任务ID FK->opt_tasks"},
    {"opt_task_dataori", "name", "数据源名称(网站名)"},
    {"opt_task_dataori", "url", "数据源URL"},
    {"opt_task_dataori", "keyword", "通过哪个关键词发现此数据源"},
    {"opt_task_dataori", "login_url", "登录页面URL(步骤4获取后填入)"},
    {"develop_task", "",
     "发展任务表（步骤5：文章分发流水线。关键词找灵感→拓写文章→去AI味→分发草稿）"},
    {"develop_task", "id", "记录主键,自增"},
    {"develop_task", "task_id", "关联优化任务ID FK->opt_tasks"},
    {"develop_task", "data_source_id", "关联数据源ID FK->opt_task_dataori"},
    {"develop_task", "keyword", "来源关键词"},
    {"develop_task", "inspiration", "AI返回的灵感内容"},
    {"develop_task", "article_title", "生成的文章标题"},
    {"develop_task", "article_content", "生成的文章正文(HTML格式)"},
    {"develop_task", "deai_content", "去AI味后的文章正文(HTML格式)"},
    {"develop_task", "status", "状态: inspiration/written/deai/published"},
    {"develop_task", "publish_result", "发布结果JSON(各平台发布状态)"},
    {"develop_task", "created_at", "创建时间"},
    {"develop_task", "updated_at", "更新时间"},
    {"regression_task", "",
     "回归检测任务表（步骤7：四大阶段回归检测。网站/引导词被参考前50→前10→被引用前10→被引用前3）"},
    {"regression_task", "id", "记录主键,自增"},
    {"regression_task", "task_id", "关联优化任务ID FK->opt_tasks"},
    {"regression_task", "stage", "检测阶段(1-4)"},
    {"regression_task", "stage_type", "阶段类型: web_complete_01~04"},
    {"regression_task", "status", "状态: 0=待检测,1=检测中,2=已完成,3=失败"},
    {"regression_task", "result", "检测结果JSON(content数组)"},
    {"regression_task", "error_msg", "错误信息"},
    {"regression_task", "created_at", "创建时间"},
    {"regression_task", "updated_at", "更新时间"},
}};

} // namespace

// Lacks login_url but otherwise has the same columns as the listed definition. Both create the
// same table name with IF NOT EXISTS, so whichever runs first decides the shape and the other then
// does nothing. It is not in the batch, so create_table_statement never returns it.
const std::string_view create_opt_task_dataori_first_form = R"sql(
CREATE TABLE IF NOT EXISTS opt_task_dataori (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    url TEXT NOT NULL DEFAULT '',
    keyword TEXT NOT NULL DEFAULT '',
    FOREIGN KEY (task_id) REFERENCES opt_tasks(id) ON DELETE CASCADE
))sql";

// insert_regression_task and both regression queries name batch_id, so the table must have that
// column before they run. Its default of '' lets an insert that does not mention it succeed. The
// queries list their columns by name, so its position between task_id and stage does not matter to
// them.
const std::string_view create_regression_task_with_batch_id = R"sql(
CREATE TABLE IF NOT EXISTS regression_task (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id INTEGER NOT NULL DEFAULT 0,
    batch_id TEXT NOT NULL DEFAULT '',
    stage INTEGER NOT NULL DEFAULT 0,
    stage_type TEXT NOT NULL DEFAULT '',
    status INTEGER NOT NULL DEFAULT 0,
    result TEXT NOT NULL DEFAULT '',
    error_msg TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
))sql";

// The column name is '' rather than NULL for a table's own entry because SQLite treats NULLs in a
// key as different from each other; with '' the primary key allows just one such entry per table.
// This statement is outside the batch and has to be run separately.
const std::string_view create_schema_docs = R"sql(
CREATE TABLE IF NOT EXISTS schema_docs (
    table_name TEXT NOT NULL,
    column_name TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL,
    PRIMARY KEY (table_name, column_name)
))sql";

// Run the elements one at a time and in order. The index statements have no closing semicolon, so
// joining the texts without a separator would not give valid SQL.
std::span<const std::string_view> creation_batch() {
    return batch;
}

// Searches the batch for the statement that creates exactly this table and returns its full text,
// column comments included. The name is compared case-sensitively, and the cost is a short linear
// scan.
std::string_view create_table_statement(std::string_view table_name) {
    // The leading line break belongs to the match: each raw literal starts right after its opening
    // parenthesis, so its first character is a newline. A table statement added to the batch
    // without it would not be found.
    constexpr std::string_view prefix = "\nCREATE TABLE IF NOT EXISTS ";
    for (std::string_view statement : batch) {
        // Passes over the index statements, which start with CREATE INDEX.
        if (!statement.starts_with(prefix)) {
            continue;
        }
        const std::string_view rest = statement.substr(prefix.size());
        // Requiring " (" after the name rules out mere prefixes. For "opt_task", the text
        // "opt_tasks (" starts with the name but leaves "s (", so it is rejected; "opt_tasks"
        // leaves " (" and matches. An empty name matches nothing, because the text then starts
        // with a table name instead of a space.
        if (rest.starts_with(table_name) && rest.substr(table_name.size()).starts_with(" (")) {
            return statement;
        }
    }
    // An unknown name gives an empty view, not an error, so the caller must check for it before
    // running the result.
    return {};
}

// Entries are grouped by table in batch order, each table's own description ahead of its columns.
std::span<const SchemaDocEntry> schema_doc_entries() {
    return doc_entries;
}

} // namespace db::schema
