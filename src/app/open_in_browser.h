#pragma once

#include "core/error.h"

#include <QString>

namespace app {

// Opens a web address in the system's default browser. Only http and https addresses are
// opened: anything else (a local file, a script scheme) fails without being handed on.
VoidResult open_external_url(const QString& url);

// Handler of `open_in_browser`: a failure becomes the Error log record "无法打开浏览器: …".
void on_open_in_browser(const QString& url);

} // namespace app
