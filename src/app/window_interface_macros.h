#pragma once

#include <QObject>
#include <functional>
#include <utility>

// Building blocks of the main window's interface. Each line of the interface names one typed
// property with its default, or one callback with its argument types; moc expands the macros,
// so QML sees ordinary notifying properties and invokable methods.

// A property `name`: get_name(), set_name() (notifies only on change) and name_changed().
#define VELMORA_PROPERTY(Type, name, default_value)                                                \
    Q_PROPERTY(Type name READ get_##name WRITE set_##name NOTIFY name##_changed)                   \
public:                                                                                            \
    Type get_##name() const {                                                                      \
        return name##_;                                                                            \
    }                                                                                              \
    void set_##name(const Type& value) {                                                           \
        if (name##_ == value) {                                                                    \
            return;                                                                                \
        }                                                                                          \
        name##_ = value;                                                                           \
        emit name##_changed();                                                                     \
    }                                                                                              \
    Q_SIGNAL void name##_changed();                                                                \
                                                                                                   \
private:                                                                                           \
    Type name##_ = default_value;

// A callback `name` without arguments: on_name(handler) installs the handler, name() invokes
// it (from QML); without a handler an invocation does nothing.
#define VELMORA_CALLBACK(name)                                                                     \
public:                                                                                            \
    void on_##name(std::function<void()> handler) {                                                \
        name##_handler_ = std::move(handler);                                                      \
    }                                                                                              \
    Q_INVOKABLE void name() {                                                                      \
        if (name##_handler_) {                                                                     \
            name##_handler_();                                                                     \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    std::function<void()> name##_handler_;

// A callback `name` with one argument, passed by value.
#define VELMORA_CALLBACK_1(name, Type)                                                             \
public:                                                                                            \
    void on_##name(std::function<void(Type)> handler) {                                            \
        name##_handler_ = std::move(handler);                                                      \
    }                                                                                              \
    Q_INVOKABLE void name(Type argument) {                                                         \
        if (name##_handler_) {                                                                     \
            name##_handler_(std::move(argument));                                                  \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    std::function<void(Type)> name##_handler_;

// A callback `name` with two arguments, passed by value.
#define VELMORA_CALLBACK_2(name, First, Second)                                                    \
public:                                                                                            \
    void on_##name(std::function<void(First, Second)> handler) {                                   \
        name##_handler_ = std::move(handler);                                                      \
    }                                                                                              \
    Q_INVOKABLE void name(First first, Second second) {                                            \
        if (name##_handler_) {                                                                     \
            name##_handler_(std::move(first), std::move(second));                                  \
        }                                                                                          \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    std::function<void(First, Second)> name##_handler_;
