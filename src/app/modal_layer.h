#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace app {

// The ground of a window-sized overlay. Every pointer event that reaches it (press, click,
// wheel, hover, touch) ends here, so nothing below the overlay reacts while it exists; and the
// keyboard focus stays among its own items: Tab and Backtab go round them, and focus that
// lands outside is taken back, unless another layer (one opened over it) holds it. What lies
// below keeps its look.
class ModalLayer : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ModalLayer(QQuickItem* parent = nullptr);
    ~ModalLayer() override;

    // Whether the item lies inside the layer (the layer itself included).
    bool holds(const QQuickItem* item) const;
    // Whether the item lies inside some other layer.
    bool held_by_another_layer(const QQuickItem* item) const;

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void touchEvent(QTouchEvent* event) override;

private:
    void watch(QQuickWindow* window);
    void move_focus(bool forward);
    void take_focus_back();

    QPointer<QQuickWindow> window_;
    QMetaObject::Connection focus_watch_;
};

} // namespace app
