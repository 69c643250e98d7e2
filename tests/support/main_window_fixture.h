#pragma once

#include "app/main_window.h"
#include "app/ui_platform.h"
#include "support/quick_frames.h"
#include "support/quick_items.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

// One UI platform (the application object, its event loop and the hand-over to it) per test
// process.
class UiPlatformFixture : public testing::Test {
protected:
    static void SetUpTestSuite() { platform_ = new app::UiPlatform(); }
    static void TearDownTestSuite() {
        delete platform_;
        platform_ = nullptr;
    }

private:
    static inline app::UiPlatform* platform_ = nullptr;
};

// A fresh main window per test, shown at 1200 × 800 on the offscreen platform.
class MainWindowFixture : public UiPlatformFixture {
protected:
    void SetUp() override {
        auto created = app::MainWindow::create();
        ASSERT_TRUE(created) << created.error().to_string();
        window_ = std::move(*created);
    }
    void TearDown() override {
        window_.reset();
        if (light_palette_) {
            QGuiApplication::setPalette(*light_palette_);
            light_palette_.reset();
        }
    }

    // Switches the platform to a dark scheme (a dark system palette says so) until the test
    // ends, or back to the light one.
    void switch_scheme(bool dark) {
        if (!light_palette_) {
            light_palette_ = QGuiApplication::palette();
        }
        QPalette palette = *light_palette_;
        if (dark) {
            palette.setColor(QPalette::Window, QColor("#202020"));
            palette.setColor(QPalette::WindowText, QColor("#F0F0F0"));
        }
        QGuiApplication::setPalette(palette);
    }

    app::MainWindow& window() { return *window_; }
    QQuickWindow& view() { return *window_->window_handle(); }

    void show() {
        view().resize(1200, 800);
        ASSERT_TRUE(window_->show());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view()));
    }

    // An item of the QML tree by its objectName; fails the test when there is none.
    QQuickItem* item(const char* object_name) {
        QQuickItem* found = find_item(view().contentItem(), QString::fromUtf8(object_name));
        EXPECT_NE(found, nullptr) << "no item named " << object_name;
        return found;
    }

    // Depth-first search of the visual tree (QML items are not all QObject children).
    static QQuickItem* find_item(QQuickItem* root, const QString& object_name) {
        return ::find_item(root, object_name);
    }

    // The item's centre in window coordinates.
    QPoint centre_of(QQuickItem* target) {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }

    void click(QQuickItem* target) {
        QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, centre_of(target));
    }

    // Renders the window, with the pointer parked in a corner, and saves it as
    // screenshots/<name>.png in the build folder for a person to look at.
    QImage screenshot(const std::string& name) {
        QTest::mouseMove(&view(), QPoint(view().width() / 2, view().height() - 2));
        QTest::mouseMove(&view(), QPoint(view().width() - 1, view().height() - 1));
        EXPECT_TRUE(wait_for_frames(view())) << name; // hover states settle in a frame
        QImage image = view().grabWindow();
        const QString folder = QStringLiteral(VELMORA_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + QString::fromStdString(name) + ".png";
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return image;
    }

    std::shared_ptr<app::MainWindow> window_;

private:
    std::optional<QPalette> light_palette_;
};
