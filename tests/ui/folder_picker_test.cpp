/*
 * Runs the folder picker against its dialog object, once accepted and once cancelled. The dialog
 * is reached through the request object found under the window, and both runs end by checking that
 * no dialog can be found there any more.
 */
#include "support/main_window_fixture.h"

#include "app/folder_pick_request.h"
#include "app/folder_picker.h"

#include <QUrl>
#include <optional>

class FolderPickerTest : public MainWindowFixture {
protected:
    // The open dialog of the picker, found through its request on the window.
    QObject* open_dialog() {
        auto* request = view().findChild<app::FolderPickRequest*>();
        if (request == nullptr || request->children().isEmpty()) {
            return nullptr;
        }
        return request->children().front();
    }
};

TEST_F(FolderPickerTest, DialogReportsTheChosenFolderAndNothingOnCancel) {
    show();
    std::optional<QString> chosen;
    app::pick_folder_with_dialog(window(), [&](const QString& folder) { chosen = folder; });
    QObject* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_TRUE(dialog->property("title").toString().isEmpty());
    screenshot("folder_picker");
    ASSERT_TRUE(dialog->setProperty("selectedFolder", QUrl::fromLocalFile("/srv/网站")));
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
    EXPECT_EQ(chosen, QStringLiteral("/srv/网站"));
    // Deletions posted with deleteLater wait for an event loop; delivering them here keeps the
    // lookup below from finding the old dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(open_dialog(), nullptr);

    // Emptied so that the path from the accepted pick cannot pass for one delivered after the
    // cancel.
    chosen.reset();
    app::pick_folder_with_dialog(window(), [&](const QString& folder) { chosen = folder; });
    dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "reject"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(chosen.has_value());
    EXPECT_EQ(open_dialog(), nullptr);
}
