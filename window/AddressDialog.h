// The small dialog in which fetchpane-open asks for the address to download
// when it is given none.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace dl::window {

class AddressDialog : public QDialog {
    Q_OBJECT
public:
    // Filled in with the clipboard's text when that is an address Fetchpane
    // can fetch.
    explicit AddressDialog(QWidget* parent = nullptr);
    // The address the user accepted, trimmed.
    QString address() const;

    void accept() override;

private:
    QLineEdit* address_ = nullptr;
    QLabel* problem_ = nullptr;
};

} // namespace dl::window
