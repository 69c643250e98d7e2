#include "storage/develop_repositories.h"

#include "storage/statements.h"

namespace db::repositories {

using statements::execute_counted;

Result<int64_t> store_develop_inspiration(Connection& connection, int64_t id,
                                          const std::string& inspiration) {
    return execute_counted(connection,
                           "UPDATE develop_task SET inspiration = ?2, "
                           "updated_at = datetime('now','localtime') WHERE id = ?1",
                           id, inspiration);
}

Result<int64_t> store_develop_article(Connection& connection, int64_t id, const std::string& title,
                                      const std::string& content) {
    return execute_counted(connection,
                           "UPDATE develop_task SET article_title = ?2, article_content = ?3, "
                           "status = 'written', updated_at = datetime('now','localtime') "
                           "WHERE id = ?1",
                           id, title, content);
}

Result<int64_t> store_develop_deai(Connection& connection, int64_t id,
                                   const std::string& deai_content) {
    return execute_counted(connection,
                           "UPDATE develop_task SET deai_content = ?2, status = 'deai', "
                           "updated_at = datetime('now','localtime') WHERE id = ?1",
                           id, deai_content);
}

} // namespace db::repositories
