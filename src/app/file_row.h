#pragma once

#include <QString>

namespace app {

// One row of the compare-and-upload window's file tree. A row with an empty path is a folder
// row; `collapsed` is always false for file rows.
struct FileRow {
    QString path;
    QString label;
    bool checked = false;
    bool collapsed = false;

    friend bool operator==(const FileRow&, const FileRow&) = default;
};

} // namespace app
