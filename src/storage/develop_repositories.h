#pragma once

#include "core/error.h"
#include "storage/connection.h"

#include <cstdint>
#include <string>

// What the article steps store in their develop record (table develop_task). Each function
// takes the locked connection and returns how many rows it changed: 0 when no record has the
// id. Failures are `AppError::Db`.
namespace db::repositories {

// The idea text; the status stays as it is.
Result<int64_t> store_develop_inspiration(Connection& connection, int64_t id,
                                          const std::string& inspiration);

// The written article; status 'written'.
Result<int64_t> store_develop_article(Connection& connection, int64_t id, const std::string& title,
                                      const std::string& content);

// The article without its machine-written flavour; status 'deai'.
Result<int64_t> store_develop_deai(Connection& connection, int64_t id,
                                   const std::string& deai_content);

} // namespace db::repositories
