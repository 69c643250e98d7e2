/*
 * Stops pointer input by accepting it, and keeps keyboard focus inside in two ways: an event
 * filter on the window turns Tab presses into move_focus(), and a queued connection to
 * activeFocusItemChanged runs take_focus_back(). Both depend on window_, which watch() sets when
 * called from componentComplete(), a scene change or the destructor. holds() and
 * held_by_another_layer() walk up the parent chain to decide whose focus it is.
 */
#include "app/modal_layer.h"

#include <QKeyEvent>
#include <QQuickWindow>

namespace app {

ModalLayer::ModalLayer(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemIsFocusScope);
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setAcceptTouchEvents(true);
}

ModalLayer::~ModalLayer() {
    watch(nullptr);
}

bool ModalLayer::holds(const QQuickItem* item) const {
    for (; item != nullptr; item = item->parentItem()) {
        if (item == this) {
            return true;
        }
    }
    return false;
}

bool ModalLayer::held_by_another_layer(const QQuickItem* item) const {
    for (; item != nullptr; item = item->parentItem()) {
        if (item != this && qobject_cast<const ModalLayer*>(item) != nullptr) {
            return true;
        }
    }
    return false;
}

void ModalLayer::componentComplete() {
    QQuickItem::componentComplete();
    watch(window());
    forceActiveFocus(Qt::PopupFocusReason);
}

void ModalLayer::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    // data.window is null when the layer leaves its scene, so watch() then only detaches from the
    // old window.
    if (change == ItemSceneChange) {
        watch(data.window);
    }
}

// The same window again returns early: componentComplete() and a scene change can both name it,
// and a second connection would run take_focus_back() twice for one focus change.
void ModalLayer::watch(QQuickWindow* window) {
    if (window_ == window) {
        return;
    }
    if (window_) {
        window_->removeEventFilter(this);
        QObject::disconnect(focus_watch_);
    }
    window_ = window;
    if (window_) {
        window_->installEventFilter(this);
        // Queued: focus also moves while items enter and leave the scene, this layer
        // included, and is only taken back once that is over.
        focus_watch_ = connect(window_, &QQuickWindow::activeFocusItemChanged, this,
                               &ModalLayer::take_focus_back, Qt::QueuedConnection);
    }
}

bool ModalLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::KeyPress || !isVisible()) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        return false;
    }
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift held; either goes backwards.
    const bool backwards = key->key() == Qt::Key_Backtab ||
                           (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (!backwards && key->key() != Qt::Key_Tab) {
        return false;
    }
    // A layer opened over this one keeps its own Tab round.
    if (held_by_another_layer(window_->activeFocusItem())) {
        return false;
    }
    move_focus(!backwards);
    return true;
}

void ModalLayer::move_focus(bool forward) {
    QQuickItem* start = window_ ? window_->activeFocusItem() : nullptr;
    if (!holds(start)) {
        start = this;
    }
    // The window's tab chain, with every item outside the layer skipped.
    QQuickItem* next = start;
    // Ends on the next item inside, or back at start when there is no other. If focus was outside,
    // start is the layer itself, so the round begins at its own place in the chain.
    do {
        next = next->nextItemInFocusChain(forward);
    } while (next != nullptr && next != start && !holds(next));
    if (next != nullptr && holds(next)) {
        next->forceActiveFocus(Qt::TabFocusReason);
    }
}

void ModalLayer::take_focus_back() {
    // The queued call can come after the layer was hidden, taken out or moved to another window,
    // so its state is checked anew.
    if (!isVisible() || !window_ || parentItem() == nullptr || window() != window_) {
        return;
    }
    QQuickItem* focused = window_->activeFocusItem();
    if (focused != nullptr && !holds(focused) && !held_by_another_layer(focused)) {
        forceActiveFocus(Qt::PopupFocusReason);
    }
}

// An accepted event isn't passed on to the items below; the same goes for the handlers that
// follow.
void ModalLayer::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void ModalLayer::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}
void ModalLayer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void ModalLayer::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void ModalLayer::wheelEvent(QWheelEvent* event) {
    event->accept();
}
void ModalLayer::hoverEnterEvent(QHoverEvent* event) {
    event->accept();
}
void ModalLayer::hoverMoveEvent(QHoverEvent* event) {
    event->accept();
}
void ModalLayer::hoverLeaveEvent(QHoverEvent* event) {
    event->accept();
}
void ModalLayer::touchEvent(QTouchEvent* event) {
    event->accept();
}

} // namespace app
