#pragma once

#include <QQuickItem>
#include <QString>
#include <vector>

// Searches of the visual tree by objectName (QML items are not all QObject children of the
// item they are drawn in), depth-first and in drawing order.
inline QQuickItem* find_item(QQuickItem* root, const QString& object_name) {
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == object_name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = find_item(child, object_name)) {
            return found;
        }
    }
    return nullptr;
}

inline std::vector<QQuickItem*> find_items(QQuickItem* root, const QString& object_name) {
    std::vector<QQuickItem*> found;
    std::vector<QQuickItem*> pending{root};
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        if (item == nullptr) {
            continue;
        }
        if (item->objectName() == object_name) {
            found.push_back(item);
        }
        const auto children = item->childItems();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return found;
}
