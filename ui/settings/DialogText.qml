import QtQuick

// A line of the cards' text, exposed to assistive tools with its text.
Text {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
